#pragma once
// The one way a write of the advanced menu reaches the first sector of TargetDrive.
#include "sector/recovery.h"
#include "sector/testdata.h"
#include "sector/transfer.h"

// The recovery of an unfinished test's record on TargetDrive's medium is offered first (its answer
// decides what becomes of the record: Y writes the kept sector back, N sets the record aside), then
// the drive is held from the write to its read-back, the write takes the medium's first sector
// over from any test data on it, on either drive wired to that medium (so that the exit hook never
// writes over what the user wrote), and Write() runs. The drive is let go before the caller shows
// its verdict and waits for a key. False when the drive could not be held (reported, nothing
// written).
template <typename WriteStep>
bool TakeOverAndWrite(WriteStep Write) {
    OfferRecoveryBeforeWrite();
    DriveHold Hold;
    if (!Hold.Held()) return false;
    TakeOverTestData();
    Write();
    return true;
}
