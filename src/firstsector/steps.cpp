#include "firstsector/steps.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "sector/transfer.h"

// Step 2: the sector back into WorkBuffer over its 99h pre-fill. False after a failed read.
static bool ReadBack(const Text& StepText) {
    EchoWrite(StepText);
    if (ReadIntoWork() != 0) return false;
    EchoWriteLn(Text("Done"));
    return true;
}

// Step 3's verdict, which completes its line. Expected names what the bytes should have been.
static bool Verdict(int16_t Bad, const Text& Expected) {
    if (Bad == 0) {
        EchoWriteLnGreen(Text("Yes"));
        return true;
    }
    EchoWriteLnRed(Text("NO"));
    EchoWriteLnRed(Text());
    EchoWriteLnRed(DecimalText(Bad) + " of the 512 bytes are not " + Expected + " !!!");
    EndFailureReport();
    return false;
}

bool PatternStepTest(uint8_t Value) {
    EchoWrite(Text("Step 1: Writing ") + HexByte(Value) + "h to all bytes in first sector ... ");
    if (FillAndWriteWork(Value) != 0) return false;
    EchoWriteLn(Text("Done"));
    if (!ReadBack(Text("Step 2: Reading back first sector .................. "))) return false;
    EchoWrite(Text("Step 3: Are all read back bytes ") + HexByte(Value) + "h ? .............. ");
    return Verdict(static_cast<int16_t>(SectorSize - CountMatches(Value)), HexByte(Value) + "h");
}

// The rest of the incrementing and random tests, once WorkBuffer and ExpectedBuffer hold the pattern.
static bool WriteAndVerifyExpected() {
    if (WriteWork() != 0) return false;
    EchoWriteLn(Text("Done"));
    if (!ReadBack(Text("Step 2: Reading back first sector .................... "))) return false;
    EchoWrite(Text("Step 3: Are all read back bytes as expected ? ........ "));
    return Verdict(static_cast<int16_t>(CountDifferences(ExpectedBuffer)), Text("as expected"));
}

bool IncrementingStepTest() {
    EchoWrite(Text("Step 1: Writing incrementing bytes to first sector ... "));
    FillIncrementing();
    return WriteAndVerifyExpected();
}

bool RandomStepTest() {
    EchoWrite(Text("Step 1: Writing random bytes to first sector ......... "));
    FillRandom();
    return WriteAndVerifyExpected();
}
