#include "sector/keptcopy.h"

#include "console/format.h"
#include "console/output.h"
#include "console/report.h"
#include "pc/console.h"
#include "pc/disk.h"
#include "pc/process.h"
#include "sector/buffers.h"
#include "sector/transfer.h"

uint8_t DriveWithTestData = 0;

const uint8_t TestDataExitCode = 3;

void MarkTestData() {
    // The mark owns a hold of its own, given back with the mark, so the drive stays this program's
    // for as long as its first sector may differ from what it held.
    HoldDrive(TargetDrive);
    DriveWithTestData = TargetDrive;
}

void ClearTestData(bool RemoveRecord) {
    if (DriveWithTestData == 0) return;
    if (RemoveRecord) RemoveKeptSector(DriveWithTestData);
    ReleaseDrive(DriveWithTestData);
    DriveWithTestData = 0;
}

// A line that ends in a path or a reason, whole however long, in Colour (then colour 7); through
// the output channel when Echoed.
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
    const char* Reason = "";
    if (StoreKeptSector(TargetDrive, BackupBuffer.Bytes, DateTimeStamp(), Reason)) return true;
    EchoWriteLnRed(Text());
    EchoWriteLnRed(Text("The first sector could not be kept safe on disk before the test:"));
    SayWhole(LightRed, Text(), Reason, true);
    SayWhole(LightRed, Text("Its copy goes to "), KeptSectorLocation(TargetDrive), true);
    EchoWriteLnRed(Text("(set XDG_STATE_HOME to choose another directory). No pattern was written."));
    EndFailureReport();
    return false;
}

bool FirstSectorHolds(uint8_t Drive, const uint8_t* Bytes, uint8_t& Status) {
    FillBuffer(CheckBuffer, ReadPreFill);
    Status = BiosReadSector(Drive, 0, 0, 1, CheckBuffer.Bytes);
    return Status == 0 && CountDifferingBytes(CheckBuffer.Bytes, Bytes) == 0;
}

bool PutBackQuietly(uint8_t Drive, const uint8_t* Bytes, Text& Line) {
    // The bytes travel from CheckBuffer, which the write never changes, so Bytes may be anything.
    for (int Index = 0; Index < SectorSize; Index++) CheckBuffer.Bytes[Index] = Bytes[Index];
    uint8_t Status = BiosWriteSector(Drive, 0, 0, 1, CheckBuffer.Bytes);
    if (Status != 0) {
        Line = Text("First sector NOT written back: BIOS error code = ") + HexByte(Status) + "h";
        return false;
    }
    if (FirstSectorHolds(Drive, Bytes, Status)) return true;
    if (Status != 0)
        Line = Text("First sector written back, but reading it back failed: BIOS error code = ") + HexByte(Status) + "h";
    else
        Line = Text("First sector written back, but ") + DecimalText(CountDifferingBytes(CheckBuffer.Bytes, Bytes)) +
               " of the 512 bytes read back differ !!!";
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

static KeptSector Kept;  // the record being looked at; too large for the stack of every caller

static void WriteKeptCopyBack(uint8_t Drive) {
    Text Line;
    uint8_t Status = HoldDrive(Drive);
    bool Back = false;
    if (Status != 0) {
        Line = Text("First sector NOT written back: BIOS error code = ") + HexByte(Status) + "h";
    } else {
        Back = PutBackQuietly(Drive, Kept.Bytes, Line);
        ReleaseDrive(Drive);
    }
    if (!Back) {
        SayInColour(LightRed, Line);
        SayTestDataLeft(Drive);
        return;
    }
    SayInColour(Green, Text("First sector written back to what it was originally."));
    if (DriveWithTestData == Drive) ClearTestData(false);
    RemoveKeptSector(Drive);
}

static void SetKeptCopyAside(uint8_t Drive) {
    const char* Location = "";
    if (SetKeptSectorAside(Drive, Location)) {
        SayWhole(LightGray, Text("The kept copy stays in "), Location);
        // The user has chosen to keep what the drive holds: nothing may write over it at the end.
        if (DriveWithTestData == Drive) ClearTestData(false);
    } else {
        SayWhole(LightRed, Text("The kept copy could not be moved aside; it stays in "), Kept.Location);
    }
}

// True when the drive holds what the record kept; a read failure says so and counts as no.
static bool HoldsKeptBytes(uint8_t Drive, bool& ReadFailed) {
    uint8_t Status = 0;
    bool Holds = FirstSectorHolds(Drive, Kept.Bytes, Status);
    ReadFailed = Status != 0;
    if (ReadFailed) {
        ConsoleWriteLn();
        SayInColour(LightRed, Text("The first sector of ") + DriveName(Drive) + " could not be read:");
        SayInColour(LightRed, Text("BIOS error code = ") + HexByte(Status) + "h. The kept copy of an unfinished test stays in");
        SayWhole(LightRed, Text(), Kept.Location);
    }
    return Holds;
}

// A record made on Drive for a medium that is not wired now: never written, only mentioned.
static void SayMadeForAnotherMedium(uint8_t Drive) {
    SayInColour(LightRed, Text("A kept copy of ") + DriveName(Drive) + " from " + Kept.Began);
    SayInColour(LightRed, Text("was made for ") + Kept.WiredPath + ",");
    SayWhole(LightRed, Text("not for what is wired now; it stays in "), Kept.Location);
}

// A sound record of the medium wired as Drive, on a drive this program may look at: nothing when
// the drive holds the kept bytes already (the record goes), else the red block and its question.
// True when anything was shown.
static bool OfferKeptCopy(uint8_t Drive) {
    bool ReadFailed = false;
    if (HoldsKeptBytes(Drive, ReadFailed)) {
        // Back already, by whatever means: the record has done its work.
        if (DriveWithTestData == Drive) ClearTestData(false);
        RemoveKeptSector(Drive);
        return false;
    }
    if (ReadFailed) return true;
    ConsoleWriteLn();
    SayInColour(LightRed, DriveName(Drive) + ": a test that began " + Kept.Began);
    SayInColour(LightRed, Text("did not finish, and its first sector still differs from the copy kept then."));
    SetTextColour(LightRed);
    bool Yes = AskYesNo(Text("Write the kept copy back (Y/N)? "));
    SetTextColour(LightGray);
    if (Yes)
        WriteKeptCopyBack(Drive);
    else
        SetKeptCopyAside(Drive);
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

bool RecoverKeptSector(uint8_t Drive) {
    if (!FindKeptSector(Drive, Kept)) return false;
    if (Kept.Intact && Kept.SameDrive && (DriveWithTestData == Drive || !DriveHeldElsewhere(Drive)))
        return OfferKeptCopy(Drive);
    ConsoleWriteLn();
    if (!Kept.Intact) {
        SayInColour(LightRed, Text("The kept copy of ") + DriveName(Drive) + " is damaged; it stays in");
        SayWhole(LightRed, Text(), Kept.Location);
    } else if (!Kept.SameDrive) {
        SayMadeForAnotherMedium(Drive);
    } else {
        ConsoleWriteLn(DriveName(Drive) + " is in use by another program:");
        SayWhole(LightGray, Text("its kept copy is left alone in "), Kept.Location);
    }
    return true;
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

bool HoldTargetForWrite() {
    RecoverKeptSector(TargetDrive);
    if (DriveWithTestData == TargetDrive) ClearTestData(false);
    return HoldTargetDrive() == 0;
}

// ---- The way out ----------------------------------------------------------------------------

void PutBackKeptSector() {
    if (DriveWithTestData == 0) return;
    uint8_t Drive = DriveWithTestData;
    // The program is ending: no status report and no key wait, only what became of the sector.
    // The program may have stopped in the middle of a line, at a step or a key prompt.
    ConsoleWriteLn();
    Text Line;
    if (PutBackQuietly(Drive, BackupBuffer.Bytes, Line)) {
        SayInColour(Green, Text("First sector written back to what it was originally."));
        ClearTestData(true);
        return;
    }
    SayInColour(LightRed, Line);
    SayTestDataLeft(Drive);
    if (ExitCode == 0) ExitCode = TestDataExitCode;
}
