#include "firstsector/sequence.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "pc/disk.h"
#include "pc/drives.h"
#include "sector/buffers.h"
#include "sector/recovery.h"
#include "sector/transfer.h"
#include "firstsector/steps.h"

bool LastResult = false;
bool LoopMode = false;

static const char Separator[] = "---------------------------------------------------------------";
const uint16_t LoopPauseMilliseconds = 200;

static void PauseBetweenTests() {
    EchoWriteLn(Text());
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

// TEST #2 to #7. False at the first failed test, whose report has been shown; no later test runs.
static bool RunPatternTests() {
    const uint8_t TestValues[] = {0x00, 0xFF, 0x55, 0xAA};
    const char* const Titles[] = {"TEST #2 - Read/write using ", "TEST #3 - Read/write using ",
                                  "TEST #4 - Read/write using ", "TEST #5 - Read/write using "};
    for (int Test = 0; Test < 4; Test++) {
        Heading(Text(Titles[Test]) + HexByte(TestValues[Test]));
        LastResult = PatternStepTest(TestValues[Test]);
        if (!LastResult) return false;
        PauseBetweenTests();
    }
    Heading(Text("TEST #6 - Read/write using incrementing numbers"));
    LastResult = IncrementingStepTest();
    if (!LastResult) return false;
    PauseBetweenTests();
    Heading(Text("TEST #7 - Read/write using random numbers"));
    LastResult = RandomStepTest();
    if (!LastResult) return false;
    PauseBetweenTests();
    return true;
}

// The rest of the restore block once the write-back did not come back whole: the drive keeps its
// mark, its record and its hold, and the exit hook tries once more.
static bool KeptSectorNotBack() {
    ConsoleWriteLn();
    SayTestDataLeft(TargetDrive);
    ConsoleWriteLn();
    PressAnyKey();
    return false;
}

// The kept sector back onto the drive, read back into CheckBuffer and compared. False when it did
// not come back whole; the report has been shown.
static bool RestoreKeptSector() {
    Heading(Text("Restoring first sector to what it was originally."));
    EchoWrite(Text("Writing back first sector ..... "));
    if (WriteBackup() != 0) return KeptSectorNotBack();
    if (ReadIntoCheck() != 0) return KeptSectorNotBack();
    uint16_t Differences = CountDifferingBytes(CheckBuffer.Bytes, BackupBuffer.Bytes);
    if (Differences != 0) {
        EchoWriteLnRed(Text("NO"));
        EchoWriteLnRed(Text());
        EchoWriteLnRed(DecimalText(Differences) + " of the 512 bytes read back are not as kept !!!");
        EndFailureReport();
        return KeptSectorNotBack();
    }
    // Cleared before anything else can fail: from here an ending program must not write again.
    ClearTestData(true);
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

static bool EndRun(bool Passed) {
    ReportEcho = false;
    // The run's own hold; a drive left holding test data keeps the hold of its mark.
    ReleaseDrive(TargetDrive);
    return Passed;
}

bool RunFirstSectorTest() {
    ReportEcho = true;
    EchoWriteLn(Text());
    Heading(Text("TEST #1 - Test read of first sector"));
    EchoWriteLn(Text("Can I even read the first sector ?"));
    EchoWriteLn(Text("Giving it a try ..."));
    // Held from before the sector is kept to its checked write-back, so that no other program
    // reads a pattern and keeps it as its own original.
    if (HoldTargetDrive() != 0) {
        ReportEcho = false;
        return false;
    }
    if (ReadIntoBackup() != 0) return EndRun(false);
    // The kept sector must be on disk, in its record, before the first pattern reaches the drive.
    if (!KeepSectorDurably()) return EndRun(false);
    EchoWriteLnGreen(Text("YES, first sector successfully read."));
    PauseBetweenTests();
    MarkTestData();
    bool Passed = RunPatternTests();
    if (!Passed && BiosStatus != 0 && KeptSectorStillThere()) {
        // One report is enough for a write the drive refused.
        ClearTestData(true);
        return EndRun(false);
    }
    // A failed test has left its pattern (or a half-done write) on the drive, and BackupBuffer
    // still holds what TEST #1 read: the sector goes back whatever the outcome.
    if (!RestoreKeptSector()) Passed = false;
    return EndRun(Passed);
}

// Before a run: a kept sector that an earlier run left is offered back first, and no run may keep
// a drive's test data as its original. False when a drive still holds test data.
static bool ReadyForTest() {
    RecoverKeptSector(TargetDrive);
    if (DriveWithTestData != 0 && DriveWithTestData != TargetDrive) RecoverKeptSector(DriveWithTestData);
    if (DriveWithTestData == 0) return true;
    ConsoleWriteLn();
    SayTestDataLeft(DriveWithTestData);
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
