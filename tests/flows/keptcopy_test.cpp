// The kept first sector beyond a run: its record before the first pattern, the recovery of one
// that an earlier run left, the checked write-back that keeps it when the sector did not come
// back, the way out, and drives that another program holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "sector/keptcopy.h"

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
    Elsewhere.SameDrive = false;
    const struct {
        const char* Name;
        FakeRecord Record;
        bool HeldElsewhere;
        std::vector<std::string> Lines;
    } Rows[] = {
        {"damaged", Damaged, false,
         {"The kept copy of Hard drive 0 (BIOS drive 80h) is damaged; it stays in", Kept0}},
        {"made for another medium", Elsewhere, false,
         {"A kept copy of Hard drive 0 (BIOS drive 80h) from 22/12/2026 23:59:58", "was made for /srv/images/disk.img,",
          "not for what is wired now; it stays in /state/keldron/other-1.kept"}},
        {"held by another program", UnfinishedTest(), true,
         {"Hard drive 0 (BIOS drive 80h) is in use by another program:", "its kept copy is left alone in " + Kept0}},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        SetUp();
        FakeSetRecord(Drive0, Row.Record);
        FakeHoldElsewhere(Drive0, Row.HeldElsewhere);
        FakeKeys("Y Q");
        EXPECT_EQ(RunKeldron(), 0);
        std::vector<std::string> Rows = Transcript();
        EXPECT_NE(std::search(Rows.begin(), Rows.end(), Row.Lines.begin(), Row.Lines.end()), Rows.end());
        EXPECT_EQ(CountRows(Question), 0);
        EXPECT_EQ(Writes(), 0);
        EXPECT_EQ(FakeFirstSector(Drive0), TestData);
        // The record stays where it was: neither removed nor moved aside.
        EXPECT_EQ(FakeHasRecord(Drive0), Row.Record.SameDrive);
        EXPECT_TRUE(FakeRecordsAside().empty());
        EXPECT_EQ(std::count(FakeEvents().begin(), FakeEvents().end(), "remove 80h"), 0);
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

}  // namespace
