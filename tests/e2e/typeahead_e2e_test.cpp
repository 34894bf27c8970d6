// Keys typed ahead of the advanced menu through the real program: in a terminal the keys that came
// before the menu's prompt was written are dropped, so a double press of A in the main menu never
// fills the first sector; piped keys are a script and every one of them counts.
#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace e2e;
using namespace screens;

namespace {

struct TypeAheadFixture : ImageFixture {
    Bytes Sector() const {
        Bytes All = ReadFileBytes(Image);
        return Bytes(All.begin(), All.begin() + 512);
    }
};

struct TypedCase {
    const char* Name;
    std::string AtMainMenu;  // sent in one write at the main menu's prompt
    std::string InMenu;      // then, when not empty, sent in one write at the advanced menu's prompt
};

// The second key of each reaches the program with the first: A opens the advanced menu, and what
// came with it would fill the sector at once (A: AAh, 5: 55h, Z: 00h); D redraws the menu at once,
// and a key typed on top of it is dropped by the next pass as well.
const TypedCase TypedCases[] = {
    {"DoublePressOfA", "aa", ""},
    {"AThenFive", "a5", ""},
    {"AThenDAndZ", "adz", ""},
    {"DThenZInTheMenu", "a", "dz"},
};

TEST_F(TypeAheadFixture, KeysTypedBeforeTheAdvancedMenuShowedAreDropped) {
    for (const TypedCase& Case : TypedCases) {
        SCOPED_TRACE(Case.Name);
        Terminal Term;
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image, Image)) << Term.Screen();
        int Menus = Term.OutputCount(AdvancedMenuPrompt);
        int Mains = Term.OutputCount(MainMenuPrompt);
        Term.Send(Case.AtMainMenu);
        ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, Menus + 1)) << Term.Screen();
        if (!Case.InMenu.empty()) {
            Term.Send(Case.InMenu);
            ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, Menus + 2)) << Term.Screen();
            EXPECT_NE(Term.FindRow(HardDrive1), 0) << Term.Screen();
        }
        // M is the first key the menu takes: had the typed-ahead key started a fill, M would only
        // answer its key prompt and the main menu would not come back.
        Term.Send("m");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Mains + 1)) << Term.Screen();
        EXPECT_EQ(Term.OutputCount(KeyPrompt), 0) << Term.Screen();
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
        ExpectImageUnchanged(Case.Name);
    }
}

// The same keys piped in: nothing is dropped, the fill runs and the blank answers its key prompt.
TEST_F(TypeAheadFixture, PipedKeysAreAllTaken) {
    struct PipedCase {
        const char* Keys;
        uint8_t Fill;
    };
    for (const PipedCase& Case : {PipedCase{"yaa mq", 0xAA}, PipedCase{"ya5 mq", 0x55}}) {
        SCOPED_TRACE(Case.Keys);
        WriteFileBytes(Image, Original);
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, Case.Keys);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
        EXPECT_EQ(Sector(), Bytes(512, Case.Fill));
    }
}

}  // namespace
