#pragma once
// The first-sector test: TEST #1 to #7 and the kept sector put back after them, and loop mode.
#include <cstdint>

#include "pc/disk.h"

extern bool LastResult;       // pass or fail of the latest verified step or test run
extern bool LoopMode;         // the test repeats until a key, pausing 200 ms where it would wait for one

// What each test of the latest run came to, for a reader of the run other than the screen.
struct TestResult {
    bool Ran = false;          // the test began
    uint8_t Status = 0;        // the BIOS status of its transfer that failed; 0 when they went through
    bool Compared = false;     // what it read back was counted
    uint16_t Differences = 0;  // the bytes that differed from what was written, when Compared
    DriveAnswer Answer;        // what the drive said about the test's last transfer
};
const int TestCount = 7;
extern TestResult TestResults[TestCount];  // TEST #1 .. #7 of the latest run
extern TestResult RestoreResult;           // its write-back of the kept sector; Ran false when none was made
extern bool SectorNotKept;                 // the latest run wrote no pattern: its record could not be made durable

bool RunFirstSectorTest();
void RunTestCommand();        // one run, or in loop mode runs until a key or a failure
void ToggleLoopMode();        // off -> on (refused under /FILE), on -> off
