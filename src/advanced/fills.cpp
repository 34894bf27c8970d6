#include "advanced/fills.h"

#include "advanced/takeover.h"
#include "console/format.h"
#include "console/output.h"
#include "sector/buffers.h"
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

// Write() of WorkBuffer and its read-back, through TakeOverAndWrite,
// and the verdict; Ending completes the wrong-bytes line.
template <typename WriteStep>
static void WriteAndVerify(WriteStep Write, const Expectation& Expected, const Text& Ending) {
    WriteCheck Check;
    if (!TakeOverAndWrite(Write, [&](auto Written) { Check = VerifiedWrite(Written, ReadIntoWork, WorkBuffer, Expected); }))
        return;
    if (Check.Status == 0) ShowVerdict(Check.Differences, WrongBytesLine(Check.Differences, Ending));
}

void FillSectorWithByte(uint8_t Value) {
    WriteAndVerify([Value] { return FillAndWriteWork(Value); }, ExpectingEvery(Value), HexByte(Value) + "h !!!");
}

// WorkBuffer and ExpectedBuffer hold the same pattern.
static void WriteAndVerifyPattern() {
    WriteAndVerify(WriteWork, ExpectingBytes(ExpectedBuffer.Bytes), Text("as expected !!!"));
}

void FillSectorIncrementing() {
    FillIncrementing();
    WriteAndVerifyPattern();
}

void FillSectorRandom() {
    FillRandom();
    WriteAndVerifyPattern();
}
