#pragma once
// The temporary copy of the first sector and its verified write-back.

extern bool CopyMade;  // CopyBuffer holds a complete copy of a first sector

void MakeCopy();
void WriteCopyBack();
