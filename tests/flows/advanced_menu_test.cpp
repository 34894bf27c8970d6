// The advanced menu through the whole program: its screen, its keys, the viewer and the debug dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advanced_flow.h"
#include "fake_platform.h"
#include "screens.h"
#include "shell/advancedmenu.h"

namespace {

using namespace advancedflow;
using namespace screens;

const std::string DriveZero = TargetLine(HardDrive0);
const std::string DriveOne = TargetLine(HardDrive1);
const std::string MenuWaiting = PromptRow(AdvancedMenuPrompt);

// A first sector with every kind of byte the character column treats differently.
std::vector<uint8_t> CharacterSector() {
    std::vector<uint8_t> Sector(512);
    for (int Index = 0; Index < 512; Index++) Sector[Index] = static_cast<uint8_t>(Index * 7 + 3);
    Sector[0] = 0x20;
    Sector[1] = 0x41;
    Sector[2] = 0x5A;
    Sector[3] = 0x7E;
    Sector[4] = 0x7F;
    Sector[5] = 0x1F;
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
    return Sector;
}

std::vector<std::string> EchoRows() {
    std::vector<std::string> Rows;
    for (const std::string& Row : Transcript())
        if (IsEchoRow(Row)) Rows.push_back(Row);
    return Rows;
}

// Drive 1 stays blank, so that a copy of drive 0 that reaches it shows.
class AdvancedMenuFlow : public AdvancedFlow {
protected:
    void Reset() override {
        FakeReset();
        FakeSetFirstSector(0x80, CharacterSector());
    }
};

// ---- The screen ---------------------------------------------------------------------------------

TEST_F(AdvancedMenuFlow, DrawsTheMenuLineForLineWithItsColours) {
    EXPECT_EQ(Run(""), FakeEndOfInputExitCode);
    const std::vector<std::string> Expected = Join({AdvancedMenu(HardDrive0, FakeDescriptionOf(0x80)), {MenuWaiting}});
    EXPECT_EQ(TranscriptSinceClear(), Expected);
    // Why the program ended is no part of the screen.
    EXPECT_EQ(FakeMessages(), std::vector<std::string>{"Keyboard input ended."});

    // Row 2: the label in light gray, the drive's name in yellow.
    EXPECT_EQ(ScreenColour(2, 1), 7);
    EXPECT_EQ(ScreenColour(2, 20), 14);
    EXPECT_EQ(ScreenColour(2, 48), 14);
    // Each option: the bracketed key in cyan, the description in light gray.
    for (int Row : {4, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 18, 20}) {
        SCOPED_TRACE(Row);
        for (int Column = 4; Column <= 6; Column++) EXPECT_EQ(ScreenColour(Row, Column), 3);
        EXPECT_EQ(ScreenColour(Row, 8), 7);
    }
    EXPECT_EQ(ScreenColour(22, 3), 7);
    EXPECT_EQ(BellCount(), 0);
}

// ---- The keys -----------------------------------------------------------------------------------

TEST_F(AdvancedMenuFlow, EchoesEachAcceptedKeyUpperCased) {
    // Exactly the keys of the table below, upper-case letters only: lower case is folded before the test.
    std::string Members;
    for (int Code = 0; Code < 256; Code++)
        if (AdvancedMenuKeys.Contains(static_cast<uint8_t>(Code))) Members += static_cast<char>(Code);
    EXPECT_EQ(Members, Esc + "*125ACDFGHIMRVWZ");
    struct Row {
        std::string Key;
        std::string Echo;
    };
    // The keys below start nothing that needs a further key before the menu, or the program, waits
    // again; the echo shows on the row of the prompt.
    const Row Rows[] = {
        {"c", "C"}, {"C", "C"}, {"w", "W"}, {"g", "G"}, {"h", "H"}, {"z", "Z"}, {"f", "F"}, {"5", "5"},
        {"a", "A"}, {"i", "I"}, {"r", "R"}, {"v", "V"}, {"*", "*"}, {"1", "1"}, {"2", "2"}, {"d", "D"},
        {"m", "M"}, {Esc, Esc},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE("key " + Row.Echo);
        FakeReset();
        Run(Row.Key);
        EXPECT_EQ(EchoRows(), std::vector<std::string>{PromptRow(AdvancedMenuPrompt, Row.Echo)});
        EXPECT_EQ(BellCount(), 0);
    }
}

TEST_F(AdvancedMenuFlow, RefusesEveryOtherKeyWithTheBellAlone) {
    struct Row {
        const char* Name;
        std::vector<uint8_t> Codes;
    };
    const Row Rows[] = {
        {"B", {'B'}},           {"Q", {'q'}},           {"3", {'3'}},           {"Enter", {13}},
        {"space", {' '}},       {"Backspace", {8}},     {"PgUp", {0, 0x49}},    {"Ins", {0, 0x52}},
        {"Right", {0, 0x4D}},   {"PgDn", {0, 0x51}},    {"F1", {0, 0x3B}},      {"Del", {0, 0x53}},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        FakeKeys("YA");
        for (uint8_t Code : Row.Codes) FakeKeys(std::string(1, static_cast<char>(Code)));
        EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
        EXPECT_EQ(BellCount(), 1);
        EXPECT_TRUE(EchoRows().empty());
        std::vector<std::string> Screen = TranscriptSinceClear();
        ASSERT_GE(Screen.size(), 2u);
        EXPECT_EQ(Screen.back(), MenuWaiting);
        EXPECT_EQ(Screen[1], DriveZero);
        EXPECT_TRUE(FakeTransfers().empty());
    }
}

TEST_F(AdvancedMenuFlow, ScanCodesThatEqualOptionLettersStartAndEndNothing) {
    // PgUp is "I", Ins is "R" and Right is "M" when taken one code at a time. F then fills the
    // sector, which only happens if the menu is still the advanced one.
    FakeKeys("YA");
    FakeScanKey(0x49);
    FakeScanKey(0x52);
    FakeScanKey(0x4D);
    FakeKeys("F " + Esc);
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(BellCount(), 3);
    EXPECT_EQ(EchoRows(), (std::vector<std::string>{PromptRow(AdvancedMenuPrompt, "F"), PromptRow(AdvancedMenuPrompt, Esc)}));
    EXPECT_EQ(FakeFirstSector(0x80), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(FakeTransfers().size(), 2u);
}

TEST_F(AdvancedMenuFlow, DSwitchesTheDriveAndRedrawsAtOnce) {
    EXPECT_EQ(Run("dD"), FakeEndOfInputExitCode);
    std::vector<std::string> Shown;
    for (const std::string& Row : Transcript())
        if (Row.rfind(TargetLine(""), 0) == 0 || Row == KeyPromptRow) Shown.push_back(Row);
    // The main menu, then three passes of the advanced menu; no key wait between them.
    EXPECT_EQ(Shown, (std::vector<std::string>{DriveZero, DriveZero, DriveOne, DriveZero}));
    EXPECT_TRUE(FakeTransfers().empty());
    EXPECT_EQ(FakeKeysLeft(), 0u);
}

TEST_F(AdvancedMenuFlow, MReturnsToTheMainMenuAndTheDriveAndCopySurvive) {
    // C on drive 0; D; M; back in; W writes drive 0's copy to drive 1.
    EXPECT_EQ(Run("C DMAW "), FakeEndOfInputExitCode);
    std::vector<std::string> Screen = TranscriptSinceClear();
    ASSERT_GE(Screen.size(), 2u);
    EXPECT_EQ(Screen[1], DriveOne);
    EXPECT_EQ(CountRows(PromptRow(MainMenuPrompt, "A")), 2);
    EXPECT_EQ(CountRows(CopyWrittenBack), 1);
    EXPECT_EQ(FakeFirstSector(0x81), CharacterSector());
}

TEST_F(AdvancedMenuFlow, EscEndsTheAdvancedMenuAndTheProgram) {
    FakeKeys("YA" + Esc + "Q");
    EXPECT_EQ(RunKeldron(), 0);
    // The main menu read nothing more: the Q is still waiting.
    EXPECT_EQ(FakeKeysLeft(), 1u);
    EXPECT_EQ(CountRows(PromptRow(AdvancedMenuPrompt, Esc)), 1);
    EXPECT_EQ(CountRows(PromptRow(MainMenuPrompt, "A")), 1);
    EXPECT_TRUE(FakeTransfers().empty());
}

// ---- The viewer -----------------------------------------------------------------------------------

TEST_F(AdvancedMenuFlow, ViewShowsTheFirstHalfThenWaits) {
    EXPECT_EQ(Run("v"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), ViewFirstHalf(CharacterSector()));
    ASSERT_EQ(FakeTransfers().size(), 1u);
    EXPECT_EQ(FakeTransfers()[0].AH, 0x02);
    EXPECT_EQ(FakeTransfers()[0].DL, 0x80);
}

TEST_F(AdvancedMenuFlow, ViewShowsTheSecondHalfWhereThePromptStood) {
    EXPECT_EQ(Run("V "), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), ViewWhole(CharacterSector()));
}

TEST_F(AdvancedMenuFlow, ViewWaitsExactlyTwiceThenTheMenuReturns) {
    EXPECT_EQ(Run("V  "), FakeEndOfInputExitCode);
    EXPECT_EQ(BellCount(), 0);
    EXPECT_EQ(CountRows(KeyPromptRow), 0);  // both prompts were cleared
    std::vector<std::string> Screen = TranscriptSinceClear();
    ASSERT_GE(Screen.size(), 2u);
    EXPECT_EQ(Screen.back(), MenuWaiting);
    EXPECT_EQ(CountRows(DumpRows(CharacterSector(), 32, 32)[0]), 1);
}

TEST_F(AdvancedMenuFlow, DumpLinesAreLaidOutByColumn) {
    std::vector<uint8_t> Sector(512, 0x20);
    for (int Index = 0; Index < 16; Index++) Sector[Index] = static_cast<uint8_t>(0xF0 + Index);
    Sector[15] = 'x';
    FakeSetFirstSector(0x80, Sector);
    Run("V");
    std::vector<std::string> Shown = AfterLastEcho();
    ASSERT_GE(Shown.size(), 18u);
    EXPECT_EQ(Shown[2], "0000:  F0 F1 F2 F3 F4 F5 F6 F7  F8 F9 FA FB FC FD FE 78   ...............x");
    EXPECT_EQ(Shown[2].size(), 74u);
    // A line of blanks keeps its 74 columns; the character column is blank too.
    EXPECT_EQ(Shown[3], "0010:  20 20 20 20 20 20 20 20  20 20 20 20 20 20 20 20");
    EXPECT_EQ(Shown[17].substr(0, 6), "00F0: ");
}

TEST_F(AdvancedMenuFlow, ViewAfterAFailedReadShowsOnlyTheBiosReport) {
    FakeFailTransfer(1, 0x10);
    EXPECT_EQ(Run("V "), FakeEndOfInputExitCode);
    int DumpRows = 0;
    for (const std::string& Row : Transcript()) DumpRows += Row.size() > 6 && Row[4] == ':' && Row[5] == ' ';
    EXPECT_EQ(DumpRows, 0);
    EXPECT_EQ(CountRows("Aborting ..."), 1);
    // The one key went to the report's wait; the menu is waiting again.
    std::vector<std::string> Screen = TranscriptSinceClear();
    ASSERT_GE(Screen.size(), 2u);
    EXPECT_EQ(Screen.back(), MenuWaiting);
    EXPECT_EQ(BellCount(), 0);
}

// ---- The debug dumps --------------------------------------------------------------------------------

TEST_F(AdvancedMenuFlow, DebugDumpTitlesThenWaitsBeforeTheDump) {
    EXPECT_EQ(Run("2"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), DebugTitleBlock(2));
    EXPECT_EQ(LineColour(DebugTitle(2)), 7);
}

TEST_F(AdvancedMenuFlow, DebugDumpsShowWhatTheLastOperationLeftWithoutReadingTheDrive) {
    std::vector<uint8_t> Incrementing(512);
    for (int Index = 0; Index < 512; Index++) Incrementing[Index] = static_cast<uint8_t>(Index);
    std::vector<uint8_t> OneOff(512, 0x00);
    OneOff[300] = 0x04;  // what the corrupted read-back of Z left in the work buffer

    struct Row {
        const char* Name;
        std::string Keys;     // up to and including the dump key and its title's key wait
        int CorruptRead;      // transfer whose read-back is corrupted, or 0
        std::vector<uint8_t> Shown;
    };
    const Row Rows[] = {
        {"1 after Z", "Z 1 ", 0, std::vector<uint8_t>(512, 0x00)},
        {"1 after a Z whose read-back was off", "Z 1 ", 2, OneOff},
        {"2 before any fill", "2 ", 0, std::vector<uint8_t>(512, 0x00)},
        {"2 after I", "I 2 ", 0, Incrementing},
        {"1 after V", "V  1 ", 0, CharacterSector()},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        if (Row.CorruptRead != 0) FakeCorruptRead(Row.CorruptRead, 300, 0x04);
        Run(Row.Keys + " ");  // the first half's key wait too
        EXPECT_EQ(AfterLastEcho(), DebugDump(Row.Keys[Row.Keys.size() - 2] - '0', Row.Shown));
        EXPECT_EQ(FakeTransfers().size(), Row.Keys[0] == '2' ? 0u : Row.Keys[0] == 'V' ? 1u : 2u);
    }
}

}  // namespace
