// What stands behind the target drive, on every screen that acts on it: the start-up screen, both
// menus, after D; and the command line's questions answered before the screen starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "screens.h"

namespace {

using namespace screens;

const std::string LongImage = "{/srv/images/" + std::string(60, 'x') + "/disk.img} (1.0 MiB, image file)";

struct DescriptionCase {
    const char* Name;
    std::string Description;  // as the platform gives it, its paths in braces; empty: drive 80h not wired
    std::string StartupRow;   // row 10 of the start-up screen
    std::string MenuRow;      // row 4 of the main menu, row 3 of the advanced menu
};

// A row ends in column 79 at most: a character in column 80 would wrap it. Only the paths are
// shortened to get there, in their middle, each to its share of what the other words leave; the
// size, the kind, the sector size and "read-only" stay whole.
const DescriptionCase DescriptionCases[] = {
    {"Image", "{/tmp/keldron/hd0.img} (1.0 MiB, image file)", "               /tmp/keldron/hd0.img (1.0 MiB, image file)",
     "         Wired to: /tmp/keldron/hd0.img (1.0 MiB, image file)"},
    {"ReadOnlyImage", "{/tmp/keldron/ro.img} (3.0 MiB, image file, read-only)",
     "               /tmp/keldron/ro.img (3.0 MiB, image file, read-only)",
     "         Wired to: /tmp/keldron/ro.img (3.0 MiB, image file, read-only)"},
    {"LoopDevice", "{/dev/loop7} (64.0 MiB, loop device of {/tmp/keldron/disk.img})",
     "               /dev/loop7 (64.0 MiB, loop device of /tmp/keldron/disk.img)",
     "         Wired to: /dev/loop7 (64.0 MiB, loop device of /tmp/keldron/disk.img)"},
    {"LoopPartition", "{/dev/loop7p1} (20.0 MiB, partition 1 of {/dev/loop7})",
     "               /dev/loop7p1 (20.0 MiB, partition 1 of /dev/loop7)",
     "         Wired to: /dev/loop7p1 (20.0 MiB, partition 1 of /dev/loop7)"},
    {"NotWired", "", "               not wired (set KELDRON_HD0)", "         Wired to: not wired (set KELDRON_HD0)"},
    {"TooLongForItsRow", LongImage, "               /srv/images/xxxxxxx...xxxxxxxxxxx/disk.img (1.0 MiB, image file)",
     "         Wired to: /srv/images/xxxxx...xxxxxxxxx/disk.img (1.0 MiB, image file)"},
    // The size, the kind and "read-only" stay, however long the path.
    {"LongReadOnlyImage", "{/home/tech/disks/archive/2026/customer-0042/plain.img} (8.0 MiB, image file, read-only)",
     "               /home/tech/dis...0042/plain.img (8.0 MiB, image file, read-only)",
     "         Wired to: /home/tech/d...42/plain.img (8.0 MiB, image file, read-only)"},
    // The loop device's file is a path too: it gives way, "loop device of" does not; the wired
    // path, short enough for its share, stays whole.
    {"LongLoopBackingFile", "{/dev/loop7} (8.0 MiB, loop device of {/home/tech/disks/plain.img}, read-only)",
     "               /dev/loop7 (8.0 MiB, loop device of /home/...ain.img, read-only)",
     "         Wired to: /dev/loop7 (8.0 MiB, loop device of /hom...n.img, read-only)"},
    // A device of 4096-byte sectors says so; with two paths and little room, both give way.
    {"FourKibibyteSectors", "{/dev/loop7} (64.0 MiB, loop device of {/tmp/keldron/disk.img}, 4096-byte sectors)",
     "               /d...op7 (64.0 MiB, loop device of /t...img, 4096-byte sectors)",
     "         Wired to: /...p7 (64.0 MiB, loop device of /...mg, 4096-byte sectors)"},
    {"FourKibibyteSectorsShortPath", "{/dev/sdb} (3.6 TiB, disk, 4096-byte sectors, read-only)",
     "               /dev/sdb (3.6 TiB, disk, 4096-byte sectors, read-only)",
     "         Wired to: /dev/sdb (3.6 TiB, disk, 4096-byte sectors, read-only)"},
};

class WiredDescription : public ::testing::TestWithParam<DescriptionCase> {
protected:
    // An empty description takes the drive away instead of describing it as "", so the "not wired"
    // wording has to come from the program itself.
    void SetUp() override {
        FakeReset();
        const DescriptionCase& Case = GetParam();
        if (Case.Description.empty())
            FakeSetDrive(0x80, false);
        else
            FakeSetDriveDescription(0x80, Case.Description);
    }
    // The screen's rows First..Last as they stand.
    static std::vector<std::string> Rows(int First, int Last) {
        std::vector<std::string> Shown;
        for (int Row = First; Row <= Last; Row++) Shown.push_back(ScreenRow(Row));
        return Shown;
    }
    // Checks one row in two parts: columns 1 to Label must be light gray (7), the rest up to the
    // last character must be Colour. The width comes from the row as shown, so an empty row would
    // check nothing behind the label; callers compare the row's text as well.
    static void ExpectColours(int Row, int Label, uint8_t Colour) {
        int Width = static_cast<int>(ScreenRow(Row).size());
        for (int Column = 1; Column <= Label; Column++) EXPECT_EQ(ScreenColour(Row, Column), 7) << Row << "," << Column;
        for (int Column = Label + 1; Column <= Width; Column++) EXPECT_EQ(ScreenColour(Row, Column), Colour) << Row << "," << Column;
    }
};

TEST_P(WiredDescription, StandsUnderTheTargetDriveOnTheStartupScreen) {
    const DescriptionCase& Case = GetParam();
    FakeKeys("n");
    EXPECT_EQ(RunKeldron(), 0);
    std::string Shown = Case.StartupRow.substr(15);
    EXPECT_LE(Case.StartupRow.size(), 79u);
    EXPECT_EQ(Transcript(), Join({Banner(Shown), Warning, {PromptRow(QuestionPrompt, "N")}}));
    EXPECT_EQ(ScreenRow(10), Case.StartupRow);
    ExpectColours(10, 15, 7);
    // Every other row where it was: the question on row 17.
    EXPECT_EQ(ScreenRow(11), "");
    EXPECT_EQ(ScreenRow(12), WarningHead);
    EXPECT_EQ(ScreenRow(17), PromptRow(QuestionPrompt, "N"));
}

TEST_P(WiredDescription, UnderFileTheQuestionStaysOnRow21) {
    const DescriptionCase& Case = GetParam();
    // The blank answers the key wait after the report announcement, the n answers the question.
    FakeKeys(" n");
    EXPECT_EQ(RunKeldron("/FILE"), 0);
    EXPECT_EQ(Transcript(), Join({Banner(Case.StartupRow.substr(15)), ReportAnnouncement, Warning, {PromptRow(QuestionPrompt, "N")}}));
    // 11 banner rows, 4 announcement rows and 5 warning rows put the question on row 21. The key
    // prompt of the announcement takes no row of its own, since the warning is written over it.
    EXPECT_EQ(ScreenRow(21), PromptRow(QuestionPrompt, "N"));
    // The report's header names the drive as before, and nothing of its wiring.
    std::vector<uint8_t> Report = FakeFileBytes("KELDRON.TXT");
    EXPECT_EQ(std::string(Report.begin(), Report.end()), AsReportFile(ReportFileHeader("07/03/2024 09:05:03")));
}

TEST_P(WiredDescription, StandsOnRowFourOfTheMainMenuInYellow) {
    const DescriptionCase& Case = GetParam();
    FakeKeys("y");
    // No key is left once the menu waits, so the run ends with the fake's end-of-input code and
    // the menu stays on the screen to be inspected.
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    EXPECT_EQ(Rows(1, 16), Join({MainMenu(HardDrive0, "off", Case.MenuRow.substr(19)), {PromptRow(MainMenuPrompt)}}));
    EXPECT_EQ(ScreenRow(4), Case.MenuRow);
    // Yellow is colour 14; the 19 characters of the label stay light gray.
    ExpectColours(4, 19, 14);
    EXPECT_EQ(ScreenRow(5), "");
}

TEST_P(WiredDescription, StandsOnRowThreeOfTheAdvancedMenuInYellow) {
    const DescriptionCase& Case = GetParam();
    // y accepts the warning, a opens the advanced menu. That menu has no loop mode line, which is
    // why the description stands one row higher than in the main menu.
    FakeKeys("ya");
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    EXPECT_EQ(Rows(1, 22), Join({AdvancedMenu(HardDrive0, Case.MenuRow.substr(19)), {PromptRow(AdvancedMenuPrompt)}}));
    ExpectColours(3, 19, 14);
    EXPECT_EQ(CursorRow(), 22);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, WiredDescription, ::testing::ValuesIn(DescriptionCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class WiringFlow : public ::testing::Test {
protected:
    void SetUp() override {
        FakeReset();
        FakeSetDriveDescription(0x80, "{/dev/loop7} (64.0 MiB, loop device of {/tmp/keldron/disk.img})");
        FakeSetDrive(0x81, false);
    }
    // The description rows of every menu drawn, in order.
    static std::vector<std::string> WiredRows() {
        std::vector<std::string> Shown;
        for (const std::string& Row : Transcript())
            if (Row.rfind(WiredLine(""), 0) == 0) Shown.push_back(Row.substr(WiredLine("").size()));
        return Shown;
    }
};

TEST_F(WiringFlow, TheDescriptionFollowsTheTargetDriveAfterD) {
    // Main menu, D, D; advanced menu, D, D, M; Q.
    FakeKeys("yddaddmq");
    EXPECT_EQ(RunKeldron(), 0);
    const std::string Loop = "/dev/loop7 (64.0 MiB, loop device of /tmp/keldron/disk.img)";
    const std::string None = NotWired(1);
    // One entry for each menu drawn: y gives Loop, d None, d Loop in the main menu; a gives Loop,
    // d None, d Loop in the advanced menu; m gives Loop in the main menu again. q draws none.
    EXPECT_EQ(WiredRows(), (std::vector<std::string>{Loop, None, Loop, Loop, None, Loop, Loop}));
    // Changing the target or moving between menus must not read or write a sector.
    EXPECT_TRUE(FakeTransfers().empty());
}

TEST_F(WiringFlow, TheStartupScreenDescribesDrive80hEvenWhenOnlyDrive81hIsWired) {
    // Replaces what SetUp put behind 80h, then swaps which of the two drives is present.
    FakeSetDriveDescription(0x80, "");
    FakeSetDrive(0x80, false);
    FakeSetDrive(0x81, true);
    FakeKeys("n");
    EXPECT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ScreenRow(10), DescriptionRow(NotWired(0)));
}

// ---- Questions answered before the screen starts ----------------------------------------------

struct QuestionCase {
    const char* Line;
    bool Version;  // else the usage
};

class CommandLineQuestion : public ::testing::TestWithParam<QuestionCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(CommandLineQuestion, IsAnsweredOnStandardOutputWithoutAScreenOrADrive) {
    const QuestionCase& Case = GetParam();
    FakeKeys("y");
    EXPECT_EQ(RunKeldron(Case.Line), 0);
    const std::string& Out = FakeStandardOutput();
    if (Case.Version) {
        EXPECT_EQ(Out, std::string("keldron ") + KELDRON_VERSION + "\n");
    } else {
        EXPECT_EQ(Out.rfind("Usage: keldron [/FILE]\n", 0), 0u) << Out;
        for (const char* Needed : {"/FILE", "KELDRON_HD0", "KELDRON_HD1", "KELDRON_HD0=/dev/sdb keldron", "KELDRON_FORCE",
                                   "XDG_STATE_HOME", "NO_COLOR", "Exit status of the screens:", "  0 ", "  1 ", "  2 ", "  3 ", "128+N",
                                   "--test", "--json", "--passes N", "Exit status of --test:", "  4 "})
            EXPECT_NE(Out.find(Needed), std::string::npos) << Needed;
        EXPECT_EQ(Out.substr(Out.size() - 17), "\nSee keldron(1).\n");
    }
    EXPECT_EQ(Out.find('\x1b'), std::string::npos);
    EXPECT_EQ(Out.find('\r'), std::string::npos);
    // Nothing reached the screen, no drive was wired, no key was read, no file made.
    EXPECT_TRUE(Transcript().empty());
    EXPECT_EQ(ClearScreenCount(), 0);
    EXPECT_EQ(FakeStartDrivesCalls(), 0);
    EXPECT_EQ(FakeKeysLeft(), 1u);
    EXPECT_TRUE(FakeMessages().empty());
    EXPECT_TRUE(FakeFileNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Questions, CommandLineQuestion,
                         ::testing::Values(QuestionCase{"--help", false}, QuestionCase{"--HELP", false},
                                           QuestionCase{" --Help ", false}, QuestionCase{"--version", true},
                                           QuestionCase{"--VERSION", true}, QuestionCase{"--vErSiOn", true},
                                           QuestionCase{"-h", false}, QuestionCase{"-H", false}, QuestionCase{"-V", true},
                                           QuestionCase{"-v", true}));

TEST(VersionDefinition, IsTheProjectsThreePartVersion) {
    std::string Version = KELDRON_VERSION;
    // Two dots make three parts; the first two have to agree with the "version 1.5" that the
    // banner shows.
    EXPECT_EQ(std::count(Version.begin(), Version.end(), '.'), 2) << Version;
    EXPECT_EQ(Version.rfind("1.5", 0), 0u) << Version;  // the banner's version
}

struct UnknownCase {
    const char* Name;
    const char* Line;
    const char* ExistingPath;  // made to exist first, or nullptr
    std::string Message;       // "" when the error output gets nothing
    bool Help;                 // the switch help (else the refusal of two parameters)
};

class UnknownParameter : public ::testing::TestWithParam<UnknownCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(UnknownParameter, ShowsTheSwitchHelpAndSaysWhyOnTheErrorOutput) {
    const UnknownCase& Case = GetParam();
    if (Case.ExistingPath) FakeSetPathExists(Case.ExistingPath);
    FakeKeys("y");
    EXPECT_EQ(RunKeldron(Case.Line), 0);
    // SwitchHelp ends with an empty line that the transcript is not expected to hold, so five of
    // its six lines are compared. TooManySwitches ends in text and is compared whole.
    Lines Tail = Case.Help ? Lines(SwitchHelp.begin(), SwitchHelp.end() - 1) : TooManySwitches;
    EXPECT_EQ(Transcript(), Join({Banner(FakeDescriptionOf(0x80)), Tail}));
    // Stays empty for two parameters: that refusal is on the screen only.
    std::vector<std::string> Expected;
    if (!Case.Message.empty()) Expected.push_back(Case.Message);
    EXPECT_EQ(FakeMessages(), Expected);
    EXPECT_TRUE(FakeStandardOutput().empty());
    // Unlike --help, these runs show the banner, which describes drive 80h, and the drives are
    // started once. The program then ends without asking its question, so the y is left.
    EXPECT_EQ(FakeStartDrivesCalls(), 1);
    EXPECT_EQ(FakeKeysLeft(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, UnknownParameter,
    ::testing::Values(UnknownCase{"SlashF", "/F", nullptr, UnknownSwitchLine("/F"), true},
                      // A single dash is no long option: the DOS rules hold.
                      UnknownCase{"SingleDashFile", "-FILE", nullptr, UnknownSwitchLine("-FILE"), true},
                      UnknownCase{"SingleDashTest", "-test", nullptr, UnknownSwitchLine("-test"), true},
                      UnknownCase{"ADevice", "/dev/sdb", "/dev/sdb", WiredByVariablesLine("/dev/sdb"), true},
                      UnknownCase{"AnImage", "disk.img", "disk.img", WiredByVariablesLine("disk.img"), true},
                      UnknownCase{"AMissingDevice", "/dev/sdz", nullptr, UnknownSwitchLine("/dev/sdz"), true},
                      // Two parameters without a long option stay refused as before.
                      UnknownCase{"FileTwice", "/FILE /FILE", nullptr, "", false},
                      UnknownCase{"DashHAndFile", "-h /FILE", nullptr, "", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
