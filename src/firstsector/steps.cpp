#include "firstsector/steps.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "sector/transfer.h"

WriteCheck LastStepCheck;

// Step 1's verdict and Step 2's line, between the write and the read-back.
static void WrittenThenReadingBack(const char* StepTwo) {
    EchoWriteLn(Text("Done"));
    EchoWrite(Text(StepTwo));
}

// Write() of WorkBuffer, its read-back over the 99h pre-fill (Step 2, on the line StepTwo) and the
// count against Expected; Step 3's line is StepThree and its report names Wanted.
template <typename WriteStep>
static StepOutcome WriteAndVerify(WriteStep Write, const char* StepTwo, const Text& StepThree, const Expectation& Expected,
                                  const Text& Wanted) {
    WriteCheck Check = VerifiedWrite(Write, [StepTwo] { WrittenThenReadingBack(StepTwo); }, ReadIntoWork, WorkBuffer,
                                     Expected);
    LastStepCheck = Check;
    if (Check.Status != 0) return StepOutcome::TransferFailed;
    EchoWriteLn(Text("Done"));
    EchoWrite(StepThree);
    if (Check.Differences == 0) {
        EchoWriteLnGreen(Text("Yes"));
        return StepOutcome::Passed;
    }
    EchoWriteLnRed(Text("NO"));
    EchoWriteLnRed(Text());
    EchoWriteLnRed(DecimalText(Check.Differences) + " of the 512 bytes are not " + Wanted + " !!!");
    EndFailureReport();
    return StepOutcome::BytesDiffer;
}

StepOutcome PatternStepTest(uint8_t Value) {
    EchoWrite(Text("Step 1: Writing ") + HexByte(Value) + "h to all bytes in first sector ... ");
    return WriteAndVerify([Value] { return FillAndWriteWork(Value); }, "Step 2: Reading back first sector .................. ",
                          Text("Step 3: Are all read back bytes ") + HexByte(Value) + "h ? .............. ",
                          ExpectingEvery(Value), HexByte(Value) + "h");
}

// The incrementing and random tests, once WorkBuffer and ExpectedBuffer hold the pattern.
static StepOutcome WriteAndVerifyExpected() {
    return WriteAndVerify(WriteWork, "Step 2: Reading back first sector .................... ",
                          Text("Step 3: Are all read back bytes as expected ? ........ "),
                          ExpectingBytes(ExpectedBuffer.Bytes), Text("as expected"));
}

StepOutcome IncrementingStepTest() {
    EchoWrite(Text("Step 1: Writing incrementing bytes to first sector ... "));
    FillIncrementing();
    return WriteAndVerifyExpected();
}

StepOutcome RandomStepTest() {
    EchoWrite(Text("Step 1: Writing random bytes to first sector ......... "));
    FillRandom();
    return WriteAndVerifyExpected();
}
