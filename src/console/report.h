#pragma once
// The report file KELDRON.TXT: its header, its body of echoed test output, and its closing.
#include <cstdint>
#include "base/text.h"
#include "pc/dos.h"

extern bool FileSwitch;        // /FILE was given and the report file is open, until CloseReport
extern FileHandle ReportFile;  // KELDRON.TXT, open while FileSwitch is on

// Creates KELDRON.TXT anew and writes its header, which names the target drive as DriveName. A
// failed creation ends the program at once with the run-time error report and the DOS error code.
void OpenReport(const Text& DriveName);

// Closes the report when one is open and turns FileSwitch off; then colour 7 and one blank.
void CloseReport();

// Appends to the report through its 128-byte buffer, which reaches the disk when it fills and at
// closing. Lines end in CR LF. Returns 0 or the DOS error code of a failed write to the disk.
uint16_t ReportWrite(const Text& Value);
uint16_t ReportWriteLn(const Text& Value);

// Puts what the buffer holds on the disk and closes the file, quietly: for the way out of a program
// that is ending anyway. Does nothing when no report is open.
void SalvageReport();

// "dd/mm/yyyy hh:mm:ss", 19 characters, from the local date and time.
Text DateTimeStamp();
