// Keys typed ahead of a prompt: where the key would write the first sector at once (every pass of
// the advanced menu, the question that writes a kept copy back) a bounce or a double press must not
// choose; everywhere else, and whenever the keys are piped, every key counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "screens.h"

namespace {

using namespace screens;

const std::vector<uint8_t> Original = [] {
    std::vector<uint8_t> Bytes(512);
    for (int Index = 0; Index < 512; Index++) Bytes[Index] = static_cast<uint8_t>(Index * 3 + 1);
    return Bytes;
}();
const std::vector<uint8_t> TestData(512, 0xFF);  // the FFh pattern of an unfinished test
const std::string Question = "Write the kept copy back (Y/N)? ";

int Writes() {
    int Count = 0;
    for (const FakeTransfer& Transfer : FakeTransfers()) Count += Transfer.AH == 0x03;
    return Count;
}

struct TypeAheadCase {
    const char* Name;
    bool Terminal;                 // the keys come from a terminal, else from a pipe
    bool UnfinishedTest;           // drive 80h holds an earlier test's FFh pattern and its record
    // Typed one by one as the program waits; "+" first: typed at once with the key before; "@N"
    // first: typed once the drives have served N transfers (during a run).
    std::vector<std::string> Keys;
    int Writes;                    // sector writes served; -1: not counted
    std::vector<uint8_t> Sector0, Sector1;  // the first sectors at the end
    size_t Dropped;
    std::vector<std::string> DropRows;      // the cursor's row at each drop: the prompt stands there
};

void PrintTo(const TypeAheadCase& Case, std::ostream* Out) { *Out << Case.Name; }

const std::string MenuAt = PromptRow(AdvancedMenuPrompt);
const std::string QuestionAt = PromptRow(Question);

const TypeAheadCase Cases[] = {
    // A in the main menu, and the bounce of it: the advanced menu drops the second A, so the
    // sector keeps its partition table; the space after it is the menu's first key (a bell), M
    // and Q leave.
    {"DoublePressOfA", true, false, {"y", "a", "+a", " ", "m", "q"}, 0, Original, std::vector<uint8_t>(512, 0),
     1, {MenuAt}},
    // Piped, the same keys are a script: the second A fills AAh, the space answers its key prompt.
    {"DoublePressOfAPiped", false, false, {"y", "a", "+a", " ", "m", "q"}, 1, std::vector<uint8_t>(512, 0xAA),
     std::vector<uint8_t>(512, 0), 0, {MenuAt, MenuAt}},
    // Every pass drops: D redraws the menu at once, and a 5 typed on top of it never fills drive 81h.
    {"KeyTypedOnTopOfD", true, false, {"y", "a", "d", "+5", "m", "q"}, 0, Original, std::vector<uint8_t>(512, 0),
     1, {MenuAt, MenuAt}},
    {"KeyTypedOnTopOfDPiped", false, false, {"y", "a", "d", "+5", " ", "m", "q"}, 1, Original,
     std::vector<uint8_t>(512, 0x55), 0, {MenuAt, MenuAt, MenuAt}},
    // The main menu keeps type-ahead: D twice at once is two toggles, then the advanced menu's own
    // keys as they come.
    {"MainMenuKeepsTypeAhead", true, false, {"y", "d", "+d", "a", "m", "q"}, 0, Original, std::vector<uint8_t>(512, 0),
     0, {MenuAt}},
    // The Y of "Continue (Y/N)? " pressed twice does not answer the question that writes the kept
    // copy back: the N typed after the question showed does, and the record goes aside.
    {"DoubleYAtTheStart", true, true, {"y", "+y", "n", " ", "q"}, 0, TestData, std::vector<uint8_t>(512, 0), 1, {QuestionAt}},
    {"DoubleYAtTheStartPiped", false, true, {"y", "+y", " ", "q"}, 1, Original, std::vector<uint8_t>(512, 0), 0, {QuestionAt}},
    // Loop mode stops at the first key typed during it; the Q typed after it is the main menu's
    // choice, and the program ends.
    {"KeysTypedDuringLoopMode", true, false, {"y", "l", "t", "@20 ", "@20q"}, -1, Original, std::vector<uint8_t>(512, 0), 0, {}},
};

class TypeAhead : public ::testing::TestWithParam<TypeAheadCase> {
protected:
    void SetUp() override {
        FakeReset();
        FakeSetFirstSector(0x80, Original);
        const TypeAheadCase& Case = GetParam();
        FakeSetKeyboardIsTerminal(Case.Terminal);
        if (Case.UnfinishedTest) {
            FakeSetFirstSector(0x80, TestData);
            FakeRecord Record;
            Record.Bytes = Original;
            Record.Began = "22/12/2026 23:59:58";
            FakeSetRecord(0x80, Record);
        }
        for (const std::string& Key : Case.Keys) {
            if (Key[0] == '+')
                FakeKeysTypedAhead(Key.substr(1));
            else if (Key[0] == '@')
                FakeKeyAfterTransfers(std::stoi(Key.substr(1)), static_cast<uint8_t>(Key.back()));
            else
                FakeKeys(Key);
        }
    }
};

TEST_P(TypeAhead, ChoosesOnlyWithKeysTypedAfterThePromptShowed) {
    const TypeAheadCase& Case = GetParam();
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(FakeKeysLeft(), 0u);
    if (Case.Writes >= 0) {
        EXPECT_EQ(Writes(), Case.Writes);
    }
    EXPECT_EQ(FakeFirstSector(0x80), Case.Sector0);
    EXPECT_EQ(FakeFirstSector(0x81), Case.Sector1);
    EXPECT_EQ(FakeDroppedKeys(), Case.Dropped);
    // Each drop came with its prompt on the screen, and nowhere else.
    EXPECT_EQ(FakeDropRows(), Case.DropRows);
}

INSTANTIATE_TEST_SUITE_P(Prompts, TypeAhead, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
