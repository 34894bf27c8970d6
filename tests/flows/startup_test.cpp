// Start-up through the fake PC: the banner, the command line, the report announcement, the warning
// and the question.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "screens.h"

namespace {

using namespace screens;

const std::string AnsweredN = PromptRow(QuestionPrompt, "N");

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
    EXPECT_EQ(Transcript(), Join({Banner(FakeDescriptionOf(0x80)), Warning, {AnsweredN}}));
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
    EXPECT_EQ(ScreenRow(9), BannerDriveLine(HardDrive0));
    for (int Column = 1; Column <= 44; Column++) EXPECT_EQ(ScreenColour(9, Column), 7) << Column;
    EXPECT_EQ(LineColour(Stars), 7);
    // The whole warning block is red, the blanks that end its first line included.
    ASSERT_EQ(ScreenRow(12), WarningHead);
    for (int Column = 1; Column <= WarningColumns; Column++) EXPECT_EQ(ScreenColour(12, Column), 12) << Column;
    EXPECT_EQ(LineColour(Warning[2]), 12);
    EXPECT_EQ(LineColour(Warning[3]), 12);
    EXPECT_EQ(LineColour(AnsweredN), 7);
    EXPECT_EQ(ScreenColour(17, 17), 7);  // the echoed answer
    EXPECT_EQ(CurrentColour(), 7);
}

TEST_F(StartupFlow, ReportAnnouncementThenWarningOverThePrompt) {
    FakeKeys(" n");
    EXPECT_EQ(RunKeldron("/FILE"), 0);
    EXPECT_EQ(Transcript(), Join({Banner(FakeDescriptionOf(0x80)), ReportAnnouncement, Warning, {AnsweredN}}));
    // The warning stands on the prompt's row and hides all of "Press a key to continue ".
    EXPECT_EQ(ScreenRow(16), WarningHead);
    EXPECT_EQ(ScreenColour(16, static_cast<int>(KeyPrompt.size())), 12);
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
    EXPECT_TRUE(Shows(AnsweredN));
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
            EXPECT_EQ(Transcript(), Join({Banner(FakeDescriptionOf(0x80)), ReportAnnouncement, Warning, {AnsweredN}}));
            EXPECT_TRUE(FakeFileExists("KELDRON.TXT"));
            break;
        case Outcome::Help:
        case Outcome::TooMany:
            // The help's last empty line is below the last row that shows something.
            EXPECT_EQ(Transcript(), Join({Banner(FakeDescriptionOf(0x80)), Case.Expected == Outcome::Help
                                                     ? Lines(SwitchHelp.begin(), SwitchHelp.end() - 1)
                                                     : TooManySwitches}));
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
        EXPECT_EQ(Transcript(), Join({Banner(FakeDescriptionOf(0x80)), Warning, {AnsweredN}})) << Line;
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
    auto First = std::find(Rows.begin(), Rows.end(), Warning[3]);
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
    EXPECT_EQ(Asked[4], TargetLine(HardDrive0));
    EXPECT_EQ(BellCount(), 1);
    EXPECT_EQ(ClearScreenCount(), 1);
    EXPECT_EQ(TranscriptSinceClear()[1], TargetLine(HardDrive0));
}

struct CreateFailureCase {
    const char* Name;
    bool ReadOnlyFile;    // KELDRON.TXT exists and may not be written
    FakeFileFault Fault;  // on KELDRON.TXT otherwise
    int ExitCode;
    const char* Place;  // as the run-time error report names it
    const char* Meaning;  // of the code in DOS, as the error output says it
};

class ReportCreationFailure : public ::testing::TestWithParam<CreateFailureCase> {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_P(ReportCreationFailure, EndsWithTheRuntimeErrorBeforeTheWarning) {
    const CreateFailureCase& Case = GetParam();
    if (Case.ReadOnlyFile) FakeSetFile("KELDRON.TXT", {'o', 'l', 'd'}, true);
    FakeSetFileFault("KELDRON.TXT", Case.Fault);
    FakeKeys(" y");
    EXPECT_EQ(RunKeldron("/FILE"), Case.ExitCode);
    std::vector<std::string> Rows = Transcript();
    ASSERT_GE(Rows.size(), 2u);
    EXPECT_EQ(Rows.back(), RuntimeError(Case.ExitCode, Case.Place));
    // The same for a log, with the code in words: 5 is no errno here.
    EXPECT_EQ(FakeMessages(), std::vector<std::string>{"keldron: run-time error " + std::to_string(Case.ExitCode) + " (DOS: " +
                                                       Case.Meaning + ") at " + Case.Place + " (" + FakeCurrentDirectory +
                                                       "/KELDRON.TXT: " + FakeFailureReason + " " +
                                                       std::to_string(Case.ExitCode) + ")"});
    // The announcement's prompt was blanked over 20 columns only; the rest of it goes before the
    // report, which stands below a clean row.
    EXPECT_EQ(Rows[Rows.size() - 2], "");
    EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(), [](const std::string& Row) { return Row.find("nue") != std::string::npos; }), 0);
    EXPECT_FALSE(Shows(WarningHead));
    EXPECT_EQ(FakeKeysLeft(), 1u);  // the question was never asked
    EXPECT_EQ(FakeOpenFileCount(), 0);
    if (Case.ReadOnlyFile) {
        EXPECT_EQ(FakeFileBytes("KELDRON.TXT"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ReportCreationFailure,
                         ::testing::Values(CreateFailureCase{"ReadOnly", true, {}, 5, "creating KELDRON.TXT", "access denied"},
                                           CreateFailureCase{"TooManyFiles", false, {.FailCreate = 1, .Code = 4}, 4, "creating KELDRON.TXT", "too many open files"},
                                           CreateFailureCase{"NoPath", false, {.FailCreate = 1, .Code = 3}, 3, "creating KELDRON.TXT", "path not found"},
                                           // the create succeeds, but the disk fills up within the header
                                           CreateFailureCase{"FullDiskInHeader", false, {.FailWriteAfterBytes = 100}, 101, "writing KELDRON.TXT", "disk full"},
                                           CreateFailureCase{"BadHandle", false, {.FailCreate = 1, .Code = 6}, 6, "creating KELDRON.TXT", "invalid handle"},
                                           CreateFailureCase{"AnUnknownCode", false, {.FailCreate = 1, .Code = 99}, 99, "creating KELDRON.TXT", "unknown error"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(StartupFlow, RunsAgainInTheSameProcessFromAFreshState) {
    FakeKeys("ydlq");
    ASSERT_EQ(RunKeldron(), 0);
    ASSERT_EQ(ScreenRow(2), TargetLine(HardDrive1));
    ASSERT_EQ(ScreenRow(3), LoopModeLine("on"));
    // The second run starts on drive 80h with loop mode off, whatever the first one left.
    FakeReset();
    FakeKeys("yq");
    ASSERT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ScreenRow(2), TargetLine(HardDrive0));
    EXPECT_EQ(ScreenRow(3), LoopModeLine("off"));
}

}  // namespace
