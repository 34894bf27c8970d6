#pragma once
// The verdict of a run with no screen (--test) as one JSON document for the standard output: what
// a fleet tool or a script reads instead of the lines.
#include <cstdint>

#include "base/text.h"
#include "pc/disk.h"
#include "pc/drives.h"

// One transfer check of the run: a test, or the write-back of the kept sector.
struct TransferVerdict {
    int Number = 0;                  // the test's number, 1..7 (unused for the write-back)
    const char* Pattern = nullptr;   // "00h", ..., "incrementing", "random"; null for TEST #1
    uint8_t Status = 0;              // the BIOS status of its failed transfer, 0 when they went through
    const char* StatusText = nullptr;  // the status's words; null for 0
    bool Compared = false;           // what it read back was counted
    uint16_t Differences = 0;        // bytes that differed, when Compared
    DriveAnswer Answer;              // what the drive said about the last transfer
};

const int MostTestVerdicts = 7;

struct VerdictDocument {
    const char* Verdict = "refused";  // "passed", "failed", "test data left", "refused", "stopped"
    int ExitStatus = 2;
    const char* Reason = nullptr;     // a refusal's or a stop's message; outside text, not cleaned
    DriveFacts Drive;                 // of drive 80h
    uint32_t Passes = 0;              // begun, the failing one included
    Text Began, Ended;                // ISO 8601 with the offset from UTC
    TransferVerdict Tests[MostTestVerdicts];  // the last pass's, in order
    int TestCount = 0;
    bool Restored = false;            // a write-back was made: Restore holds it
    TransferVerdict Restore;
    int SectorBack = -1;              // 1, 0; -1 for a refusal (null)
    const char* Record = nullptr;     // a record left, or the one that stood in the way
};

// Writes Document as one line of JSON and a line end to the standard output (WriteResult). Every
// character that is not printable ASCII is escaped, so no byte of it can steer a terminal; outside
// text that is not valid UTF-8 gets U+FFFD for its bad bytes. False, with Reason, when it could
// not all go out.
bool WriteVerdictDocument(const VerdictDocument& Document, const char*& Reason);
