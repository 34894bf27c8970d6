#include "firstsector/sequence.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "sector/transfer.h"
#include "firstsector/steps.h"

bool LastResult = false;
bool PatternOnDisk = false;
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

// The kept sector back onto the drive. False when the write failed; its report has been shown.
static bool RestoreKeptSector() {
    Heading(Text("Restoring first sector to what it was originally."));
    EchoWrite(Text("Writing back first sector ..... "));
    if (WriteBackup() != 0) return false;
    // Cleared before anything else can fail: from here an ending program must not write again.
    PatternOnDisk = false;
    EchoWriteLnGreen(Text("Done"));
    PauseBetweenTests();
    return true;
}

static bool EndRun(bool Passed) {
    PatternOnDisk = false;
    ReportEcho = false;
    return Passed;
}

bool RunFirstSectorTest() {
    ReportEcho = true;
    EchoWriteLn(Text());
    Heading(Text("TEST #1 - Test read of first sector"));
    EchoWriteLn(Text("Can I even read the first sector ?"));
    EchoWriteLn(Text("Giving it a try ..."));
    if (ReadIntoBackup() != 0) return EndRun(false);
    EchoWriteLnGreen(Text("YES, first sector successfully read."));
    PauseBetweenTests();
    // From here on the drive may hold a pattern, and an ending program must put BackupBuffer back.
    PatternOnDisk = true;
    bool Passed = RunPatternTests();
    // A failed test has left its pattern (or a half-done write) on the drive, and BackupBuffer
    // still holds what TEST #1 read: the sector goes back whatever the outcome.
    if (!RestoreKeptSector()) Passed = false;
    return EndRun(Passed);
}

void RunTestCommand() {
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

static void SayInColour(uint8_t Colour, const Text& Line) {
    SetTextColour(Colour);
    ConsoleWriteLn(Line);
    SetTextColour(LightGray);
}

void PutBackKeptSector() {
    if (!PatternOnDisk) return;
    PatternOnDisk = false;
    // The program is ending: no status report and no key wait, only one line saying what became
    // of the sector. The write is read back, since nothing else will look at the drive again.
    uint8_t Status = BiosWriteSector(TargetDrive, 0, 0, 1, BackupAddress);
    // The program may have stopped in the middle of a line, at a step or a key prompt.
    ConsoleWriteLn();
    if (Status != 0) {
        SayInColour(LightRed, Text("First sector NOT written back: BIOS error code = ") + HexByte(Status) + "h");
        return;
    }
    FillBuffer(WorkBuffer, ReadPreFill);
    Status = BiosReadSector(TargetDrive, 0, 0, 1, WorkAddress);
    if (Status != 0) {
        SayInColour(LightRed, Text("First sector written back, but reading it back failed: BIOS error code = ") +
                                  HexByte(Status) + "h");
        return;
    }
    uint16_t Differences = CountDifferences(BackupBuffer);
    if (Differences != 0)
        SayInColour(LightRed, Text("First sector written back, but ") + DecimalText(Differences) +
                                  " of the 512 bytes read back differ !!!");
    else
        SayInColour(Green, Text("First sector written back to what it was originally."));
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
