#pragma once
// The sector file MBR.BIN: 512 raw bytes in the current directory.
#include "pc/dos.h"

extern FileMode FileOpenMode;  // how existing files are opened: read-write until the first load

bool LoadSectorFile();        // MBR.BIN into WorkBuffer; false after an error block and key wait
void SaveCopyToFile();        // G
void CompareCopyWithFile();   // H
void WriteFileToSector();     // *
