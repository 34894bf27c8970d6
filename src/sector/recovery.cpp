#include "sector/recovery.h"

#include <cstdio>
#include <cstring>

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "pc/records.h"
#include "pc/drives.h"
#include "sector/buffers.h"
#include "sector/random.h"
#include "sector/testdata.h"
#include "sector/transfer.h"

static KeptSector Kept;   // the record being looked at; too large for the stack of every caller
static KeptSector Again;  // the same record read once more, before anything is done with it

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

// The record as it was shown removed; where the file at its name is no longer that one, it stays,
// with a line that says where.
static void RemoveShownRecord(uint8_t Drive) {
    const char* Reason = "";
    if (!RemoveKeptSector(Drive, &Kept, Reason)) SayWhole(LightRed, Text(), Reason);
}

static void PutBackFromRecord(uint8_t Drive) {
    Text Line;
    if (!PutBackQuietly(Drive, Kept.Bytes, Line)) {
        SayInColour(LightRed, Line);
        // A drive this run marked gets these lines from the caller, which refuses to go on.
        if (TestDataOf(Drive) != TestDataState::Marked) SayTestDataLeft(Drive);
        return;
    }
    SayInColour(Green, Text("First sector written back to what it was originally."));
    ForgetTestData(Drive);
    RemoveShownRecord(Drive);
}

static void SetRecordAside(uint8_t Drive) {
    const char* Location = "";
    if (SetKeptSectorAside(Drive, Location)) {
        SayWhole(LightGray, Text("The kept copy stays in "), Location);
        // The user has chosen to keep what the drive holds: nothing may write over it at the end.
        ForgetTestData(Drive);
    } else {
        SayWhole(LightRed, Text("The kept copy could not be moved aside; it stays in "), Kept.Location);
    }
}

static void SayHowToPutBack(const char* Device);

// A record made on Drive for a medium that is not wired now: never written, only mentioned. A disk
// that nothing of its own tells apart is known again only within one attach, so after a reboot or
// a re-plug its record may well be the disk's own: the way to put it back by hand comes with it.
static void SayMadeForAnotherMedium(uint8_t Drive) {
    SayInColour(LightRed, Text("A kept copy of ") + DriveName(Drive) + " from " + Kept.Began);
    static char Wired[KeptPathCapacity + 1];
    snprintf(Wired, sizeof Wired, "%s,", Kept.WiredPath);
    SayWhole(LightRed, Text("was made for "), Wired);
    SayWhole(LightRed, Text("not for what is wired now; it stays in "), Kept.Location);
    if (Kept.ToldBy != MediumTold::ForOneAttach) return;
    SayInColour(LightRed, Text("That disk has no WWN or serial: its kept copy is offered back only in the"));
    SayInColour(LightRed, Text("boot and attach it was made in. It may be the disk wired now all the same."));
    SayHowToPutBack(Kept.WiredPath);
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
    SayHowToPutBack(Kept.DrivePath[0] != '\0' ? Kept.DrivePath : Kept.WiredPath);
}

// How to write Kept's sector to Device by hand: the command, and the way through the advanced menu.
static void SayHowToPutBack(const char* Device) {
    if (Device[0] == '\0') return;
    ConsoleWriteLn(Text("To put it back by hand, once sure that it is this disk's first sector:"));
    ConsoleWrite(Text("tail -c 512 "));
    WriteShellWord(Kept.Location, static_cast<int>(strlen(Kept.Location)));
    ConsoleWrite(Text(" | dd of="));
    WriteShellWord(Device, static_cast<int>(strlen(Device)));
    // fsync: dd ends only once the sector is on the medium. Without it the sector may still wait
    // in the device's cache when the command has ended, and a loop device's file not hold it yet.
    ConsoleWriteLn(Text(" bs=512 count=1 conv=notrunc,fsync"));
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
        ForgetTestData(Drive);
        RemoveShownRecord(Drive);
        return true;
    }
    SayInColour(LightRed, DriveName(Drive) + ": a test that began " + Kept.Began);
    SayInColour(LightRed, Text("did not finish, and its first sector still differs from the copy kept then."));
    SayInColour(LightRed, Text("It holds ") + Which + " of that test.");
    if (Kept.ToldBy == MediumTold::ByUsbBridge) {
        SayInColour(LightRed, Text("The disk is identified by its USB bridge's serial: another disk of the same"));
        SayInColour(LightRed, Text("size moved into the same enclosure looks the same. Make sure it is this one."));
    }
    // From here an end of the program, at the question or after, says what the drive holds.
    EarlierTestDataFound(Drive);
    SetTextColour(LightRed);
    bool Yes = AskYesNo(Text("Write the kept copy back (Y/N)? "), TypeAhead::Dropped);
    SetTextColour(LightGray);
    if (!SameRecordStill(Drive))
        SayRecordChanged(Drive);
    else if (Yes)
        PutBackFromRecord(Drive);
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

// A record that another keldron holds is that running program's: it is no leftover, and what it
// holds is that program's to put back.
static void SayInUseByKeldron(uint8_t Drive) {
    ConsoleWriteLn();
    if (Kept.HeldBy > 0)
        ConsoleWriteLn(DriveName(Drive) + " is in use by a running keldron (pid " + DecimalText(Kept.HeldBy) + "):");
    else
        ConsoleWriteLn(DriveName(Drive) + " is in use by a running keldron:");
    SayWhole(LightGray, Text("its kept copy is left alone in "), Kept.Location);
}

bool RecoverKeptSector(uint8_t Drive) {
    if (!FindKeptSector(Drive, Kept)) return false;
    if (Kept.HeldBy != 0) {
        SayInUseByKeldron(Drive);
        return true;
    }
    if (!Kept.Intact || !Kept.SameMedium) {
        SayLeftAlone(Drive);
        return true;
    }
    // Held from before the block is shown until its answer is carried out: no other program may
    // start a test there, or answer for the same record, in between.
    bool Mine = TestDataOf(Drive) == TestDataState::Marked;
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
    else if (Kept.HeldBy != 0)
        SayInUseByKeldron(Drive);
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


void NoteRecordsLeftAtStart() {
    RecordsLeftUnoffered();
    for (uint8_t Drive = 0x80; Drive <= 0x81; Drive++) {
        if (!FindKeptSector(Drive, Kept) || Kept.HeldBy != 0 || !Kept.Intact || !Kept.SameMedium || DriveHeldElsewhere(Drive))
            continue;
        Text Which;
        uint8_t Status = 0;
        if (LookAtSector(Drive, Kept, Which, Status) == SectorFound::TestPattern) EarlierTestDataFound(Drive);
    }
}

EarlierRecord SettleEarlierRecord(uint8_t Drive, const char*& Location, Text& Began, Text& Which) {
    if (!FindKeptSector(Drive, Kept)) return EarlierRecord::None;
    Location = Kept.Location;
    Began = Kept.Began;
    // A running keldron's record is that program's to settle.
    if (!Kept.Intact || Kept.HeldBy != 0) return EarlierRecord::Refused;
    // Made for another medium: the store of this run finds it in the way and says so.
    if (!Kept.SameMedium) return EarlierRecord::None;
    uint8_t Status = 0;
    SectorFound Found = LookAtSector(Drive, Kept, Which, Status);
    if (Found == SectorFound::TestPattern) {
        EarlierTestDataFound(Drive);
        return EarlierRecord::TestDataLeft;
    }
    if (Found != SectorFound::KeptBytes || !SameRecordStill(Drive)) return EarlierRecord::Refused;
    // Only the file that was looked at goes.
    const char* Reason = "";
    if (!RemoveKeptSector(Drive, &Kept, Reason)) return EarlierRecord::Refused;
    return EarlierRecord::Removed;
}
