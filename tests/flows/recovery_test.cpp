// The kept first sector beyond a run: its record before the first pattern, the recovery of one
// that an earlier run left, the checked write-back that keeps it when the sector did not come
// back, the way out, and drives that another program holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "pc/disk.h"
#include "pc/records.h"
#include "sector/recovery.h"

namespace {

const uint8_t Drive0 = 0x80;
const uint8_t Drive1 = 0x81;
const std::string Kept0 = "/state/keldron/80h.kept";
const std::string PutBack = "First sector written back to what it was originally.";
const std::string Question = "Write the kept copy back (Y/N)? ";

std::vector<uint8_t> Sector(uint8_t Seed) {
    std::vector<uint8_t> Bytes(512);
    for (int Index = 0; Index < 512; Index++) Bytes[Index] = static_cast<uint8_t>(Index * 5 + Seed);
    return Bytes;
}

const std::vector<uint8_t> Original = Sector(1);   // what the drive held before an unfinished test
const std::vector<uint8_t> TestData(512, 0xFF);     // what that test left on it: its FFh pattern

int CountRows(const std::string& Line) {
    std::vector<std::string> Rows = Transcript();
    return static_cast<int>(std::count(Rows.begin(), Rows.end(), Line));
}

int Writes() {
    int Count = 0;
    for (const FakeTransfer& Transfer : FakeTransfers()) Count += Transfer.AH == 0x03;
    return Count;
}

// Drive 80h holding the test data of an unfinished test whose record kept Original.
FakeRecord UnfinishedTest() {
    FakeRecord Record;
    Record.Bytes = Original;
    Record.Began = "22/12/2026 23:59:58";
    Record.WiredPath = "/srv/images/disk.img";
    return Record;
}

// 512 draws of the generator from State, as the random fill makes them; State moves on.
std::vector<uint8_t> RandomDraws(uint32_t& State) {
    std::vector<uint8_t> Bytes(512);
    for (uint8_t& Byte : Bytes) {
        State = State * 134775813u + 1u;
        Byte = static_cast<uint8_t>((static_cast<uint64_t>(State) * 255u) >> 32);
    }
    return Bytes;
}

std::vector<uint8_t> Incrementing() {
    std::vector<uint8_t> Bytes(512);
    for (int Index = 0; Index < 512; Index++) Bytes[Index] = static_cast<uint8_t>(Index);
    return Bytes;
}

// The record of a run that wrote its patterns, the random ones drawn from Start.
FakeRecord UnfinishedTestWithPatterns(uint32_t Start) {
    FakeRecord Record = UnfinishedTest();
    Record.HasPatterns = true;
    Record.RandomStart = Start;
    Record.Random = RandomDraws(Start);
    return Record;
}

const std::string Left = "The first sector of Hard drive 0 (BIOS drive 80h) still holds test data.";
const std::string LeftMessage = "keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.";
const std::string WhereMessage = "keldron: its kept copy is in /state/keldron/80h.kept";

class KeptCopyFlow : public ::testing::Test {
protected:
    void SetUp() override {
        FakeReset();
        FakeSetFirstSector(Drive0, TestData);
        FakeSetFirstSector(Drive1, Sector(9));
    }
};

// ---- Recovery at start --------------------------------------------------------------------------

TEST_F(KeptCopyFlow, AnUnfinishedTestIsOfferedItsKeptCopyBackAtStart) {
    const std::vector<std::string> Block = {
        "Hard drive 0 (BIOS drive 80h): a test that began 22/12/2026 23:59:58",
        "did not finish, and its first sector still differs from the copy kept then.",
        "It holds the FFh pattern of that test.",
        Question,
    };
    const struct {
        const char* Answer;
        const char* Echo;           // the answer as the question's row shows it at the end
        std::vector<uint8_t> Left;  // on the drive afterwards
        std::string Line;
        bool RecordAside;
    } Rows[] = {
        {"Y", "Y", Original, PutBack, false},
        {"y", "Y", Original, PutBack, false},
        {"N", "N", TestData, "The kept copy stays in /state/keldron/80h.kept-aside-1", true},
        {"xN", "N", TestData, "The kept copy stays in /state/keldron/80h.kept-aside-1", true},  // asked again
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Answer);
        SetUp();
        FakeSetRecord(Drive0, UnfinishedTest());
        FakeKeys(std::string("Y") + Row.Answer + " Q");
        EXPECT_EQ(RunKeldron(), 0);
        std::vector<std::string> Rows = Transcript();
        std::vector<std::string> Shown = Block;
        Shown.back() += static_cast<char>(std::toupper(Row.Answer[0]));
        auto At = std::search(Rows.begin(), Rows.end(), Shown.begin(), Shown.end());
        ASSERT_NE(At, Rows.end());
        EXPECT_EQ(CountRows(Question + Row.Echo), 1);
        EXPECT_EQ(CountRows(Row.Line), 1);
        EXPECT_EQ(FakeFirstSector(Drive0), Row.Left);
        EXPECT_FALSE(FakeHasRecord(Drive0));
        EXPECT_EQ(FakeRecordsAside().size(), Row.RecordAside ? 1u : 0u);
        EXPECT_EQ(Writes(), Row.RecordAside ? 0 : 1);
        EXPECT_EQ(FakeHolds(Drive0), 0);
        // The screen asks for a key before the main menu wipes what it said.
        EXPECT_EQ(FakeKeysLeft(), 0u);
    }
}

TEST_F(KeptCopyFlow, ARecordThatMustNotBeWrittenIsLeftAloneWithALine) {
    FakeRecord Damaged = UnfinishedTest();
    Damaged.Intact = false;
    FakeRecord Elsewhere = UnfinishedTest();
    Elsewhere.SameMedium = false;
    FakeRecord BridgeElsewhere = Elsewhere;
    BridgeElsewhere.ToldBy = MediumTold::ByUsbBridge;
    // A disk told apart by nothing of its own, after a reboot or a re-plug.
    FakeRecord OneAttach = Elsewhere;
    OneAttach.WiredPath = "/dev/sdb";
    OneAttach.ToldBy = MediumTold::ForOneAttach;
    const std::string ByHand = "To put it back by hand, once sure that it is this disk's first sector:";
    const struct {
        const char* Name;
        FakeRecord Record;
        bool AtItsName;  // at the name of the medium wired now, whatever medium it was made for
        bool HeldElsewhere;
        std::vector<std::string> Lines;
        bool ShowsByHand;  // with the way to put it back by hand
    } Rows[] = {
        {"damaged", Damaged, true, false,
         {"The kept copy of Hard drive 0 (BIOS drive 80h) is damaged; it stays in", Kept0}, false},
        {"made for another medium", Elsewhere, false, false,
         {"A kept copy of Hard drive 0 (BIOS drive 80h) from 22/12/2026 23:59:58", "was made for /srv/images/disk.img,",
          "not for what is wired now; it stays in /state/keldron/other-1.kept"}, false},
        {"made for another disk in a USB enclosure", BridgeElsewhere, false, false,
         {"A kept copy of Hard drive 0 (BIOS drive 80h) from 22/12/2026 23:59:58", "was made for /srv/images/disk.img,",
          "not for what is wired now; it stays in /state/keldron/other-1.kept"}, false},
        {"made in another attach of a disk without names", OneAttach, false, false,
         {"A kept copy of Hard drive 0 (BIOS drive 80h) from 22/12/2026 23:59:58", "was made for /dev/sdb,",
          "not for what is wired now; it stays in /state/keldron/other-1.kept",
          "That disk has no WWN or serial: its kept copy is offered back only in the",
          "boot and attach it was made in. It may be the disk wired now all the same.", ByHand,
          // The screen wraps the command at its 80th column.
          "tail -c 512 /state/keldron/other-1.kept | dd of=/dev/sdb bs=512 count=1 conv=not", "runc,fsync",
          "or copy its last 512 bytes to MBR.BIN and press * in the advanced menu."},
         true},
        // Another medium's record copied over this medium's, while the drive holds a pattern that
        // the other test would have written too.
        {"made for another medium, at this medium's name", Elsewhere, true, false,
         {"A kept copy of Hard drive 0 (BIOS drive 80h) from 22/12/2026 23:59:58", "was made for /srv/images/disk.img,",
          "not for what is wired now; it stays in " + Kept0}, false},
        {"held by another program", UnfinishedTest(), true, true,
         {"Hard drive 0 (BIOS drive 80h) is in use by another program:", "its kept copy is left alone in " + Kept0}, false},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        if (Row.AtItsName)
            FakeSetRecordAtItsName(Drive0, Row.Record);
        else
            FakeSetRecord(Drive0, Row.Record);
        FakeHoldElsewhere(Drive0, Row.HeldElsewhere);
        FakeKeys("Y Q");
        EXPECT_EQ(RunKeldron(), 0);
        std::vector<std::string> Rows = Transcript();
        EXPECT_NE(std::search(Rows.begin(), Rows.end(), Row.Lines.begin(), Row.Lines.end()), Rows.end());
        EXPECT_EQ(CountRows(ByHand), Row.ShowsByHand ? 1 : 0);
        EXPECT_EQ(CountRows(Question), 0);
        EXPECT_EQ(Writes(), 0);
        EXPECT_EQ(FakeFirstSector(Drive0), TestData);
        // The record stays where it was: neither removed nor moved aside.
        EXPECT_EQ(FakeHasRecord(Drive0), Row.AtItsName);
        EXPECT_TRUE(FakeRecordsAside().empty());
        EXPECT_EQ(std::count(FakeEvents().begin(), FakeEvents().end(), "remove 80h"), 0);
    }
}

// A disk known only by the serial of the USB bridge it sits behind could be another disk of the
// same size moved into that enclosure: the offer says so before its question, and Y still writes.
TEST_F(KeptCopyFlow, AnOfferToADiskToldByItsUsbBridgeSaysSoBeforeTheQuestion) {
    const std::vector<std::string> Warning = {
        "The disk is identified by its USB bridge's serial: another disk of the same",
        "size moved into the same enclosure looks the same. Make sure it is this one.",
    };
    const struct {
        const char* Name;
        MediumTold ToldBy;
        bool Warns;
    } Rows[] = {
        {"its own name", MediumTold::Surely, false},
        {"its USB bridge's serial", MediumTold::ByUsbBridge, true},
        {"this attach", MediumTold::ForOneAttach, false},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeRecord Record = UnfinishedTest();
        Record.ToldBy = Row.ToldBy;
        FakeSetRecord(Drive0, Record);
        FakeKeys("YY Q");
        EXPECT_EQ(RunKeldron(), 0);
        std::vector<std::string> Block = {"It holds the FFh pattern of that test."};
        if (Row.Warns) Block.insert(Block.end(), Warning.begin(), Warning.end());
        Block.push_back(Question + "Y");
        std::vector<std::string> Rows = Transcript();
        EXPECT_NE(std::search(Rows.begin(), Rows.end(), Block.begin(), Block.end()), Rows.end());
        EXPECT_EQ(CountRows(Warning[0]), Row.Warns ? 1 : 0);
        EXPECT_EQ(FakeFirstSector(Drive0), Original);
        EXPECT_FALSE(FakeHasRecord(Drive0));
    }
}

TEST_F(KeptCopyFlow, ADriveThatHoldsItsKeptBytesAlreadyLosesItsRecordWithALine) {
    FakeSetFirstSector(Drive0, Original);
    FakeSetRecord(Drive0, UnfinishedTest());
    FakeKeys("Y Q");
    EXPECT_EQ(RunKeldron(), 0);
    const std::vector<std::string> Lines = {
        "",
        "Hard drive 0 (BIOS drive 80h): a test that began 22/12/2026 23:59:58",
        "did not finish, but its first sector is already back; its kept copy is removed.",
        "",
    };
    std::vector<std::string> Rows = Transcript();
    EXPECT_NE(std::search(Rows.begin(), Rows.end(), Lines.begin(), Lines.end()), Rows.end());
    EXPECT_EQ(FakeKeysLeft(), 0u) << "the line waits for a key before the menu";
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(CountRows(Question), 0);
    EXPECT_TRUE(FakeMessages().empty());
}

TEST_F(KeptCopyFlow, AKeptCopyThatWillNotGoBackSaysWhereItStays) {
    // Transfer 1 is the look at the drive, 2 the write of Y. The lines come once after the answer,
    // and once more at the end, which the drive's test data makes exit code 3.
    const std::string Left = "The first sector of Hard drive 0 (BIOS drive 80h) still holds test data.";
    FakeSetRecord(Drive0, UnfinishedTest());
    FakeFailTransfer(2, 0x03);
    FakeKeys("YY Q");
    EXPECT_EQ(RunKeldron(), 3);
    const std::vector<std::string> Answer = {Question + "Y", "First sector NOT written back: BIOS error code = 03h", Left,
                                             "Its kept copy is in " + Kept0, ""};
    std::vector<std::string> Rows = Transcript();
    EXPECT_NE(std::search(Rows.begin(), Rows.end(), Answer.begin(), Answer.end()), Rows.end());
    EXPECT_EQ(CountRows(Left), 2);
    EXPECT_EQ(CountRows("Its kept copy is in " + Kept0), 2);
    const std::vector<std::string> Messages = {"keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.",
                                               "keldron: its kept copy is in " + Kept0};
    EXPECT_EQ(FakeMessages(), Messages);
    EXPECT_TRUE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeFirstSector(Drive0), TestData);
}

// ---- The record of a run ------------------------------------------------------------------------

TEST_F(KeptCopyFlow, ARecordThatCannotBeMadeDurableStopsTheRunBeforeAnyPattern) {
    FakeSetFirstSector(Drive0, Original);
    FakeFailRecordStore("cannot create /state/keldron: No space left on device");
    FakeKeys("YT Q");
    EXPECT_EQ(RunKeldron(), 0);
    const std::vector<std::string> Block = {
        "Giving it a try ...",
        "",
        "The first sector could not be kept safe on disk before the test:",
        "cannot create /state/keldron: No space left on device",
        "Its copy goes to " + Kept0,
        "(set XDG_STATE_HOME to choose another directory). No pattern was written.",
        "",
        "Aborting ...",
    };
    std::vector<std::string> Rows = Transcript();
    EXPECT_NE(std::search(Rows.begin(), Rows.end(), Block.begin(), Block.end()), Rows.end());
    ASSERT_EQ(FakeTransfers().size(), 1u);  // TEST #1's read, and no write at all
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
    EXPECT_EQ(CountRows("YES, first sector successfully read."), 0);
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

TEST_F(KeptCopyFlow, AWriteBackThatFailsTwiceEndsWithExitCodeThreeAndTheRecordKept) {
    // Transfer 14 is the write-back; 15 the write of the way out at Q.
    FakeSetFirstSector(Drive0, Original);
    FakeFailTransfer(14, 0x20);
    FakeFailTransfer(15, 0x20);
    FakeKeys("YT" + std::string(7, ' ') + "  " + "Q");
    EXPECT_EQ(RunKeldron(), 3);
    EXPECT_EQ(CountRows("The first sector of Hard drive 0 (BIOS drive 80h) still holds test data."), 2);
    EXPECT_EQ(CountRows("First sector NOT written back: BIOS error code = 20h"), 1);
    ASSERT_TRUE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeRecordOf(Drive0).Bytes, Original);
    EXPECT_NE(FakeFirstSector(Drive0), Original);
}

TEST_F(KeptCopyFlow, AMediumChangedUnderTheTestIsWrittenNoMoreAndTheRecordStays) {
    // Transfer 3 reads back TEST #2's 00h; from then on the drive may hold another medium.
    FakeSetFirstSector(Drive0, Original);
    FakeAfterTransfers(3, [] { FakeChangeMedium(Drive0); });
    FakeKeys("YT" + std::string(7, ' ') + "  " + "Q");
    EXPECT_EQ(RunKeldron(), 3);
    EXPECT_GE(CountRows("BIOS error code = 06       ('Diskette changed')"), 1);
    EXPECT_EQ(CountRows("First sector NOT written back: BIOS error code = 06h"), 1);
    EXPECT_EQ(CountRows("The first sector of Hard drive 0 (BIOS drive 80h) still holds test data."), 2);
    const std::vector<std::string> Messages = {
        "keldron: the medium of Hard drive 0 (BIOS drive 80h) changed during the run (it said so, or its size changed): "
        "nothing more was written to it.",
        "keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.",
        "keldron: its kept copy is in " + Kept0};
    EXPECT_EQ(FakeMessages(), Messages);
    ASSERT_TRUE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeRecordOf(Drive0).Bytes, Original);
    EXPECT_EQ(FakeFirstSector(Drive0), std::vector<uint8_t>(512, 0x00));
    // Every write after the change was refused, and none moved a byte.
    const std::vector<FakeTransfer>& Done = FakeTransfers();
    ASSERT_GT(Done.size(), 4u);
    for (size_t Index = 3; Index < Done.size(); Index++) {
        if (Done[Index].AH == 0x03) {
            EXPECT_EQ(Done[Index].Status, 0x06) << Index;
        }
    }
}

TEST_F(KeptCopyFlow, NoLaterRunKeepsTheTestDataOfAFailedWriteBackAsItsOriginal) {
    // Run 1: 15 transfers, its write-back (14) refused. Run 2's recovery: the look (15), Y's write
    // refused as well (16); the run is refused. Q: the way out writes (17) and reads back (18).
    FakeSetFirstSector(Drive0, Original);
    FakeFailTransfer(14, 0x03);
    FakeFailTransfer(16, 0x03);
    FakeKeys("YT" + std::string(7, ' ') + "  " + "TY " + "Q");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(CountRows("TEST #1 - Test read of first sector"), 1);
    EXPECT_EQ(CountRows(PutBack), 1);
    const std::vector<FakeTransfer>& Done = FakeTransfers();
    ASSERT_EQ(Done.size(), 18u);
    for (size_t Index : {15u, 16u}) {
        EXPECT_EQ(Done[Index].AH, 0x03) << Index;
        EXPECT_EQ(Done[Index].Data, Original) << Index;
    }
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

TEST_F(KeptCopyFlow, ARefusedFirstWriteShowsOneReport) {
    FakeSetFirstSector(Drive0, Original);
    FakeFailWritesTo(Drive0, 0x03);
    FakeKeys("YT  Q");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(CountRows("BIOS error code = 03       ('Write attempt on protected disk')"), 1);
    EXPECT_EQ(CountRows("Restoring first sector to what it was originally."), 0);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
}

// ---- Another program ----------------------------------------------------------------------------

TEST_F(KeptCopyFlow, ADriveThatAnotherProgramHoldsIsNeitherReadNorWritten) {
    const struct {
        const char* Name;
        std::string Keys;
    } Rows[] = {
        {"the test", "YT Q"},
        {"a fill", "YAZ M Q"},
        {"the viewer", "YV Q"},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeSetFirstSector(Drive0, Original);
        FakeHoldElsewhere(Drive0, true);
        FakeKeys(Row.Keys);
        EXPECT_EQ(RunKeldron(), 0);
        EXPECT_EQ(CountRows("BIOS error code = 80       ('Time out error')"), 1);
        for (const FakeTransfer& Transfer : FakeTransfers()) EXPECT_NE(Transfer.Status, 0);
        EXPECT_EQ(FakeFirstSector(Drive0), Original);
        EXPECT_FALSE(FakeHasRecord(Drive0));
    }
}

TEST_F(KeptCopyFlow, AnAdvancedWriteOffersRecoveryFirstAndIsHeldFromItsWriteToItsReadBack) {
    // A run whose write-back (14) fails leaves its record; the fill's recovery offers it back, N
    // moves it aside, and the fill takes the sector over: the way out at Q writes nothing.
    FakeSetFirstSector(Drive0, Original);
    FakeFailTransfer(14, 0x20);
    FakeKeys("YT" + std::string(7, ' ') + "  " + "AZN M" + "Q");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(CountRows(Question + "N"), 1);
    EXPECT_EQ(FakeRecordsAside().size(), 1u);
    EXPECT_EQ(FakeFirstSector(Drive0), std::vector<uint8_t>(512, 0x00));
    EXPECT_EQ(CountRows(PutBack), 0);
    const std::vector<std::string>& Events = FakeEvents();
    auto Aside = std::find(Events.begin(), Events.end(), "aside 80h");
    ASSERT_NE(Aside, Events.end());
    // After the aside: the mark's hold and the recovery's given back, then the fill's hold, its
    // write and its release.
    const std::vector<std::string> Fill = {"release 80h", "release 80h", "hold 80h", "write 80h", "release 80h"};
    EXPECT_EQ(std::vector<std::string>(Aside + 1, Events.end()), Fill);
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

TEST_F(KeptCopyFlow, AWriteOfTheUserOverAMarkedMediumIsNeverUndoneAtTheEnd) {
    // A run on 80h whose write-back (14) fails leaves its random pattern (written by transfer 12),
    // its mark and its record. Then the user writes the first sector, on 80h itself or on 81h wired
    // to the same medium; the write's recovery offer decides about the kept sector (Y puts it back
    // first, N sets the record aside), and what the user wrote stays: the way out at Q writes
    // nothing more and ends with 0. Where Y's write fails too, the user's write still takes the
    // sector over, and the record stays for a later start. Where the user's own write fails as
    // well, nothing is taken over: the way out puts the kept sector back.
    const std::vector<uint8_t> FileBytes = Sector(7);
    enum class Wrote { Fill, TestPattern, File, KeptSector };
    enum class Record { Removed, Aside, Stays };
    const struct {
        const char* Name;
        bool OneMedium;
        std::string Keys;          // from the main menu after the failed test, to Q
        std::vector<int> FailAt;   // transfers that fail after the test's write-back
        Wrote Expected;            // what the first sector holds at the end, written last
        uint8_t LastWriteDrive;
        Record After;
        int PutBacks;              // lines that say the kept sector went back
    } Rows[] = {
        {"F on 81h, one medium, Y", true, "DAFY M", {}, Wrote::Fill, Drive1, Record::Removed, 1},
        {"F on 81h, one medium, N", true, "DAFN M", {}, Wrote::Fill, Drive1, Record::Aside, 0},
        {"F on 81h, one medium, Y that fails", true, "DAFY M", {16}, Wrote::Fill, Drive1, Record::Stays, 0},
        {"W on 81h, one medium, Y", true, "DAC WY M", {}, Wrote::TestPattern, Drive1, Record::Removed, 1},
        {"* on 81h, one medium, N", true, "DA*N M", {}, Wrote::File, Drive1, Record::Aside, 0},
        {"* on 81h, one medium, Y and * that fail", true, "DA*Y M", {16, 17}, Wrote::KeptSector, Drive0, Record::Removed, 1},
        {"W on 80h itself, Y", false, "AC WY M", {}, Wrote::TestPattern, Drive0, Record::Removed, 1},
        {"W on 80h itself, N", false, "AC WN M", {}, Wrote::TestPattern, Drive0, Record::Aside, 0},
        {"W on 80h itself, Y that fails", false, "AC WY M", {17}, Wrote::TestPattern, Drive0, Record::Stays, 0},
        {"F on 80h itself, Y and F that fail", false, "AFY M", {16, 17}, Wrote::KeptSector, Drive0, Record::Removed, 1},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        if (Row.OneMedium) FakeWireOneMedium();
        FakeSetFirstSector(Drive0, Original);
        FakeSetFile("MBR.BIN", FileBytes);
        FakeFailTransfer(14, 0x20);
        for (int Transfer : Row.FailAt) FakeFailTransfer(Transfer, 0x20);
        FakeKeys("YT" + std::string(7, ' ') + "  " + Row.Keys + "Q");
        EXPECT_EQ(RunKeldron(), 0);
        ASSERT_GE(FakeTransfers().size(), 12u);
        const std::vector<uint8_t> Pattern = FakeTransfers()[11].Data;
        const std::vector<uint8_t> Expected = Row.Expected == Wrote::Fill          ? std::vector<uint8_t>(512, 0xFF)
                                              : Row.Expected == Wrote::TestPattern ? Pattern
                                              : Row.Expected == Wrote::File        ? FileBytes
                                                                                   : Original;
        EXPECT_EQ(FakeFirstSector(Drive0), Expected);
        EXPECT_EQ(CountRows(PutBack), Row.PutBacks);
        const FakeTransfer& LastWrite = *std::find_if(FakeTransfers().rbegin(), FakeTransfers().rend(),
                                                      [](const FakeTransfer& Transfer) { return Transfer.AH == 0x03; });
        EXPECT_EQ(LastWrite.Data, Expected);
        EXPECT_EQ(LastWrite.Status, 0);
        EXPECT_EQ(LastWrite.DL, Row.LastWriteDrive);
        EXPECT_EQ(FakeHasRecord(Drive0), Row.After == Record::Stays);
        EXPECT_EQ(FakeRecordsAside().size(), Row.After == Record::Aside ? 1u : 0u);
        EXPECT_EQ(CountRows("The first sector of Hard drive 0 (BIOS drive 80h) still holds test data."), 1);
        EXPECT_EQ(FakeHolds(Drive0), 0);
        EXPECT_EQ(FakeHolds(Drive1), 0);
    }
}

TEST_F(KeptCopyFlow, AFillTakesTheSectorOverTheMomentItsWriteWentThrough) {
    // 80h keeps its mark (write-back 14 fails, Y's write 16 fails too); the fill's write (17) goes
    // through, its read-back (18) fails, and the keyboard input ends at that report's key: the way
    // out leaves the fill on the drive.
    FakeSetFirstSector(Drive0, Original);
    FakeFailTransfer(14, 0x20);
    FakeFailTransfer(16, 0x20);
    FakeFailTransfer(18, 0x20);
    FakeKeys("YT" + std::string(7, ' ') + "  " + "AFY");
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    ASSERT_EQ(FakeTransfers().size(), 18u);
    EXPECT_EQ(FakeTransfers()[16].Data, std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(FakeFirstSector(Drive0), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(CountRows(PutBack), 0);
    EXPECT_TRUE(FakeHasRecord(Drive0));
}

TEST_F(KeptCopyFlow, AnEndAtTheOfferOfASharedRecordPutsTheSectorBackOnceForBothDrives) {
    // 80h keeps its mark after a failed write-back (14); a fill on 81h, wired to the same medium,
    // offers that record, and the keyboard input ends at its question. The way out puts 80h's kept
    // sector back, which is 81h's first sector too: nothing is said to be left on either drive.
    FakeWireOneMedium();
    FakeSetFirstSector(Drive0, Original);
    FakeFailTransfer(14, 0x20);
    FakeKeys("YT" + std::string(7, ' ') + "  " + "DAF");
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    EXPECT_EQ(CountRows(Question.substr(0, Question.size() - 1)), 1);
    EXPECT_EQ(FakeFirstSector(Drive1), Original);
    EXPECT_EQ(CountRows(PutBack), 1);
    EXPECT_EQ(CountRows("The first sector of Hard drive 1 (BIOS drive 81h) still holds test data."), 0);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    for (const std::string& Message : FakeMessages()) EXPECT_EQ(Message.find("still holds test data"), std::string::npos) << Message;
    // The mark's hold went with the mark; the question's own goes with the process.
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

// ---- What the drive holds at recovery ---------------------------------------------------------

// Rows of the screen that Lines make, each cut into the screen's 80 columns.
std::vector<std::string> OnScreen(const std::vector<std::string>& Lines) {
    std::vector<std::string> Rows;
    for (const std::string& Line : Lines) {
        for (size_t At = 0; At + 80 < Line.size(); At += 80) Rows.push_back(Line.substr(At, 80));
        Rows.push_back(Line.substr(Line.size() - (Line.size() % 80 == 0 && !Line.empty() ? 80 : Line.size() % 80)));
    }
    return Rows;
}

bool ShowsInOrder(const std::vector<std::string>& Lines) {
    std::vector<std::string> Rows = Transcript(), Expected = OnScreen(Lines);
    return std::search(Rows.begin(), Rows.end(), Expected.begin(), Expected.end()) != Rows.end();
}

const std::vector<std::string> NotThatTestsData = {
    "Hard drive 0 (BIOS drive 80h): a test that began 22/12/2026 23:59:58",
    "did not finish, but its first sector is not that test's data: the kept copy may",
    "belong to another disk, or the sector has changed since. Nothing is written.",
    "The kept copy stays in /state/keldron/80h.kept",
    "To put it back by hand, once sure that it is this disk's first sector:",
    "tail -c 512 /state/keldron/80h.kept | dd of=/fake/drive bs=512 count=1 conv=notrunc,fsync",
    "or copy its last 512 bytes to MBR.BIN and press * in the advanced menu.",
};

TEST_F(KeptCopyFlow, TheKeptCopyGoesBackOnlyOverThatTestsOwnPatterns) {
    const uint32_t Start = 0x1E320D2D;
    uint32_t Next = Start;
    const std::vector<uint8_t> ItsRandom = RandomDraws(Next);
    const std::vector<uint8_t> OtherRandom = RandomDraws(Next);  // the next run's, say
    FakeRecord Forged = UnfinishedTestWithPatterns(Start);
    Forged.Random = Sector(77);  // what the drive holds, copied into the record with any state
    std::vector<uint8_t> AlmostFF(512, 0xFF);
    AlmostFF[300] = 0xFE;
    enum class Outcome { AlreadyBack, Offered, NothingWritten };
    const struct {
        const char* Name;
        FakeRecord Record;
        std::vector<uint8_t> Drive;
        Outcome Then;
        const char* Pattern;  // named by the block when offered
    } Rows[] = {
        {"the kept bytes", UnfinishedTestWithPatterns(Start), Original, Outcome::AlreadyBack, ""},
        {"00h", UnfinishedTestWithPatterns(Start), std::vector<uint8_t>(512, 0x00), Outcome::Offered, "the 00h pattern"},
        {"FFh", UnfinishedTestWithPatterns(Start), std::vector<uint8_t>(512, 0xFF), Outcome::Offered, "the FFh pattern"},
        {"55h", UnfinishedTestWithPatterns(Start), std::vector<uint8_t>(512, 0x55), Outcome::Offered, "the 55h pattern"},
        {"AAh", UnfinishedTestWithPatterns(Start), std::vector<uint8_t>(512, 0xAA), Outcome::Offered, "the AAh pattern"},
        {"incrementing", UnfinishedTestWithPatterns(Start), Incrementing(), Outcome::Offered, "the incrementing pattern"},
        {"random", UnfinishedTestWithPatterns(Start), ItsRandom, Outcome::Offered, "the random pattern"},
        {"older format, 55h", UnfinishedTest(), std::vector<uint8_t>(512, 0x55), Outcome::Offered, "the 55h pattern"},
        {"older format, random bytes", UnfinishedTest(), ItsRandom, Outcome::NothingWritten, ""},
        {"another run's random bytes", UnfinishedTestWithPatterns(Start), OtherRandom, Outcome::NothingWritten, ""},
        {"random bytes forged from the sector", Forged, Sector(77), Outcome::NothingWritten, ""},
        {"something else", UnfinishedTestWithPatterns(Start), Sector(77), Outcome::NothingWritten, ""},
        {"one byte off the FFh pattern", UnfinishedTestWithPatterns(Start), AlmostFF, Outcome::NothingWritten, ""},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeSetFirstSector(Drive0, Row.Drive);
        FakeSetRecord(Drive0, Row.Record);
        // Y at the start; then Y to the question, or to the key prompt where none is asked.
        FakeKeys("YY Q");
        EXPECT_EQ(RunKeldron(), 0);
        EXPECT_EQ(FakeKeysLeft(), 0u);
        EXPECT_TRUE(FakeMessages().empty());
        EXPECT_EQ(CountRows(Question + "Y"), Row.Then == Outcome::Offered ? 1 : 0);
        switch (Row.Then) {
        case Outcome::AlreadyBack:
            EXPECT_TRUE(ShowsInOrder({"Hard drive 0 (BIOS drive 80h): a test that began 22/12/2026 23:59:58",
                                      "did not finish, but its first sector is already back; its kept copy is removed."}));
            EXPECT_EQ(Writes(), 0);
            EXPECT_FALSE(FakeHasRecord(Drive0));
            break;
        case Outcome::Offered:
            EXPECT_TRUE(ShowsInOrder({"did not finish, and its first sector still differs from the copy kept then.",
                                      std::string("It holds ") + Row.Pattern + " of that test.", Question + "Y", PutBack}));
            EXPECT_EQ(Writes(), 1);
            EXPECT_EQ(FakeFirstSector(Drive0), Original);
            EXPECT_FALSE(FakeHasRecord(Drive0));
            break;
        case Outcome::NothingWritten:
            EXPECT_TRUE(ShowsInOrder(NotThatTestsData)) << ::testing::PrintToString(Transcript());
            EXPECT_EQ(LineColour(NotThatTestsData[1]), -1);  // wiped by the menu; the colour is below
            EXPECT_EQ(Writes(), 0);
            EXPECT_EQ(FakeFirstSector(Drive0), Row.Drive);
            ASSERT_TRUE(FakeHasRecord(Drive0));
            EXPECT_EQ(FakeRecordOf(Drive0).Bytes, Original);
            EXPECT_TRUE(FakeRecordsAside().empty());
            break;
        }
        EXPECT_EQ(FakeHolds(Drive0), 0);
    }
}

// The block for a sector that is not the test's data is red where it warns, and waits for a key
// before anything else; a name with blanks or quotes is quoted for the shell in its command.
TEST_F(KeptCopyFlow, TheBlockForAnotherSectorWarnsInRedAndQuotesItsNames) {
    FakeSetFirstSector(Drive0, Sector(77));
    FakeSetRecord(Drive0, UnfinishedTestWithPatterns(5));
    FakeKeys("Y");  // the keys end at the key prompt, with the block on the screen
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    for (size_t Index = 0; Index < 4; Index++) EXPECT_EQ(LineColour(NotThatTestsData[Index]), 12) << Index;
    EXPECT_EQ(LineColour(NotThatTestsData[4]), 7);
    EXPECT_EQ(ScreenRow(CursorRow()), "Press a key to continue");
    EXPECT_EQ(Writes(), 0);
}

// ---- The record shown is the record acted on -----------------------------------------------------

namespace Changing {
FakeRecord Replacement;
bool Remove = false;
int HoldsAtTheAnswer = -1;
void Change() {
    HoldsAtTheAnswer = FakeHolds(Drive0);
    if (Remove) {
        const char* Ignored = "";
        SetKeptSectorAside(Drive0, Ignored);  // as another program would, without the lock
    } else {
        FakeSetRecord(Drive0, Replacement);
    }
}
}  // namespace Changing

TEST_F(KeptCopyFlow, ARecordThatChangesWhileTheQuestionWaitsIsLeftAlone) {
    FakeRecord Other = UnfinishedTestWithPatterns(9);
    Other.Bytes = Sector(3);
    const struct {
        const char* Name;
        const char* Answer;
        bool Remove;
        FakeRecord Replacement;
    } Rows[] = {
        {"Y, another record in its place", "Y", false, Other},
        {"N, another record in its place", "N", false, Other},
        {"Y, the same bytes in a new file", "Y", false, UnfinishedTestWithPatterns(7)},
        {"N, moved away", "N", true, FakeRecord{}},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeSetRecord(Drive0, UnfinishedTestWithPatterns(7));
        Changing::Replacement = Row.Replacement;
        Changing::Remove = Row.Remove;
        Changing::HoldsAtTheAnswer = -1;
        FakeBeforeKey(2, Changing::Change);  // key 2 answers the recovery question
        FakeKeys(std::string("Y") + Row.Answer + " Q");
        // The drive still holds the FFh pattern of that test at the end.
        EXPECT_EQ(RunKeldron(), 3);
        EXPECT_EQ(Changing::HoldsAtTheAnswer, 1) << "the drive is held while the question waits";
        EXPECT_TRUE(ShowsInOrder({Question + Row.Answer,
                                  "The kept copy of Hard drive 0 (BIOS drive 80h) changed after it was shown;",
                                  "nothing was done with it. It is in " + Kept0}));
        EXPECT_EQ(Writes(), 0);
        EXPECT_EQ(FakeFirstSector(Drive0), TestData);
        EXPECT_EQ(CountRows(PutBack), 0);
        EXPECT_EQ(FakeRecordsAside().size(), Row.Remove ? 1u : 0u);
        EXPECT_EQ(FakeHasRecord(Drive0), !Row.Remove);
        if (!Row.Remove) {
            EXPECT_EQ(FakeRecordOf(Drive0).Bytes, Row.Replacement.Bytes);
        }
        EXPECT_EQ(std::count(FakeEvents().begin(), FakeEvents().end(), "remove 80h"), 0);
        EXPECT_EQ(FakeMessages(), (std::vector<std::string>{LeftMessage, WhereMessage}));
        EXPECT_EQ(FakeHolds(Drive0), 0);
    }
}

TEST_F(KeptCopyFlow, TheDriveIsHeldFromTheLookToTheLastStepOfTheAnswer) {
    const struct {
        const char* Answer;
        std::vector<std::string> Events;
    } Rows[] = {
        {"Y", {"hold 80h", "write 80h", "remove 80h", "release 80h"}},
        {"N", {"hold 80h", "aside 80h", "release 80h"}},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Answer);
        SetUp();
        FakeSetRecord(Drive0, UnfinishedTestWithPatterns(7));
        Changing::HoldsAtTheAnswer = -1;
        Changing::Remove = false;
        Changing::Replacement = UnfinishedTestWithPatterns(7);
        FakeBeforeKey(2, [] { Changing::HoldsAtTheAnswer = FakeHolds(Drive0); });
        FakeKeys(std::string("Y") + Row.Answer + " Q");
        EXPECT_EQ(RunKeldron(), 0);
        EXPECT_EQ(Changing::HoldsAtTheAnswer, 1);
        EXPECT_EQ(FakeEvents(), Row.Events);
        // The first transfer, the look at the drive, comes after the hold.
        ASSERT_FALSE(FakeTransfers().empty());
        EXPECT_EQ(FakeTransfers()[0].AH, 0x02);
        EXPECT_EQ(FakeTransfers()[0].Status, 0);
    }
}

// A run whose write-back (14) fails keeps its mark; the next T offers the record back, and Y's
// write (16) fails too: the two lines about the test data come once, not twice in a row.
TEST_F(KeptCopyFlow, AFailedWriteBackOfTheRecoverySaysWhatIsLeftOnce) {
    FakeSetFirstSector(Drive0, Original);
    FakeFailTransfer(14, 0x20);
    FakeFailTransfer(16, 0x20);
    FakeKeys("YT" + std::string(7, ' ') + "  " + "TY " + "Q");
    EXPECT_EQ(RunKeldron(), 0);  // the way out puts it back
    EXPECT_EQ(FakeKeysLeft(), 0u);
    std::vector<std::string> Rows = Transcript();
    auto Answer = std::find(Rows.begin(), Rows.end(), Question + "Y");
    ASSERT_NE(Answer, Rows.end());
    const std::vector<std::string> After = {"First sector NOT written back: BIOS error code = 20h", "", Left,
                                            "Its kept copy is in " + Kept0, ""};
    ASSERT_GE(Rows.end() - Answer, 6);
    EXPECT_EQ(std::vector<std::string>(Answer + 1, Answer + 6), After);
    EXPECT_EQ(std::count(Answer, Rows.end(), Left), 1);
    EXPECT_EQ(CountRows("TEST #1 - Test read of first sector"), 1) << "the second T is refused";
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
}

// ---- The ends of the program with test data left -------------------------------------------------

TEST_F(KeptCopyFlow, EveryEndWithTestDataLeftSaysWhereAndEndsWithThree) {
    // A recovery whose write-back fails (transfer 2) leaves the drive with the FFh pattern of
    // that test; then the program ends in each of its ways.
    const struct {
        const char* Name;
        std::string Keys;
        std::vector<std::string> Messages;
    } Rows[] = {
        {"Q", "YY Q", {LeftMessage, WhereMessage}},
        {"Esc", "YY \x1b", {LeftMessage, WhereMessage}},
        {"end of input", "YY ", {FakeEndOfInputLine, LeftMessage, WhereMessage}},
        {"end of input at the question", "Y", {FakeEndOfInputLine, LeftMessage, WhereMessage}},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeSetRecord(Drive0, UnfinishedTestWithPatterns(7));
        FakeFailTransfer(2, 0x03);
        FakeKeys(Row.Keys);
        EXPECT_EQ(RunKeldron(), 3);
        EXPECT_EQ(FakeMessages(), Row.Messages);
        // The screen's last word says the same.
        std::vector<std::string> Rows = Transcript();
        ASSERT_GE(Rows.size(), 2u);
        auto Last = std::find(Rows.rbegin(), Rows.rend(), Left);
        ASSERT_NE(Last, Rows.rend());
        EXPECT_EQ(*(Last - 1), "Its kept copy is in " + Kept0);
        EXPECT_TRUE(FakeHasRecord(Drive0));
        EXPECT_EQ(FakeFirstSector(Drive0), TestData);
    }
}

TEST_F(KeptCopyFlow, ARunTimeErrorKeepsItsCodeAndEndsWithTheFacts) {
    // Under /FILE: at the pause after TEST #2 (key 5) the drive starts refusing writes and the
    // report's disk is full. The run's failure report reaches the report file, whose write ends
    // the program; the way out cannot write the sector back: the run-time error's code, its line,
    // then the two facts last.
    FakeSetFirstSector(Drive0, Original);
    FakeBeforeKey(5, [] {
        FakeFailWritesTo(Drive0, 0x20);
        FakeFileFault Full;
        Full.FailWriteAfterBytes = static_cast<long>(FakeFileBytes("KELDRON.TXT").size());
        FakeSetFileFault("KELDRON.TXT", Full);
    });
    FakeKeys(" YT" + std::string(10, ' ') + "Q");
    int Code = RunKeldron("/FILE");
    ASSERT_EQ(Code, 101);
    std::vector<std::string> Messages = FakeMessages();
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages[0].rfind("keldron: run-time error 101 (DOS: disk full) at writing KELDRON.TXT", 0), 0u)
        << ::testing::PrintToString(Messages);
    EXPECT_NE(FakeFirstSector(Drive0), Original);
    EXPECT_EQ(Messages, (std::vector<std::string>{"keldron: run-time error 101 (DOS: disk full) at writing KELDRON.TXT (" +
                                                       FakeCurrentDirectory + "/KELDRON.TXT: " + FakeFailureReason + " 101)",
                                                   LeftMessage, WhereMessage}));
    EXPECT_EQ(Transcript().back(), "Runtime error 101 at writing KELDRON.TXT.");
}

TEST_F(KeptCopyFlow, NAtTheStartSaysWhatAKilledRunLeft) {
    const struct {
        const char* Name;
        bool Record;
        std::vector<uint8_t> Drive;
        bool HeldElsewhere;
        int Code;
        std::vector<std::string> Messages;
    } Rows[] = {
        {"a killed run's FFh pattern", true, TestData, false, 3,
         {LeftMessage, WhereMessage, "keldron: start keldron again and answer Y: the kept copy is offered back then."}},
        {"the sector back already", true, Original, false, 0, {}},
        {"another sector", true, Sector(77), false, 0, {}},
        {"a drive another program holds", true, TestData, true, 0, {}},
        {"no record", false, TestData, false, 0, {}},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeSetFirstSector(Drive0, Row.Drive);
        if (Row.Record) FakeSetRecord(Drive0, UnfinishedTestWithPatterns(7));
        FakeHoldElsewhere(Drive0, Row.HeldElsewhere);
        FakeKeys("N");
        EXPECT_EQ(RunKeldron(), Row.Code);
        EXPECT_EQ(FakeMessages(), Row.Messages);
        // The screen ends at the question, as ever; nothing is written, moved or removed.
        EXPECT_EQ(Transcript().back(), "Continue (Y/N)? N");
        EXPECT_EQ(Writes(), 0);
        EXPECT_EQ(FakeHasRecord(Drive0), Row.Record);
        EXPECT_EQ(FakeFirstSector(Drive0), Row.Drive);
    }
}

// The random bytes in the record are those that TEST #7 writes, drawn ahead from the same state:
// TEST #7 and a random fill after the run draw what they always drew.
TEST_F(KeptCopyFlow, TheRecordHoldsTheRandomBytesThatTestSevenWrites) {
    uint32_t State = 0;
    std::vector<uint8_t> FromZero = RandomDraws(State);
    EXPECT_EQ(std::vector<uint8_t>(FromZero.begin(), FromZero.begin() + 8), (std::vector<uint8_t>{0, 8, 219, 51, 69, 171, 81, 41}));
    FakeSetFirstSector(Drive0, Original);
    FakeSetClock(2024, 3, 7, 13, 45, 30, 50);  // RandomState 1E320D2Dh
    // Key 3 answers the pause after TEST #1, when the record is there.
    static FakeRecord Record;
    Record = FakeRecord{};
    FakeBeforeKey(3, [] { Record = FakeRecordOf(Drive0); });
    FakeKeys("YT" + std::string(8, ' ') + "AR M" + "Q");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(CountRows("Writing back first sector ..... Done"), 1);
    uint32_t Start = 0x1E320D2D;
    const std::vector<uint8_t> TestSeven = RandomDraws(Start);
    const std::vector<uint8_t> Fill = RandomDraws(Start);
    const std::vector<FakeTransfer>& Done = FakeTransfers();
    ASSERT_GE(Done.size(), 12u);
    EXPECT_EQ(Done[11].AH, 0x03);
    EXPECT_EQ(Done[11].Data, TestSeven) << "TEST #7 writes what it always wrote";
    EXPECT_EQ(Record.Bytes, Original);
    EXPECT_TRUE(Record.HasPatterns);
    EXPECT_EQ(Record.RandomStart, 0x1E320D2Du);
    EXPECT_EQ(Record.Random, TestSeven);
    // The random fill of the advanced menu goes on with the next 512 draws.
    bool Filled = false;
    for (size_t Index = 12; Index < Done.size(); Index++)
        if (Done[Index].AH == 0x03 && Done[Index].Data == Fill) Filled = true;
    EXPECT_TRUE(Filled);
}

}  // namespace
