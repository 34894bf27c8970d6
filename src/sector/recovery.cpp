#include "sector/recovery.h"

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

void TestDataPutBack() {
    if (DriveWithTestData == 0) return;
    RemoveKeptSector(DriveWithTestData);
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
    RemoveKeptSector(DriveWithRecordBetweenPasses);
    ReleaseDrive(DriveWithRecordBetweenPasses);
    DriveWithRecordBetweenPasses = 0;
}

void ForgetTestData(uint8_t Drive) {
    if (Drive == 0 || DriveWithTestData != Drive) return;
    ReleaseMark();
}

// Start, then Whole (a path that may be longer than a text) written in pieces, on a line of its
// own in Colour; through the output channel's echo when Echoed.
static void SayWhole(uint8_t Colour, const Text& Start, const char* Whole, bool Echoed = false) {
    SetTextColour(Colour);
    if (Echoed) {
        EchoWrite(Start);
        EchoWriteWhole(Whole);
        EchoWriteLn();
    } else {
        ConsoleWrite(Start);
        ConsoleWriteWhole(Whole);
        ConsoleWriteLn();
    }
    SetTextColour(LightGray);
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

static void SayInColour(uint8_t Colour, const Text& Line) {
    SetTextColour(Colour);
    ConsoleWriteLn(Line);
    SetTextColour(LightGray);
}


void SayTestDataLeft(uint8_t Drive) {
    SayInColour(LightRed, Text("The first sector of ") + DriveName(Drive) + " still holds test data.");
    SayWhole(LightRed, Text("Its kept copy is in "), KeptSectorLocation(Drive));
}

// ---- Recovery -------------------------------------------------------------------------------

static KeptSector Kept;   // the record being looked at; too large for the stack of every caller
static KeptSector Again;  // the same record read once more, before anything is done with it

static int DriveIndex(uint8_t Drive) { return Drive == 0x81 ? 1 : 0; }

// What the first sector of a drive holds, told against its record.
enum class SectorFound { KeptBytes, TestPattern, SomethingElse, ReadFailed };

static bool HoldsByte(const uint8_t* Sector, uint8_t Value) {
    for (int Index = 0; Index < SectorSize; Index++)
        if (Sector[Index] != Value) return false;
    return true;
}

static bool HoldsIncrementing(const uint8_t* Sector) {
    for (int Index = 0; Index < SectorSize; Index++)
        if (Sector[Index] != static_cast<uint8_t>(Index)) return false;
    return true;
}

// The record's random bytes count only when the generator gives them from the state the record
// names: bytes copied from a sector into a forged record do not.
static bool HoldsRandomOf(const uint8_t* Sector, const KeptSector& Record) {
    if (!Record.HasPatterns || CountDifferences(Sector, Record.Random.Bytes) != 0) return false;
    uint8_t Drawn[SectorSize];
    DrawRandomFill(Record.Random.Start, Drawn);
    return CountDifferences(Drawn, Record.Random.Bytes) == 0;
}

// Reads the first sector of Drive into CheckBuffer and tells what it holds against Record; Which
// names the pattern ("the FFh pattern") when it is one of that test's, Status is the read's.
static SectorFound LookAtSector(uint8_t Drive, const KeptSector& Record, Text& Which, uint8_t& Status) {
    if (FirstSectorHolds(Drive, Record.Bytes, Status)) return SectorFound::KeptBytes;
    if (Status != 0) return SectorFound::ReadFailed;
    const uint8_t TestValues[] = {0x00, 0xFF, 0x55, 0xAA};
    for (uint8_t Value : TestValues)
        if (HoldsByte(CheckBuffer.Bytes, Value)) {
            Which = Text("the ") + HexByte(Value) + "h pattern";
            return SectorFound::TestPattern;
        }
    if (HoldsIncrementing(CheckBuffer.Bytes)) {
        Which = Text("the incrementing pattern");
        return SectorFound::TestPattern;
    }
    if (HoldsRandomOf(CheckBuffer.Bytes, Record)) {
        Which = Text("the random pattern");
        return SectorFound::TestPattern;
    }
    return SectorFound::SomethingElse;
}

// True when the record of Drive is still the file that was shown, byte for byte.
static bool SameRecordStill(uint8_t Drive) {
    if (!FindKeptSector(Drive, Again)) return false;
    return Again.Intact && Again.SameMedium && Again.FileDevice == Kept.FileDevice && Again.FileInode == Kept.FileInode &&
           Again.FileChecksum == Kept.FileChecksum && CountDifferences(Again.Bytes, Kept.Bytes) == 0;
}

static void SayRecordChanged(uint8_t Drive) {
    SayInColour(LightRed, Text("The kept copy of ") + DriveName(Drive) + " changed after it was shown;");
    SayWhole(LightRed, Text("nothing was done with it. It is in "), Kept.Location);
}

static void WriteRecordBack(uint8_t Drive) {
    Text Line;
    if (!PutBackQuietly(Drive, Kept.Bytes, Line)) {
        SayInColour(LightRed, Line);
        // A drive this run marked gets these lines from the caller, which refuses to go on.
        if (DriveWithTestData != Drive) SayTestDataLeft(Drive);
        return;
    }
    SayInColour(Green, Text("First sector written back to what it was originally."));
    EarlierTestDataLeft[DriveIndex(Drive)] = false;
    ForgetTestData(Drive);
    RemoveKeptSector(Drive);
}

static void SetRecordAside(uint8_t Drive) {
    const char* Location = "";
    if (SetKeptSectorAside(Drive, Location)) {
        SayWhole(LightGray, Text("The kept copy stays in "), Location);
        // The user has chosen to keep what the drive holds: nothing may write over it at the end.
        EarlierTestDataLeft[DriveIndex(Drive)] = false;
        ForgetTestData(Drive);
    } else {
        SayWhole(LightRed, Text("The kept copy could not be moved aside; it stays in "), Kept.Location);
    }
}

// A record made on Drive for a medium that is not wired now: never written, only mentioned.
static void SayMadeForAnotherMedium(uint8_t Drive) {
    SayInColour(LightRed, Text("A kept copy of ") + DriveName(Drive) + " from " + Kept.Began);
    char Wired[TextCapacity + 2];
    snprintf(Wired, sizeof Wired, "%.*s,", Kept.WiredPath.Length, Kept.WiredPath.Chars);
    SayWhole(LightRed, Text("was made for "), Wired);
    SayWhole(LightRed, Text("not for what is wired now; it stays in "), Kept.Location);
}

static bool IsPlainShellWord(const char* Word, int Length) {
    if (Length == 0) return false;
    for (int Index = 0; Index < Length; Index++) {
        char Value = Word[Index];
        bool Plain = (Value >= 'a' && Value <= 'z') || (Value >= 'A' && Value <= 'Z') || (Value >= '0' && Value <= '9') ||
                     Value == '/' || Value == '.' || Value == '_' || Value == '-' || Value == '+' || Value == ',';
        if (!Plain) return false;
    }
    return true;
}

// Word (Length bytes) as the shell takes it whole, in pieces, so that nothing is cut.
static void WriteShellWord(const char* Word, int Length) {
    if (IsPlainShellWord(Word, Length)) {
        for (int At = 0; At < Length; At += TextCapacity)
            ConsoleWrite(Text(Word + At, static_cast<size_t>(Length - At < TextCapacity ? Length - At : TextCapacity)));
        return;
    }
    ConsoleWrite('\'');
    for (int Index = 0; Index < Length; Index++) {
        if (Word[Index] == '\'')
            ConsoleWrite(Text("'\\''"));
        else
            ConsoleWrite(Word[Index]);
    }
    ConsoleWrite('\'');
}

// The drive holds neither the kept bytes nor any pattern of the test that kept them: the record
// may be another disk's, or the sector was changed since, and writing it could destroy what is
// there now. Nothing is written; the user learns how to do it by hand once sure.
static void SayNotThatTestsData(uint8_t Drive) {
    SayInColour(LightRed, DriveName(Drive) + ": a test that began " + Kept.Began);
    SayInColour(LightRed, Text("did not finish, but its first sector is not that test's data: the kept copy may"));
    SayInColour(LightRed, Text("belong to another disk, or the sector has changed since. Nothing is written."));
    SayWhole(LightRed, Text("The kept copy stays in "), Kept.Location);
    const Text& Device = Kept.DrivePath.Length != 0 ? Kept.DrivePath : Kept.WiredPath;
    // A name cut to fit a text could name another file or device: no command then.
    if (Device.Length == 0 || Device.Length == TextCapacity) return;
    ConsoleWriteLn(Text("To put it back by hand, once sure that it is this disk's first sector:"));
    ConsoleWrite(Text("tail -c 512 "));
    WriteShellWord(Kept.Location, static_cast<int>(strlen(Kept.Location)));
    ConsoleWrite(Text(" | dd of="));
    WriteShellWord(Device.Chars, Device.Length);
    ConsoleWriteLn(Text(" bs=512 count=1 conv=notrunc"));
    ConsoleWriteLn(Text("or copy its last 512 bytes to MBR.BIN and press * in the advanced menu."));
}

// A sound record of the medium wired as Drive, with the drive held: the sector read first, then
// the line or the block that fits what it holds. True when anything was shown.
static bool OfferRecord(uint8_t Drive) {
    Text Which;
    uint8_t Status = 0;
    SectorFound Found = LookAtSector(Drive, Kept, Which, Status);
    ConsoleWriteLn();
    if (Found == SectorFound::ReadFailed) {
        SayInColour(LightRed, Text("The first sector of ") + DriveName(Drive) + " could not be read:");
        SayInColour(LightRed, Text("BIOS error code = ") + HexByte(Status) + "h. The kept copy of an unfinished test stays in");
        SayWhole(LightRed, Text(), Kept.Location);
        return true;
    }
    if (Found == SectorFound::SomethingElse) {
        SayNotThatTestsData(Drive);
        return true;
    }
    if (Found == SectorFound::KeptBytes) {
        // Back already, by whatever means: the record has done its work.
        ConsoleWriteLn(DriveName(Drive) + ": a test that began " + Kept.Began);
        ConsoleWriteLn(Text("did not finish, but its first sector is already back; its kept copy is removed."));
        if (!SameRecordStill(Drive)) {
            SayRecordChanged(Drive);
            return true;
        }
        EarlierTestDataLeft[DriveIndex(Drive)] = false;
        ForgetTestData(Drive);
        RemoveKeptSector(Drive);
        return true;
    }
    SayInColour(LightRed, DriveName(Drive) + ": a test that began " + Kept.Began);
    SayInColour(LightRed, Text("did not finish, and its first sector still differs from the copy kept then."));
    SayInColour(LightRed, Text("It holds ") + Which + " of that test.");
    // From here an end of the program, at the question or after, says what the drive holds.
    if (DriveWithTestData != Drive) EarlierTestDataLeft[DriveIndex(Drive)] = true;
    SetTextColour(LightRed);
    bool Yes = AskYesNo(Text("Write the kept copy back (Y/N)? "));
    SetTextColour(LightGray);
    if (!SameRecordStill(Drive))
        SayRecordChanged(Drive);
    else if (Yes)
        WriteRecordBack(Drive);
    else
        SetRecordAside(Drive);
    return true;
}

// The records made on Drive for media that are not wired now, said once at start. True when there
// were any.
static bool MentionOtherRecords(uint8_t Drive) {
    bool Shown = false;
    for (int Index = 0; FindOtherKeptSector(Drive, Index, Kept); Index++) {
        ConsoleWriteLn();
        SayMadeForAnotherMedium(Drive);
        Shown = true;
    }
    return Shown;
}

// A record that is never written: damaged, or made for another medium.
static void SayLeftAlone(uint8_t Drive) {
    ConsoleWriteLn();
    if (!Kept.Intact) {
        SayInColour(LightRed, Text("The kept copy of ") + DriveName(Drive) + " is damaged; it stays in");
        SayWhole(LightRed, Text(), Kept.Location);
    } else {
        SayMadeForAnotherMedium(Drive);
    }
}

bool RecoverKeptSector(uint8_t Drive) {
    if (!FindKeptSector(Drive, Kept)) return false;
    if (!Kept.Intact || !Kept.SameMedium) {
        SayLeftAlone(Drive);
        return true;
    }
    // Held from before the block is shown until its answer is carried out: no other program may
    // start a test there, or answer for the same record, in between.
    bool Mine = DriveWithTestData == Drive;
    if ((!Mine && DriveHeldElsewhere(Drive)) || HoldDrive(Drive) != 0) {
        ConsoleWriteLn();
        ConsoleWriteLn(DriveName(Drive) + " is in use by another program:");
        SayWhole(LightGray, Text("its kept copy is left alone in "), Kept.Location);
        return true;
    }
    // What is shown is the record as it stands now that the drive is held.
    bool Shown = true;
    if (!FindKeptSector(Drive, Kept))
        Shown = false;
    else if (!Kept.Intact || !Kept.SameMedium)
        SayLeftAlone(Drive);
    else
        Shown = OfferRecord(Drive);
    ReleaseDrive(Drive);
    return Shown;
}

void RecoverKeptSectors() {
    bool Shown = false;
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (MentionOtherRecords(Drive)) Shown = true;
        if (RecoverKeptSector(Drive)) Shown = true;
    }
    if (!Shown) return;
    ConsoleWriteLn();
    PressAnyKey();
}

void OfferRecoveryBeforeWrite() { RecoverKeptSector(TargetDrive); }

void TakeOverTestData() {
    ForgetTestData(TargetDrive);
    EarlierTestDataLeft[DriveIndex(TargetDrive)] = false;
}

void NoteRecordsLeftAtStart() {
    RecordsNotOffered = true;
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (!FindKeptSector(Drive, Kept) || !Kept.Intact || !Kept.SameMedium || DriveHeldElsewhere(Drive)) continue;
        Text Which;
        uint8_t Status = 0;
        if (LookAtSector(Drive, Kept, Which, Status) == SectorFound::TestPattern) EarlierTestDataLeft[DriveIndex(Drive)] = true;
    }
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
