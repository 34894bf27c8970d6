#pragma once
// The I/O check: a failed console or file write ends the program with the run-time error report.
#include <cstdint>

// Every place that an I/O check names, in the words of what the program was doing, as the report
// "Runtime error <Code> at <Place>." shows them.
const char CreatingReportFile[] = "creating KELDRON.TXT";
const char WritingReportFile[] = "writing KELDRON.TXT";
const char ClosingReportFile[] = "closing KELDRON.TXT";
const char OpeningSectorFile[] = "opening MBR.BIN";
const char ReadingSectorFile[] = "reading MBR.BIN";
const char WritingSectorFile[] = "writing MBR.BIN";
const char ClosingSectorFile[] = "closing MBR.BIN";

// Does nothing when Code is 0; otherwise ends the program with "Runtime error <Code> at <Place>."
// on a clean row of the screen and exit code Code. Place is one of the places above.
void IoCheck(uint16_t Code, const char* Place);

// The same end for any Code; the error output gets "keldron: run-time error <Code> (DOS: <what
// the code means>) at <Place>".
[[noreturn]] void RunTimeError(uint16_t Code, const char* Place);

// What a DOS error code that the program can meet means, in words ("access denied").
const char* DosErrorText(uint16_t Code);
