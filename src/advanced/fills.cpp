#include "advanced/fills.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/disk.h"
#include "pc/drives.h"
#include "sector/buffers.h"
#include "sector/recovery.h"
#include "sector/transfer.h"

static void ShowVerdict(uint16_t Differences, const Text& FailureLine) {
    if (Differences == 0)
        ShowResult(Green, Text("Done (with verification)."));
    else
        ShowResult(LightRed, FailureLine);
}

static Text WrongBytesLine(uint16_t Differences, const Text& Ending) {
    return Text("Reading the bytes back, ") + DecimalText(Differences) + " of the 512 bytes are not " + Ending;
}

static void FillAndVerifyByte(uint8_t Value) {
    if (FillAndWriteWork(Value) != 0) return;
    if (ReadIntoWork() != 0) return;
    uint16_t Differences = static_cast<uint16_t>(SectorSize - CountMatches(Value));
    ShowVerdict(Differences, WrongBytesLine(Differences, HexByte(Value) + "h !!!"));
}

void FillSectorWithByte(uint8_t Value) {
    if (!HoldTargetForWrite()) return;
    FillAndVerifyByte(Value);
    ReleaseDrive(TargetDrive);
}

// WorkBuffer and ExpectedBuffer hold the same pattern: write it, read it back, compare, with the
// drive held from the write to the read-back.
static void WriteAndVerifyPattern() {
    if (!HoldTargetForWrite()) return;
    if (WriteWork() == 0 && ReadIntoWork() == 0) {
        uint16_t Differences = CountDifferences(ExpectedBuffer);
        ShowVerdict(Differences, WrongBytesLine(Differences, Text("as expected !!!")));
    }
    ReleaseDrive(TargetDrive);
}

void FillSectorIncrementing() {
    FillIncrementing();
    WriteAndVerifyPattern();
}

void FillSectorRandom() {
    FillRandom();
    WriteAndVerifyPattern();
}
