#include "firstsector/sequence.h"

#include "console/format.h"
#include "console/output.h"
#include "console/report.h"
#include "pc/console.h"
#include "pc/process.h"
#include "sector/buffers.h"
#include "sector/recovery.h"
#include "sector/testdata.h"
#include "sector/transfer.h"
#include "firstsector/steps.h"

bool LastResult = false;
bool LoopMode = false;
TestResult TestResults[TestCount];
TestResult RestoreResult;
bool SectorNotKept = false;

static const char Separator[] = "---------------------------------------------------------------";
const uint16_t LoopPauseMilliseconds = 200;

static void PauseBetweenTests() {
    EchoWriteLn(Text());
    // Nobody is there to press a key, and a run of passes is not held up either.
    if (Unattended) return;
    if (LoopMode)
        Pause(LoopPauseMilliseconds);
    else
        PressAnyKey();
}

static void Heading(const Text& Title) {
    EchoWriteLn(Text(Separator));
    EchoWriteLn(Title);
    EchoWriteLn(Text(Separator));
}

static TestResult Noted(const WriteCheck& Check) {
    TestResult Result;
    Result.Ran = true;
    Result.Status = Check.Status;
    Result.Compared = Check.Written && Check.Status == 0;
    Result.Differences = Result.Compared ? Check.Differences : 0;
    Result.Answer = LastDriveAnswer();
    return Result;
}

// A run without keys acts on an ending signal before its next write to the drive: the test under
// way has finished, and the kept sector goes back as after a failed test.
static bool StopBeforeNextWrite() { return Unattended && EndingSignalNoted() != 0; }

// TEST #Number under Title, its step test Step and, once it passed, the pause after it.
template <typename StepTest>
static StepOutcome RunTest(int Number, const Text& Title, StepTest Step) {
    if (StopBeforeNextWrite()) return StepOutcome::Stopped;
    Heading(Title);
    StepOutcome Outcome = Step();
    TestResults[Number - 1] = Noted(LastStepCheck);
    LastResult = Outcome == StepOutcome::Passed;
    if (LastResult) PauseBetweenTests();
    return Outcome;
}

// TEST #2 to #7: Passed, or how the first failed test ended, whose report has been shown; no later
// test runs.
static StepOutcome RunPatternTests() {
    const uint8_t TestValues[] = {0x00, 0xFF, 0x55, 0xAA};
    const char* const Titles[] = {"TEST #2 - Read/write using ", "TEST #3 - Read/write using ",
                                  "TEST #4 - Read/write using ", "TEST #5 - Read/write using "};
    StepOutcome Outcome;
    for (int Test = 0; Test < 4; Test++) {
        uint8_t Value = TestValues[Test];
        Outcome = RunTest(Test + 2, Text(Titles[Test]) + HexByte(Value), [Value] { return PatternStepTest(Value); });
        if (Outcome != StepOutcome::Passed) return Outcome;
    }
    Outcome = RunTest(6, Text("TEST #6 - Read/write using incrementing numbers"), IncrementingStepTest);
    if (Outcome != StepOutcome::Passed) return Outcome;
    return RunTest(7, Text("TEST #7 - Read/write using random numbers"), RandomStepTest);
}

// The rest of the restore block once the kept sector did not come back whole: the drive keeps its
// mark, its record and its hold, and the way out tries once more to put it back.
static bool SayNotPutBackAfterTest() {
    ConsoleWriteLn();
    SayTestDataLeft(TargetDrive);
    ConsoleWriteLn();
    PressAnyKey();
    return false;
}

// The drive holds the kept sector again. In loop mode its record stays for the next pass, which
// writes it over instead of making a new one; the loop's end removes it.
static void NotePutBackAfterTest() {
    if (LoopMode)
        TestDataPutBackBetweenPasses();
    else
        TestDataPutBack();
}

// The kept sector back onto the drive, read back into CheckBuffer and compared. False when it did
// not come back whole; the report has been shown.
static bool PutBackAfterTest() {
    Heading(Text("Restoring first sector to what it was originally."));
    EchoWrite(Text("Writing back first sector ..... "));
    WriteCheck Check = VerifiedWrite(WriteBackup, ReadIntoCheck, CheckBuffer, ExpectingBytes(BackupBuffer.Bytes));
    RestoreResult = Noted(Check);
    if (Check.Status != 0) return SayNotPutBackAfterTest();
    if (Check.Differences != 0) {
        EchoWriteLnRed(Text("NO"));
        EchoWriteLnRed(Text());
        EchoWriteLnRed(DecimalText(Check.Differences) + " of the 512 bytes read back are not as kept !!!");
        EndFailureReport();
        return SayNotPutBackAfterTest();
    }
    // Cleared before anything else can fail: from here an ending program must not write again.
    NotePutBackAfterTest();
    EchoWriteLnGreen(Text("Done"));
    PauseBetweenTests();
    return true;
}

// After a failed transfer: true when the drive still holds the kept sector, so that nothing has
// to go back (a refused first write changed nothing). Asks quietly.
static bool KeptSectorStillThere() {
    uint8_t Status = 0;
    return FirstSectorHolds(TargetDrive, BackupBuffer.Bytes, Status);
}

// TEST #1 to the kept sector put back, with TargetDrive held.
static bool RunHeldTest() {
    uint8_t ReadStatus = ReadIntoBackup();
    TestResults[0].Ran = true;
    TestResults[0].Status = ReadStatus;
    TestResults[0].Answer = LastDriveAnswer();
    if (ReadStatus != 0) return false;
    // The kept sector must be on disk, in its record, before the first pattern reaches the drive.
    if (!KeepSectorDurably()) {
        SectorNotKept = true;
        return false;
    }
    EchoWriteLnGreen(Text("YES, first sector successfully read."));
    PauseBetweenTests();
    if (!MarkTestData()) return false;
    StepOutcome Outcome = RunPatternTests();
    if (Outcome == StepOutcome::TransferFailed && KeptSectorStillThere()) {
        // One report is enough for a write the drive refused.
        NotePutBackAfterTest();
        return false;
    }
    // A failed test has left its pattern (or a half-done write) on the drive, and BackupBuffer
    // still holds what TEST #1 read: the sector goes back whatever the outcome.
    bool PutBack = PutBackAfterTest();
    return PutBack && Outcome == StepOutcome::Passed;
}

bool RunFirstSectorTest() {
    for (TestResult& Result : TestResults) Result = TestResult();
    RestoreResult = TestResult();
    SectorNotKept = false;
    ReportEcho = true;
    EchoWriteLn(Text());
    Heading(Text("TEST #1 - Test read of first sector"));
    EchoWriteLn(Text("Can I even read the first sector ?"));
    EchoWriteLn(Text("Giving it a try ..."));
    bool Passed = false;
    // Held from before the sector is kept until it is put back and checked, so that no other program
    // reads a pattern and keeps it as its own original. A drive left holding test data, or its
    // record between passes, keeps the hold.
    if (HoldForTest()) {
        Passed = RunHeldTest();
        EndHeldTest();
    }
    ReportEcho = false;
    return Passed;
}

// Before a run: a kept sector that an earlier run left is offered back first, and no run may keep
// a drive's test data as its original. False when a drive still holds test data.
static bool ReadyForTest() {
    RecoverKeptSector(TargetDrive);
    if (MarkedDrive() != 0 && MarkedDrive() != TargetDrive) RecoverKeptSector(MarkedDrive());
    if (MarkedDrive() == 0) return true;
    ConsoleWriteLn();
    SayTestDataLeft(MarkedDrive());
    ConsoleWriteLn();
    PressAnyKey();
    return false;
}

void RunTestCommand() {
    if (!ReadyForTest()) {
        LastResult = false;
        return;
    }
    if (!LoopMode) {
        LastResult = RunFirstSectorTest();
        return;
    }
    // The keyboard is asked only between runs, so a key pressed during a run lets it finish.
    do {
        LastResult = RunFirstSectorTest();
    } while (LastResult && !KeyWaiting());
    RemoveRecordBetweenPasses();
    if (KeyWaiting()) ReadWholeKey();
}

void ToggleLoopMode() {
    if (LoopMode) {
        LoopMode = false;
        return;
    }
    if (!FileSwitch) {
        LoopMode = true;
        return;
    }
    // A report holds one run per block; repeated runs would run together in it.
    ConsoleWriteLn();
    ConsoleWriteLn(Text("I will not set loop to on, because the /FILE switch was used."));
    ConsoleWriteLn();
    PressAnyKey();
}
