#pragma once
// The one way a write of the advanced menu reaches the first sector of TargetDrive.
#include <cstdint>

#include "sector/recovery.h"
#include "sector/testdata.h"
#include "sector/transfer.h"

// The recovery of an unfinished test's record on TargetDrive's medium is offered first (its answer
// decides what becomes of the record: Y puts the kept sector back, N sets the record aside), then
// the drive is held for Run, which makes the write through the step it is given: Write (one
// transfer, its status returned) and, the moment that transfer went through, the take-over of the
// medium's first sector from any test data on it, on either drive wired to that medium, so that
// the way out never writes the kept sector over what the user wrote. A write that fails takes
// nothing over: the drive may still hold test data, and the way out puts it back. The drive is let
// go when Run returns, before the caller shows its verdict and waits for a key. False when the
// drive could not be held (reported, nothing written).
template <typename WriteStep, typename RunStep>
bool TakeOverAndWrite(WriteStep Write, RunStep Run) {
    OfferRecoveryBeforeWrite();
    DriveHold Hold;
    if (!Hold.Held()) return false;
    Run([&Write]() -> uint8_t {
        uint8_t Status = Write();
        // Before anything that could wait (a read-back's report, a key): from here the sector is
        // what the user wrote.
        if (Status == 0) TakeOverTestData();
        return Status;
    });
    return true;
}
