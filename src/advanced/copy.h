#pragma once
// The temporary copy of the first sector and its verified write-back.

extern bool CopyMade;  // CopyBuffer holds a complete copy of a first sector

void MakeCopy();
void ShowCopyRefusal();  // "Do a copy first (option C)." for the operations that need a copy
void WriteCopyBack();
