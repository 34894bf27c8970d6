// Start-up through the fake PC: the banner, the command line, the report announcement, the warning
// and the question.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

const std::string Stars = "*******************************************************";

const std::vector<std::string> BannerLines = {
    "",
    Stars,
    "*  KELDRON, version 1.5   (July 2024)                 *",
    "*  Does a read/write test of the first sector.        *",
    "*  The first sector is where the MBR is stored.       *",
    "",
    Stars,
    "",
    "TARGET DRIVE:  Hard drive 0 (BIOS drive 80h)",
    "",
    "",
};

const std::vector<std::string> WarningLines = {
    " W A R N I N G  -",
    "",
    " This program is for those who know what they are doing,",
    " or who are under the expert guidance of others.",
    "",
};

const std::vector<std::string> AnnouncementLines = {
    "Because you used the /FILE switch, I will copy the output of the",
    "{Test first sector on target drive} option to a file named:",
    "KELDRON.TXT",
    "",
};

const std::vector<std::string> HelpLines = {
    "",
    "Command line switches/options:",
    "",
    "/FILE    Screen output of the {Test first sector on target drive} option will",
    "         be copied to a file named KELDRON.TXT",
    "",
};

const std::vector<std::string> TooManyLines = {
    "",
    "More than 1 switch/parameter in the command line.",
    "Aborting ...",
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> Parts) {
    std::vector<std::string> All;
    for (const auto& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

bool Shows(const std::string& Line) {
    std::vector<std::string> Rows = Transcript();
    return std::find(Rows.begin(), Rows.end(), Line) != Rows.end();
}

class StartupFlow : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_F(StartupFlow, ScreenWithoutReportReadsLineByLine) {
    FakeKeys("n");
    EXPECT_EQ(RunKeldron(""), 0);
    EXPECT_EQ(Transcript(), Join({BannerLines, WarningLines, {"Continue (Y/N)? N"}}));
    // The answer ends its line and nothing follows: no shutdown blank under N.
    EXPECT_EQ(CursorRow(), 18);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_TRUE(FakeFileNames().empty());
    EXPECT_TRUE(FakeTransfers().empty());
    EXPECT_EQ(BellCount(), 0);
}

TEST_F(StartupFlow, ColoursOfTheStartupScreen) {
    FakeKeys("n");
    ASSERT_EQ(RunKeldron(""), 0);
    // The drive name is ordinary text here, unlike in the menu.
    EXPECT_EQ(ScreenRow(9), "TARGET DRIVE:  Hard drive 0 (BIOS drive 80h)");
    for (int Column = 1; Column <= 44; Column++) EXPECT_EQ(ScreenColour(9, Column), 7) << Column;
    EXPECT_EQ(LineColour(Stars), 7);
    // The whole warning block is red, the blanks that end its first line included.
    ASSERT_EQ(ScreenRow(12), " W A R N I N G  -");
    for (int Column = 1; Column <= 30; Column++) EXPECT_EQ(ScreenColour(12, Column), 12) << Column;
    EXPECT_EQ(LineColour(" This program is for those who know what they are doing,"), 12);
    EXPECT_EQ(LineColour(" or who are under the expert guidance of others."), 12);
    EXPECT_EQ(LineColour("Continue (Y/N)? N"), 7);
    EXPECT_EQ(ScreenColour(17, 17), 7);  // the echoed answer
    EXPECT_EQ(CurrentColour(), 7);
}

TEST_F(StartupFlow, ReportAnnouncementThenWarningOverThePrompt) {
    FakeKeys(" n");
    EXPECT_EQ(RunKeldron("/FILE"), 0);
    EXPECT_EQ(Transcript(), Join({BannerLines, AnnouncementLines, WarningLines, {"Continue (Y/N)? N"}}));
    // The warning stands on the prompt's row and hides all of "Press a key to continue ".
    EXPECT_EQ(ScreenRow(16), " W A R N I N G  -");
    EXPECT_EQ(ScreenColour(16, 24), 12);
    EXPECT_TRUE(FakeFileExists("KELDRON.TXT"));
    EXPECT_EQ(FakeOpenFileCount(), 0);
}

TEST_F(StartupFlow, AnnouncementTakesAKeyWithoutCharacterAsOneKeyPress) {
    // The scan code 4Eh is the code of "N": left behind, it would answer the question.
    FakeScanKey(0x4E);
    FakeKeys("n");
    EXPECT_EQ(RunKeldron("/FILE"), 0);
    EXPECT_EQ(BellCount(), 0);
    EXPECT_EQ(FakeKeysLeft(), 0u);
    EXPECT_TRUE(Shows("Continue (Y/N)? N"));
}

enum class Outcome { Report, Help, TooMany };

struct CommandLineCase {
    const char* Line;
    Outcome Expected;
};

class CommandLineFlow : public ::testing::TestWithParam<CommandLineCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(CommandLineFlow, DecidesHowTheProgramGoesOn) {
    const CommandLineCase& Case = GetParam();
    FakeKeys(" n");
    EXPECT_EQ(RunKeldron(Case.Line), 0);
    switch (Case.Expected) {
        case Outcome::Report:
            EXPECT_EQ(Transcript(), Join({BannerLines, AnnouncementLines, WarningLines, {"Continue (Y/N)? N"}}));
            EXPECT_TRUE(FakeFileExists("KELDRON.TXT"));
            break;
        case Outcome::Help:
        case Outcome::TooMany:
            // The help's last empty line is below the last row that shows something.
            EXPECT_EQ(Transcript(), Join({BannerLines, Case.Expected == Outcome::Help
                                                           ? std::vector<std::string>(HelpLines.begin(), HelpLines.end() - 1)
                                                           : TooManyLines}));
            EXPECT_FALSE(FakeFileExists("KELDRON.TXT"));
            EXPECT_EQ(FakeKeysLeft(), 2u);  // no key was read
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineFlow,
    ::testing::Values(CommandLineCase{"/FILE", Outcome::Report}, CommandLineCase{"/file", Outcome::Report},
                      CommandLineCase{"/File", Outcome::Report}, CommandLineCase{" /FILE ", Outcome::Report},
                      CommandLineCase{"\t/fIlE\x01", Outcome::Report}, CommandLineCase{"/F", Outcome::Help},
                      CommandLineCase{"FILE", Outcome::Help}, CommandLineCase{"-FILE", Outcome::Help},
                      CommandLineCase{"/FILE.TXT", Outcome::Help}, CommandLineCase{"/FILE\xC9", Outcome::Help},
                      CommandLineCase{"/FILE /FILE", Outcome::TooMany}, CommandLineCase{"/FILE X", Outcome::TooMany},
                      CommandLineCase{"a b c", Outcome::TooMany}));

TEST(CommandLineWithoutParameter, RunsWithoutReport) {
    for (const char* Line : {"", "   ", "\t \x1F"}) {
        FakeReset();
        FakeKeys("n");
        EXPECT_EQ(RunKeldron(Line), 0) << Line;
        EXPECT_EQ(Transcript(), Join({BannerLines, WarningLines, {"Continue (Y/N)? N"}})) << Line;
        EXPECT_TRUE(FakeFileNames().empty());
    }
}

struct AnswerCase {
    std::string Keys;   // the refused answers, then the accepted one
    bool ScanFirst;     // a key without a character comes before them
    std::vector<std::string> Prompts;
    int Bells;
    int ExitCode;
};

class QuestionFlow : public ::testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(QuestionFlow, RepeatsOnTheNextLineUntilYOrN) {
    const AnswerCase& Case = GetParam();
    if (Case.ScanFirst) FakeScanKey('Y');
    FakeKeys(Case.Keys);
    EXPECT_EQ(RunKeldron(), Case.ExitCode);
    std::vector<std::string> Rows = Transcript();
    auto First = std::find(Rows.begin(), Rows.end(), " or who are under the expert guidance of others.");
    ASSERT_NE(First, Rows.end());
    std::vector<std::string> Asked(First + 2, Rows.end());
    if (Asked.size() > Case.Prompts.size()) Asked.resize(Case.Prompts.size());
    EXPECT_EQ(Asked, Case.Prompts);
    EXPECT_EQ(BellCount(), Case.Bells);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuestionFlow,
    ::testing::Values(
        AnswerCase{"n", false, {"Continue (Y/N)? N"}, 0, 0},
        AnswerCase{"N", false, {"Continue (Y/N)? N"}, 0, 0},
        AnswerCase{"xn", false, {"Continue (Y/N)? X", "Continue (Y/N)? N"}, 1, 0},
        AnswerCase{"1 n", false, {"Continue (Y/N)? 1", "Continue (Y/N)?", "Continue (Y/N)? N"}, 2, 0},
        // A key without a character echoes the glyph of 0; its scan code 59h ("Y") answers nothing.
        AnswerCase{"n", true, {std::string("Continue (Y/N)? ") + '\0', "Continue (Y/N)? N"}, 1, 0},
        // y goes on to the main menu, which then waits for keys that never come.
        AnswerCase{"y", false, {}, 0, FakeEndOfInputExitCode}));

TEST_F(StartupFlow, YesLeadsToTheMenuAfterAnEmptyLine) {
    FakeKeys("xyq");
    EXPECT_EQ(RunKeldron(), 0);
    std::vector<std::string> Rows = Transcript();
    auto Asked = std::find(Rows.begin(), Rows.end(), "Continue (Y/N)? X");
    ASSERT_NE(Asked, Rows.end());
    ASSERT_GE(Rows.end() - Asked, 4);
    EXPECT_EQ(Asked[1], "Continue (Y/N)? Y");
    ASSERT_GE(Rows.end() - Asked, 5);
    EXPECT_EQ(Asked[2], "");  // the empty line before the menu
    EXPECT_EQ(Asked[3], "");  // the menu's first row
    EXPECT_EQ(Asked[4], "Target hard drive: Hard drive 0 (BIOS drive 80h)");
    EXPECT_EQ(BellCount(), 1);
    EXPECT_EQ(ClearScreenCount(), 1);
    EXPECT_EQ(TranscriptSinceClear()[1], "Target hard drive: Hard drive 0 (BIOS drive 80h)");
}

struct CreateFailureCase {
    const char* Name;
    bool ReadOnlyFile;  // KELDRON.TXT exists and may not be written
    uint16_t Code;      // the DOS code of a failing create otherwise
    int ExitCode;
    const char* Place;  // as the run-time error report names it
    long FullAfterBytes = -1;  // the create succeeds, but the disk fills up within the header
};

class ReportCreationFailure : public ::testing::TestWithParam<CreateFailureCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(ReportCreationFailure, EndsWithTheRuntimeErrorBeforeTheWarning) {
    const CreateFailureCase& Case = GetParam();
    if (Case.ReadOnlyFile) {
        FakeSetFile("KELDRON.TXT", {'o', 'l', 'd'}, true);
    } else if (Case.FullAfterBytes >= 0) {
        FakeFileFault Fault;
        Fault.FailWriteAfterBytes = Case.FullAfterBytes;
        FakeSetFileFault("KELDRON.TXT", Fault);
    } else {
        FakeFileFault Fault;
        Fault.FailCreate = 1;
        Fault.Code = Case.Code;
        FakeSetFileFault("KELDRON.TXT", Fault);
    }
    FakeKeys(" y");
    EXPECT_EQ(RunKeldron("/FILE"), Case.ExitCode);
    std::vector<std::string> Rows = Transcript();
    ASSERT_GE(Rows.size(), 2u);
    EXPECT_EQ(Rows.back(), "Runtime error " + std::to_string(Case.ExitCode) + " at " + Case.Place + ".");
    // The announcement's prompt was blanked over 20 columns only; the rest of it goes before the
    // report, which stands below a clean row.
    EXPECT_EQ(Rows[Rows.size() - 2], "");
    EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(), [](const std::string& Row) { return Row.find("nue") != std::string::npos; }), 0);
    EXPECT_FALSE(Shows(" W A R N I N G  -"));
    EXPECT_EQ(FakeKeysLeft(), 1u);  // the question was never asked
    EXPECT_EQ(FakeOpenFileCount(), 0);
    if (Case.ReadOnlyFile) {
        EXPECT_EQ(FakeFileBytes("KELDRON.TXT"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ReportCreationFailure,
                         ::testing::Values(CreateFailureCase{"ReadOnly", true, 0, 5, "creating KELDRON.TXT"},
                                           CreateFailureCase{"TooManyFiles", false, 4, 4, "creating KELDRON.TXT"},
                                           CreateFailureCase{"NoPath", false, 3, 3, "creating KELDRON.TXT"},
                                           CreateFailureCase{"FullDiskInHeader", false, 0, 101, "writing KELDRON.TXT", 100}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(StartupFlow, RunsAgainInTheSameProcessFromAFreshState) {
    FakeKeys("ydlq");
    ASSERT_EQ(RunKeldron(), 0);
    ASSERT_EQ(ScreenRow(2), "Target hard drive: Hard drive 1 (BIOS drive 81h)");
    ASSERT_EQ(ScreenRow(3), "        Loop mode: on");
    // The second run starts on drive 80h with loop mode off, whatever the first one left.
    FakeReset();
    FakeKeys("yq");
    ASSERT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ScreenRow(2), "Target hard drive: Hard drive 0 (BIOS drive 80h)");
    EXPECT_EQ(ScreenRow(3), "        Loop mode: off");
}

}  // namespace
