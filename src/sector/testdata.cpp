#include "sector/testdata.h"

#include <cstdio>
#include <cstring>

#include "console/format.h"
#include "console/output.h"
#include "console/report.h"
#include "pc/console.h"
#include "pc/disk.h"
#include "pc/records.h"
#include "pc/drives.h"
#include "pc/process.h"
#include "sector/buffers.h"
#include "sector/random.h"
#include "sector/transfer.h"

const uint8_t TestDataExitCode = 3;

// The state of both drives, and what the program as a whole has left unsaid; one value, so that a
// new run starts from all of it at once.
struct TestDataOfDrive {
    TestDataState State = TestDataState::None;
    TestDataState BeforeHold = TestDataState::None;  // what Held goes back to when the test ends unmarked
};
struct AllTestData {
    TestDataOfDrive Drives[2];
    bool RecordsNotOffered = false;  // the program ends at the start-up question
};
static AllTestData Data;

// The Marked drive, for the readers of DriveWithTestData; kept by Become alone.
static uint8_t MarkedDriveNumber = 0;
const uint8_t& DriveWithTestData = MarkedDriveNumber;

static const TestDataOfDrive& Of(uint8_t Drive) { return Data.Drives[DriveIndex(Drive)]; }

// Every change of a drive's state comes here.
static void Become(uint8_t Drive, TestDataState Next) {
    Data.Drives[DriveIndex(Drive)].State = Next;
    MarkedDriveNumber = 0;
    for (uint8_t Each = 0x80; Each <= 0x81; Each++)
        if (Of(Each).State == TestDataState::Marked) MarkedDriveNumber = Each;
}
static bool Owns(TestDataState State) {
    return State == TestDataState::Held || State == TestDataState::RecordStored || State == TestDataState::Marked ||
           State == TestDataState::BetweenPasses;
}

TestDataState TestDataOf(uint8_t Drive) { return Drive == 0x80 || Drive == 0x81 ? Of(Drive).State : TestDataState::None; }

uint8_t MarkedDrive() {
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++)
        if (Of(Drive).State == TestDataState::Marked) return Drive;
    return 0;
}

bool HoldsTestData(uint8_t Drive) {
    TestDataState State = TestDataOf(Drive);
    return State == TestDataState::Marked || State == TestDataState::EarlierLeft;
}

void ResetTestData() {
    Data = AllTestData();
    MarkedDriveNumber = 0;
}

// Drive leaves a state that owns the hold for one that does not.
static void LetGo(uint8_t Drive, TestDataState Next) {
    if (Owns(Of(Drive).State)) ReleaseDrive(Drive);
    Become(Drive, Next);
}

bool HoldForTest() {
    const TestDataState State = Of(TargetDrive).State;
    if (State == TestDataState::BetweenPasses) return true;
    if (Owns(State)) return false;
    if (HoldTargetDrive() != 0) return false;
    Data.Drives[DriveIndex(TargetDrive)].BeforeHold = State;
    Become(TargetDrive, TestDataState::Held);
    return true;
}

bool MarkTestData() {
    if (Of(TargetDrive).State != TestDataState::RecordStored) return false;
    Become(TargetDrive, TestDataState::Marked);
    return true;
}

// This run's record of Drive removed; where the file at its name is no longer the one this run
// made, it stays, with a line that says where.
static void RemoveOwnRecord(uint8_t Drive) {
    const char* Reason = "";
    if (!RemoveKeptSector(Drive, nullptr, Reason)) SayWhole(LightRed, Text(), Reason);
}

void TestDataPutBack() {
    TestDataState State = Of(TargetDrive).State;
    if (State != TestDataState::Marked && State != TestDataState::RecordStored) return;
    RemoveOwnRecord(TargetDrive);
    LetGo(TargetDrive, TestDataState::None);
}

void TestDataPutBackBetweenPasses() {
    const TestDataState State = Of(TargetDrive).State;
    // Held on: no other program may start on the drive, or take the record for that of an
    // unfinished test, while the record stands.
    if (State == TestDataState::Marked || State == TestDataState::RecordStored) Become(TargetDrive, TestDataState::BetweenPasses);
}

void RemoveRecordBetweenPasses() {
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (Of(Drive).State != TestDataState::BetweenPasses) continue;
        RemoveOwnRecord(Drive);
        LetGo(Drive, TestDataState::None);
    }
}

void EndHeldTest() {
    const TestDataOfDrive& Drive = Of(TargetDrive);
    if (Drive.State == TestDataState::Held) {
        LetGo(TargetDrive, Drive.BeforeHold);
    } else if (Drive.State == TestDataState::RecordStored) {
        // No pattern was written: the drive holds the kept sector, and the record has no work left.
        RemoveOwnRecord(TargetDrive);
        LetGo(TargetDrive, TestDataState::None);
    }
}

// The drives whose first sector is Drive's: Drive itself, and the other one where both are wired
// to one medium (one image wired twice, an image and a loop device over it). Only a drive with
// test data is asked about, so no other drive is opened for the question.
static bool SameFirstSector(uint8_t Other, uint8_t Drive) {
    return Other == Drive || (Of(Other).State != TestDataState::None && SameMedium(Other, Drive));
}

void EarlierTestDataFound(uint8_t Drive) {
    for (uint8_t Other = 0x80; Other <= 0x81; Other++)
        if (Of(Other).State == TestDataState::Marked && SameFirstSector(Other, Drive)) return;
    if (Of(Drive).State == TestDataState::None) Become(Drive, TestDataState::EarlierLeft);
}

void RecordsLeftUnoffered() { Data.RecordsNotOffered = true; }

void ForgetTestData(uint8_t Drive) {
    if (Drive != 0x80 && Drive != 0x81) return;
    for (uint8_t Other = 0x80; Other <= 0x81; Other++) {
        if (!HoldsTestData(Other) || !SameFirstSector(Other, Drive)) continue;
        LetGo(Other, TestDataState::None);
    }
}

void TakeOverTestData() { ForgetTestData(TargetDrive); }

// The red block of a kept sector that could not be made durable, with its key prompt.
static bool SayNotKept(const char* Reason) {
    EchoWriteLnRed(Text());
    EchoWriteLnRed(Text("The first sector could not be kept safe on disk before the test:"));
    SayWhole(LightRed, Text(), Reason, true);
    SayWhole(LightRed, Text("Its copy goes to "), KeptSectorLocation(TargetDrive), true);
    EchoWriteLnRed(Text("(set XDG_STATE_HOME to choose another directory). No pattern was written."));
    EndFailureReport();
    return false;
}

const char* KeptSectorRefusal = nullptr;

// The reason is copied at once: the store's own words are overwritten by its next call, and the
// red block that follows asks the store where the record goes.
static void NoteRefusal(const char* Reason) {
    // Room for the store's longest words: three whole paths and the text around them.
    static char Refusal[16384];
    snprintf(Refusal, sizeof Refusal, "%s", Reason);
    KeptSectorRefusal = Refusal;
}

bool KeepSectorDurably() {
    // The record names what the run will write, so that a recovery puts the kept sector back only
    // over this run's own test data. TEST #7 draws from RandomState as it is now: nothing draws
    // in between.
    static RandomPattern Random;
    Random.Start = RandomState;
    DrawRandomFill(Random.Start, Random.Bytes);
    const char* Reason = "";
    for (uint8_t Other = 0x80; Other <= 0x81; Other++)
        if (Other != TargetDrive && Of(Other).State == TestDataState::BetweenPasses) {
            RemoveOwnRecord(Other);
            LetGo(Other, TestDataState::None);
        }
    const TestDataState State = Of(TargetDrive).State;
    if (State != TestDataState::Held && State != TestDataState::BetweenPasses) {
        Reason = "the drive is not held for the test";
        NoteRefusal(Reason);
        return SayNotKept(Reason);
    }
    // A record that stood between passes is written over in place: the drive holds the sector it
    // was kept from, so a record torn on the way can only meet a drive that holds no test data.
    bool Kept = State == TestDataState::BetweenPasses
                    ? RewriteKeptSector(TargetDrive, BackupBuffer.Bytes, DateTimeStamp(), Random, Reason)
                    : StoreKeptSector(TargetDrive, BackupBuffer.Bytes, DateTimeStamp(), Random, Reason);
    if (Kept)
        KeptSectorRefusal = nullptr;
    else
        NoteRefusal(Reason);
    if (!Kept) return SayNotKept(Reason);
    Become(TargetDrive, TestDataState::RecordStored);
    return true;
}


// The first sector of Drive into CheckBuffer over its 99h pre-fill, without any report.
static uint8_t ReadIntoCheckQuietly(uint8_t Drive) {
    FillBuffer(CheckBuffer, ReadPreFill);
    return BiosReadSector(Drive, 0, 0, 1, CheckBuffer.Bytes);
}

bool FirstSectorHolds(uint8_t Drive, const uint8_t* Bytes, uint8_t& Status) {
    Status = ReadIntoCheckQuietly(Drive);
    return Status == 0 && CountDifferences(CheckBuffer.Bytes, Bytes) == 0;
}

bool PutBackQuietly(uint8_t Drive, const uint8_t* Bytes, Text& Line) {
    // The bytes travel from CheckBuffer, which the write never changes, so Bytes may be anything.
    for (int Index = 0; Index < SectorSize; Index++) CheckBuffer.Bytes[Index] = Bytes[Index];
    WriteCheck Check = VerifiedWrite([Drive] { return BiosWriteSector(Drive, 0, 0, 1, CheckBuffer.Bytes); },
                                     [Drive] { return ReadIntoCheckQuietly(Drive); }, CheckBuffer, ExpectingBytes(Bytes));
    if (Check.Good()) return true;
    if (!Check.Written)
        Line = Text("First sector NOT written back: BIOS error code = ") + HexByte(Check.Status) + "h";
    else if (Check.Status != 0)
        Line = Text("First sector written back, but reading it back failed: BIOS error code = ") + HexByte(Check.Status) + "h";
    else
        Line = Text("First sector written back, but ") + DecimalText(Check.Differences) + " of the 512 bytes read back differ !!!";
    return false;
}

void SayTestDataLeft(uint8_t Drive) {
    SayInColour(LightRed, Text("The first sector of ") + DriveName(Drive) + " still holds test data.");
    SayWhole(LightRed, Text("Its kept copy is in "), KeptSectorLocation(Drive));
}

// ---- The way out ----------------------------------------------------------------------------

void PutBackAtExit() {
    // Between passes the drive holds its kept sector again: the record has done its work.
    RemoveRecordBetweenPasses();
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        // Kept and never written over: nothing to put back.
        if (Of(Drive).State != TestDataState::RecordStored) continue;
        RemoveOwnRecord(Drive);
        LetGo(Drive, TestDataState::None);
    }
    const uint8_t Marked = MarkedDrive();
    if (Marked != 0) {
        uint8_t Drive = Marked;
        // The program is ending: no status report and no key wait, only what became of the sector.
        // The program may have stopped in the middle of a line, at a step or a key prompt.
        ConsoleWriteLn();
        Text Line;
        if (PutBackQuietly(Drive, BackupBuffer.Bytes, Line)) {
            SayInColour(Green, Text("First sector written back to what it was originally."));
            RemoveOwnRecord(Drive);
            LetGo(Drive, TestDataState::None);
        } else {
            SayInColour(LightRed, Line);
            SayTestDataLeft(Drive);
        }
    }
    bool Left = false;
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (!HoldsTestData(Drive)) continue;
        Left = true;
        // An answer of N at the start-up question ends the program at once on the screen.
        if (Drive != Marked && !Data.RecordsNotOffered) {
            ConsoleWriteLn();
            SayTestDataLeft(Drive);
        }
    }
    if (Left && (ExitCode == 0 || ExitCode == 1)) ExitCode = TestDataExitCode;
}

// One line for the error output, "keldron: " and the pieces; Middle (Length bytes) may be a path
// longer than a text.
static void SayOnErrorOutput(const char* Start, const char* Middle, int Length, const char* End) {
    static char Line[KeptPathCapacity + 200];
    snprintf(Line, sizeof Line, "keldron: %s%.*s%s", Start, Length, Middle, End);
    WriteMessageLine(Line);
}

void SayTestDataLeftOnErrorOutput() {
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (!HoldsTestData(Drive)) continue;
        const Text Name = DriveName(Drive);
        const char* Location = KeptSectorLocation(Drive);
        if (DriveMediumChanged(Drive))
            SayOnErrorOutput("the medium of ", Name.Chars, Name.Length,
                             " changed during the run (it said so, or its size changed): nothing more was written to it.");
        SayOnErrorOutput("the first sector of ", Name.Chars, Name.Length, " still holds test data.");
        SayOnErrorOutput("its kept copy is in ", Location, static_cast<int>(strlen(Location)), "");
        if (Data.RecordsNotOffered)
            SayOnErrorOutput("", "", 0, "start keldron again and answer Y: the kept copy is offered back then.");
    }
}
