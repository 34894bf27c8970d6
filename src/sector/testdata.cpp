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

uint8_t DriveWithTestData = 0;
bool EarlierTestDataLeft[2] = {false, false};
bool RecordsNotOffered = false;

const uint8_t TestDataExitCode = 3;

uint8_t DriveWithRecordBetweenPasses = 0;

void MarkTestData() {
    // The mark owns a hold of its own, given back with the mark, so the drive stays this program's
    // for as long as its first sector may differ from what it held. Between passes of loop mode
    // the record's hold is that hold already.
    if (DriveWithRecordBetweenPasses == TargetDrive)
        DriveWithRecordBetweenPasses = 0;
    else
        HoldDrive(TargetDrive);
    DriveWithTestData = TargetDrive;
}

static void ReleaseMark() {
    ReleaseDrive(DriveWithTestData);
    DriveWithTestData = 0;
}

// This run's record of Drive removed; where the file at its name is no longer the one this run
// made, it stays, with a line that says where.
static void RemoveOwnRecord(uint8_t Drive) {
    const char* Reason = "";
    if (!RemoveKeptSector(Drive, nullptr, Reason)) SayWhole(LightRed, Text(), Reason);
}

void TestDataPutBack() {
    if (DriveWithTestData == 0) return;
    RemoveOwnRecord(DriveWithTestData);
    ReleaseMark();
}

void TestDataPutBackBetweenPasses() {
    if (DriveWithTestData == 0) return;
    // Held on: no other program may start on the drive, or take the record for that of an
    // unfinished test, while the record stands.
    DriveWithRecordBetweenPasses = DriveWithTestData;
    DriveWithTestData = 0;
}

void RemoveRecordBetweenPasses() {
    if (DriveWithRecordBetweenPasses == 0) return;
    RemoveOwnRecord(DriveWithRecordBetweenPasses);
    ReleaseDrive(DriveWithRecordBetweenPasses);
    DriveWithRecordBetweenPasses = 0;
}

void ForgetTestData(uint8_t Drive) {
    if (Drive == 0 || DriveWithTestData != Drive) return;
    ReleaseMark();
}

bool KeepSectorDurably() {
    // The record names what the run will write, so that a recovery writes the kept copy back only
    // over this run's own test data. TEST #7 draws from RandomState as it is now: nothing draws
    // in between.
    static RandomPattern Random;
    Random.Start = RandomState;
    DrawRandomFill(Random.Start, Random.Bytes);
    const char* Reason = "";
    // A record that stood between passes is written over in place: the drive holds the sector it
    // was kept from, so a record torn on the way can only meet a drive that holds no test data.
    if (DriveWithRecordBetweenPasses != 0 && DriveWithRecordBetweenPasses != TargetDrive) RemoveRecordBetweenPasses();
    bool Kept = DriveWithRecordBetweenPasses == TargetDrive
                    ? RewriteKeptSector(TargetDrive, BackupBuffer.Bytes, DateTimeStamp(), Random, Reason)
                    : StoreKeptSector(TargetDrive, BackupBuffer.Bytes, DateTimeStamp(), Random, Reason);
    if (Kept) return true;
    EchoWriteLnRed(Text());
    EchoWriteLnRed(Text("The first sector could not be kept safe on disk before the test:"));
    SayWhole(LightRed, Text(), Reason, true);
    SayWhole(LightRed, Text("Its copy goes to "), KeptSectorLocation(TargetDrive), true);
    EchoWriteLnRed(Text("(set XDG_STATE_HOME to choose another directory). No pattern was written."));
    EndFailureReport();
    return false;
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

void TakeOverTestData() {
    ForgetTestData(TargetDrive);
    EarlierTestDataLeft[DriveIndex(TargetDrive)] = false;
}

// ---- The way out ----------------------------------------------------------------------------

static bool HoldsTestDataAtEnd(uint8_t Drive) { return DriveWithTestData == Drive || EarlierTestDataLeft[DriveIndex(Drive)]; }

void PutBackKeptSector() {
    // Between passes the drive holds its kept sector again: the record has done its work.
    RemoveRecordBetweenPasses();
    if (DriveWithTestData != 0) {
        uint8_t Drive = DriveWithTestData;
        // The program is ending: no status report and no key wait, only what became of the sector.
        // The program may have stopped in the middle of a line, at a step or a key prompt.
        ConsoleWriteLn();
        Text Line;
        if (PutBackQuietly(Drive, BackupBuffer.Bytes, Line)) {
            SayInColour(Green, Text("First sector written back to what it was originally."));
            TestDataPutBack();
        } else {
            SayInColour(LightRed, Line);
            SayTestDataLeft(Drive);
        }
    }
    bool Left = false;
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (!HoldsTestDataAtEnd(Drive)) continue;
        Left = true;
        // An answer of N at the start-up question ends the program at once on the screen.
        if (Drive != DriveWithTestData && !RecordsNotOffered) {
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
        if (!HoldsTestDataAtEnd(Drive)) continue;
        const Text Name = DriveName(Drive);
        const char* Location = KeptSectorLocation(Drive);
        SayOnErrorOutput("the first sector of ", Name.Chars, Name.Length, " still holds test data.");
        SayOnErrorOutput("its kept copy is in ", Location, static_cast<int>(strlen(Location)), "");
        if (RecordsNotOffered)
            SayOnErrorOutput("", "", 0, "start keldron again and answer Y: the kept copy is offered back then.");
    }
}
