#pragma once
// Verified write steps: write a pattern to the first sector, read it back, check every byte.
#include <cstdint>

#include "sector/transfer.h"

// How a step test ended. The test sequence needs more than pass or fail: after a transfer that
// failed, the drive may still hold the kept sector, and then nothing has to go back.
enum class StepOutcome : uint8_t {
    Passed,
    BytesDiffer,     // the mismatch report has been shown
    TransferFailed,  // the write or the read-back failed; the BIOS status report has been shown
    Stopped,         // not run: a run without keys ends before its next write once an ending signal came
};

// The verified write of the latest step test: its statuses and the count of its read-back.
extern WriteCheck LastStepCheck;

StepOutcome PatternStepTest(uint8_t Value);
StepOutcome IncrementingStepTest();
StepOutcome RandomStepTest();
