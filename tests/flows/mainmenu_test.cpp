// The main menu through the fake PC: its screen and colours, its keys, D and L, and the shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "screens.h"

namespace {

using namespace screens;

// The menu screen as it stands, down to the prompt row.
std::vector<std::string> ShownMenu() {
    std::vector<std::string> Rows;
    for (int Row = 1; Row <= 16; Row++) Rows.push_back(ScreenRow(Row));
    return Rows;
}

// The menu with its prompt row, waiting or with the key it took.
Lines MenuScreen(const std::string& Drive, const std::string& Loop, const std::string& Echo) {
    return Join({MainMenu(Drive, Loop, FakeDescriptionOf(Drive == HardDrive1 ? 0x81 : 0x80)), {PromptRow(MainMenuPrompt, Echo)}});
}

class MainMenuFlow : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_F(MainMenuFlow, ScreenLineByLineWithColours) {
    FakeKeys("y");  // the keys run out while the menu waits
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    // The end-of-input line has gone below the prompt; the menu above it is untouched.
    EXPECT_EQ(ShownMenu(), MenuScreen(HardDrive0, "off", ""));
    EXPECT_EQ(ClearScreenCount(), 1);
    for (int Column = 1; Column <= 19; Column++) EXPECT_EQ(ScreenColour(2, Column), 7) << Column;
    for (int Column = 20; Column <= 48; Column++) EXPECT_EQ(ScreenColour(2, Column), 14) << Column;
    for (int Column = 20; Column <= 22; Column++) EXPECT_EQ(ScreenColour(3, Column), 14) << Column;
    for (int Row : {6, 7, 9, 10, 12, 14}) {
        for (int Column = 4; Column <= 6; Column++) EXPECT_EQ(ScreenColour(Row, Column), 3) << Row << "," << Column;
        EXPECT_EQ(ScreenColour(Row, 7), 7) << Row;
        EXPECT_EQ(ScreenColour(Row, 12), 7) << Row;
    }
    EXPECT_EQ(ScreenColour(16, 3), 7);
}

TEST_F(MainMenuFlow, CursorWaitsAfterThePrompt) {
    // A refused key leaves the cursor where it was; the bell is all that happens.
    FakeKeys("yx");
    RunKeldron();
    EXPECT_EQ(BellCount(), 1);
    EXPECT_EQ(ScreenRow(16), PromptRow(MainMenuPrompt));
}

struct RefusedKey {
    const char* Name;
    std::string Codes;  // as ReadKeyCode gives them
};

class MainMenuRefusedKeys : public ::testing::TestWithParam<RefusedKey> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(MainMenuRefusedKeys, OnlyRingTheBell) {
    FakeKeys("y");
    FakeKeys(GetParam().Codes);
    FakeKeys("q");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(BellCount(), 1);
    EXPECT_EQ(ClearScreenCount(), 1);  // no action, no redraw
    EXPECT_EQ(TranscriptSinceClear()[15], PromptRow(MainMenuPrompt, "Q"));
    EXPECT_TRUE(FakeTransfers().empty());
    EXPECT_EQ(FakeKeysLeft(), 0u);
}

// Scan codes that equal the code of an accepted letter must still be refused: PgDn is 51h ("Q"),
// F10 44h ("D"), Home 47h, Right 4Dh, F6 40h, and 54h ("T"), 56h ("V"), 41h ("A"), 4Ch ("L").
INSTANTIATE_TEST_SUITE_P(
    Keys, MainMenuRefusedKeys,
    ::testing::Values(RefusedKey{"B", "B"}, RefusedKey{"x", "x"}, RefusedKey{"Digit", "1"},
                      RefusedKey{"Enter", "\r"}, RefusedKey{"Space", " "}, RefusedKey{"Backspace", "\b"},
                      RefusedKey{"M", "M"}, RefusedKey{"Star", "*"},
                      RefusedKey{"PgDn", std::string("\0\x51", 2)}, RefusedKey{"F10", std::string("\0\x44", 2)},
                      RefusedKey{"ScanT", std::string("\0\x54", 2)}, RefusedKey{"ScanV", std::string("\0\x56", 2)},
                      RefusedKey{"ScanA", std::string("\0\x41", 2)}, RefusedKey{"ScanL", std::string("\0\x4C", 2)},
                      RefusedKey{"ScanEsc", std::string("\0\x1B", 2)}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct AcceptedKey {
    const char* Name;
    std::string Keys;       // after the answer Y
    std::string Drive;      // on the last menu drawn
    std::string Loop;
    int Clears;             // menus drawn
};

class MainMenuAcceptedKeys : public ::testing::TestWithParam<AcceptedKey> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(MainMenuAcceptedKeys, ActAndRedrawAtOnce) {
    const AcceptedKey& Case = GetParam();
    FakeKeys("y" + Case.Keys + "q");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ClearScreenCount(), Case.Clears);
    EXPECT_EQ(BellCount(), 0);
    std::vector<std::string> Shown = TranscriptSinceClear();
    ASSERT_GE(Shown.size(), 16u);
    Shown.resize(16);
    EXPECT_EQ(Shown, MenuScreen(Case.Drive, Case.Loop, "Q"));
    // D and L ask for no key: every key went to the menu.
    EXPECT_EQ(FakeKeysLeft(), 0u);
    EXPECT_TRUE(FakeTransfers().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, MainMenuAcceptedKeys,
                         ::testing::Values(AcceptedKey{"D", "D", HardDrive1, "off", 2},
                                           AcceptedKey{"LowerD", "d", HardDrive1, "off", 2},
                                           AcceptedKey{"DTwice", "dD", HardDrive0, "off", 3},
                                           AcceptedKey{"L", "L", HardDrive0, "on", 2},
                                           AcceptedKey{"LowerL", "l", HardDrive0, "on", 2},
                                           AcceptedKey{"LTwice", "lL", HardDrive0, "off", 3},
                                           AcceptedKey{"DAndL", "dl", HardDrive1, "on", 3}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MainMenuFlow, AcceptedKeyIsEchoedUpperCase) {
    FakeKeys("ydq");
    ASSERT_EQ(RunKeldron(), 0);
    std::vector<std::string> All = Transcript();
    EXPECT_NE(std::find(All.begin(), All.end(), PromptRow(MainMenuPrompt, "D")), All.end());
}

struct QuitCase {
    const char* Name;
    std::string Key;
    std::string Echo;
};

class MainMenuQuit : public ::testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(MainMenuQuit, ShutsDownBelowTheEchoedKey) {
    FakeKeys("y" + GetParam().Key);
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ScreenRow(16), PromptRow(MainMenuPrompt, GetParam().Echo));
    EXPECT_EQ(ScreenColour(16, 35), 7);
    // The last row holds the single blank of the shutdown, the cursor stands below it.
    EXPECT_EQ(ScreenRow(17), "");
    EXPECT_EQ(CursorRow(), 18);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CurrentColour(), 7);
    EXPECT_EQ(ClearScreenCount(), 1);
    EXPECT_EQ(BellCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, MainMenuQuit,
                         ::testing::Values(QuitCase{"Q", "Q", "Q"}, QuitCase{"LowerQ", "q", "Q"},
                                           QuitCase{"Esc", "\x1B", "\x1B"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MainMenuFlow, LoopModeIsRefusedUnderTheReport) {
    // F10's scan code is that of "D": taken whole by the key prompt, it must not switch the drive.
    FakeKeys(" yl");
    FakeScanKey(0x44);
    FakeKeys("q");
    EXPECT_EQ(RunKeldron("/FILE"), 0);
    std::vector<std::string> All = Transcript();
    auto Echo = std::find(All.begin(), All.end(), PromptRow(MainMenuPrompt, "L"));
    ASSERT_NE(Echo, All.end());
    ASSERT_GE(All.end() - Echo, 4);
    EXPECT_EQ(Lines(Echo + 1, Echo + 4), LoopRefusal);
    // The prompt's row was blanked before the menu came back.
    EXPECT_EQ(std::count(All.begin(), All.end(), KeyPromptRow), 0);
    EXPECT_EQ(ClearScreenCount(), 2);
    std::vector<std::string> Shown = TranscriptSinceClear();
    Shown.resize(16);
    EXPECT_EQ(Shown, MenuScreen(HardDrive0, "off", "Q"));
}

TEST_F(MainMenuFlow, RefusalWaitsForAKey) {
    FakeKeys(" yl");
    EXPECT_EQ(RunKeldron("/FILE"), FakeEndOfInputExitCode);
    // The keys ran out at the prompt, which still stands with the cursor behind it.
    EXPECT_EQ(ScreenRow(CursorRow()), KeyPromptRow);
    EXPECT_EQ(CursorColumn(), 25);
    EXPECT_EQ(FakeMessages(), std::vector<std::string>{"Keyboard input ended."});
    EXPECT_EQ(ClearScreenCount(), 1);
}

// Enough blanks for every key wait of an operation; the ones left over are refused by the menu.
const std::string KeyPresses(40, ' ');

TEST_F(MainMenuFlow, ViewReadsTheTargetDriveAndComesBack) {
    std::vector<uint8_t> Sector(512, 0x5A);
    FakeSetFirstSector(0x81, Sector);
    FakeKeys("ydv" + KeyPresses + "q");
    EXPECT_EQ(RunKeldron(), 0);
    ASSERT_FALSE(FakeTransfers().empty());
    for (const FakeTransfer& Transfer : FakeTransfers()) {
        EXPECT_EQ(Transfer.AH, 0x02);
        EXPECT_EQ(Transfer.DL, 0x81);
    }
    EXPECT_EQ(FakeFirstSector(0x81), Sector);
    EXPECT_GE(ClearScreenCount(), 3);
    EXPECT_EQ(ScreenRow(16), PromptRow(MainMenuPrompt, "Q"));
}

TEST_F(MainMenuFlow, TestRunsOnTheTargetDriveAndPutsTheSectorBack) {
    std::vector<uint8_t> Sector(512);
    for (size_t Index = 0; Index < Sector.size(); Index++) Sector[Index] = static_cast<uint8_t>(Index * 7);
    FakeSetFirstSector(0x80, Sector);
    FakeKeys("yt" + KeyPresses + "q");
    EXPECT_EQ(RunKeldron(), 0);
    int Writes = 0;
    for (const FakeTransfer& Transfer : FakeTransfers()) {
        EXPECT_EQ(Transfer.DL, 0x80);
        EXPECT_EQ(Transfer.Status, 0);
        if (Transfer.AH == 0x03) Writes++;
    }
    EXPECT_GE(Writes, 2);
    EXPECT_EQ(FakeFirstSector(0x80), Sector);
    EXPECT_EQ(ScreenRow(16), PromptRow(MainMenuPrompt, "Q"));
}

struct AdvancedCase {
    const char* Name;
    std::string Keys;  // after the answer Y
    int Clears;
};

class MainMenuAdvanced : public ::testing::TestWithParam<AdvancedCase> {
protected:
    void SetUp() override { FakeReset(); }
};

// M brings the main menu back; Esc in the advanced menu ends the program as Q does here.
TEST_P(MainMenuAdvanced, LeavesTheAdvancedMenu) {
    FakeKeys("y" + GetParam().Keys);
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ClearScreenCount(), GetParam().Clears);
    EXPECT_EQ(FakeKeysLeft(), 0u);
    EXPECT_EQ(ScreenRow(CursorRow() - 1), "");
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_TRUE(FakeTransfers().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, MainMenuAdvanced,
                         ::testing::Values(AdvancedCase{"EscThere", "a\x1B", 2}, AdvancedCase{"MThenQ", "amq", 3},
                                           AdvancedCase{"MThenEsc", "Am\x1B", 3}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MainMenuFlow, LoopModeSurvivesTheDriveToggle) {
    FakeKeys("yldq");
    ASSERT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ScreenRow(3), LoopModeLine("on"));
    EXPECT_EQ(ScreenRow(2), TargetLine(HardDrive1));
}

}  // namespace
