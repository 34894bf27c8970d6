// The real program in a terminal: the start-up screen, the question, the main menu and its keys,
// the command line, the report file's header, and a session scripted through a pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "needs.h"
#include "harness.h"
#include "screens.h"

using namespace e2e;
using namespace screens;

namespace {

struct StartupFixture : ImageFixture {};

std::string AsText(const std::vector<std::string>& Rows) {
    std::string Out;
    for (const auto& Row : Rows) Out += Row + "\n";
    return Out;
}

}  // namespace

TEST_F(StartupFixture, StartupScreenShowsBannerDriveAndRedWarningAndNEndsWithZero) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();

    const Lines Expected = Join({Banner(ImageDescription(Image)), Warning, {PromptRow(QuestionPrompt)}});
    EXPECT_EQ(Term.RowRange(1, static_cast<int>(Expected.size())), Expected) << Term.Screen();

    // The warning in light red, everything else in light gray; the cursor waits behind the question.
    EXPECT_EQ(Term.Foreground(12, 2), 12);
    EXPECT_EQ(Term.Foreground(14, 2), 12);
    EXPECT_EQ(Term.Foreground(15, 48), 12);
    EXPECT_EQ(Term.Foreground(9, 1), 7);
    EXPECT_EQ(Term.Foreground(9, 20), 7);
    EXPECT_EQ(Term.Foreground(17, 1), 7);
    EXPECT_EQ(Term.CursorRow(), 17);
    EXPECT_EQ(Term.CursorColumn(), 17);

    Term.Send("n");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.Row(17), PromptRow(QuestionPrompt, "N"));
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"hd0.img"}) << "N must leave no file behind";

    // The blanks that the screen cannot tell from erased cells, as written: the one blank above
    // the banner and the ones that carry the warning's first line out to its full width.
    Lines AsWritten = Join({Banner(ImageDescription(Image)), Warning, {PromptRow(QuestionPrompt, "N")}});
    AsWritten.front() = " ";
    *std::find(AsWritten.begin(), AsWritten.end(), WarningHead) =
        WarningHead + std::string(WarningColumns - WarningHead.size(), ' ');
    const std::string Written = AsText(AsWritten);
    EXPECT_EQ(PlainText(Term.RawOutput()), Written);
}

TEST_F(StartupFixture, OtherKeysAtTheQuestionRingTheBellAndAskAgain) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt));
    int Bells = Term.Bells();
    Term.Send("x");
    ASSERT_TRUE(Term.WaitForBells(Bells + 1)) << Term.Screen();
    ASSERT_TRUE(Term.WaitForRowText(18, PromptRow(QuestionPrompt))) << Term.Screen();
    EXPECT_EQ(Term.Row(17), PromptRow(QuestionPrompt, "X"));
    Term.Send("N");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.Row(18), PromptRow(QuestionPrompt, "N"));
}

TEST_F(StartupFixture, MainMenuColoursDriveToggleLoopToggleEscapeKeyAndQuit) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();

    const Lines Menu = Join({MainMenu(HardDrive0, "off", ImageDescription(Image)), {PromptRow(MainMenuPrompt)}});
    EXPECT_EQ(Term.RowRange(1, static_cast<int>(Menu.size())), Menu) << Term.Screen();
    EXPECT_EQ(Term.CursorRow(), 16);
    EXPECT_EQ(Term.CursorColumn(), static_cast<int>(MainMenuPrompt.size()) + 1);

    // Labels cyan, descriptions light gray, current values yellow.
    for (int Row : {6, 7, 9, 10, 12, 14}) {
        for (int Column = 4; Column <= 6; ++Column) EXPECT_EQ(Term.Foreground(Row, Column), 3) << Row << "," << Column;
        EXPECT_EQ(Term.Foreground(Row, 9), 7) << "row " << Row;
    }
    EXPECT_EQ(Term.Foreground(2, 1), 7);
    EXPECT_EQ(Term.Foreground(2, 20), 14);
    EXPECT_EQ(Term.Foreground(2, 48), 14);
    EXPECT_EQ(Term.Foreground(3, 20), 14);
    EXPECT_EQ(Term.Foreground(3, 22), 14);
    EXPECT_EQ(Term.Foreground(16, 3), 7);

    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("D");
    ASSERT_TRUE(Term.WaitForRowText(2, TargetLine(HardDrive1))) << Term.Screen();
    EXPECT_EQ(Term.Foreground(2, 20), 14);
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));

    Term.Send("l");
    ASSERT_TRUE(Term.WaitForRowText(3, LoopModeLine("on"))) << Term.Screen();
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    Term.Send("L");
    ASSERT_TRUE(Term.WaitForRowText(3, LoopModeLine("off"))) << Term.Screen();
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));

    // PgDn's scan code is the code of "Q": the key only rings the bell, nothing quits or echoes.
    int Bells = Term.Bells();
    Term.Send(KeyPageDown);
    ASSERT_TRUE(Term.WaitForBells(Bells + 1)) << Term.Screen();
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForRowText(2, TargetLine(HardDrive0))) << "the program must still run\n" << Term.Screen();
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    EXPECT_EQ(Term.Row(16), PromptRow(MainMenuPrompt));
    EXPECT_EQ(Term.Bells(), Bells + 1);

    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    // The echoed Q, then the last row holding the one blank of the shutdown, the cursor below it.
    EXPECT_EQ(Term.Row(16), PromptRow(MainMenuPrompt, "Q"));
    EXPECT_EQ(Term.Row(17), "");
    const std::string Shown = PlainText(Term.RawOutput());
    const std::string Ending = PromptRow(MainMenuPrompt, "Q") + "\n \n";
    ASSERT_GE(Shown.size(), Ending.size());
    EXPECT_EQ(Shown.substr(Shown.size() - Ending.size()), Ending) << "the program's output must end in the one blank";
    EXPECT_EQ(Term.CursorRow(), 18);
    EXPECT_EQ(Term.CursorColumn(), 1);
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

TEST_F(StartupFixture, EscEchoesItsGlyphAndEndsTheProgramLikeQ) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    Term.Send(KeyEsc);
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.Row(16), PromptRow(MainMenuPrompt, "\u2190"));  // the glyph of 27
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

TEST_F(StartupFixture, LoopModeIsRefusedUnderTheReportSwitch) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"/file"}));
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    Term.Send("L");
    ASSERT_TRUE(Term.WaitForText(LoopRefused)) << Term.Screen();
    ASSERT_TRUE(Term.WaitForText(KeyPrompt));
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    EXPECT_EQ(Term.Row(3), LoopModeLine("off"));
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
}

// The command line through the real argument vector: cases, blanks, help and refusal.
TEST_F(StartupFixture, CommandLineCases) {
    enum class Ends { WithHelp, WithRefusal, AtTheQuestion };
    struct Case {
        std::vector<std::string> Arguments;
        Ends How;
    };
    const Case Cases[] = {
        {{"/F"}, Ends::WithHelp},           {{"FILE"}, Ends::WithHelp},           {{"/FILE.TXT"}, Ends::WithHelp},
        {{"/FILE", "/FILE"}, Ends::WithRefusal}, {{"a", "b", "c"}, Ends::WithRefusal},
        {{"/File"}, Ends::AtTheQuestion},   {{"  /fIlE  "}, Ends::AtTheQuestion},
    };
    for (const Case& C : Cases) {
        TempDir Work;
        std::string Label;
        for (const auto& A : C.Arguments) Label += "[" + A + "]";
        Terminal Term;
        ASSERT_TRUE(Term.Start(Work.Path(), {{"KELDRON_HD0", Image}}, C.Arguments)) << Label;
        if (C.How == Ends::AtTheQuestion) {
            ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Label << "\n" << Term.Screen();
            const Lines Announced = Join({Banner(ImageDescription(Image)), ReportAnnouncement, {KeyPromptRow}});
            EXPECT_EQ(Term.RowRange(1, static_cast<int>(Announced.size())), Announced) << Label;
            Term.Send(" ");
            ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Label << "\n" << Term.Screen();
            Term.Send("n");
        }
        ExitStatus Status = Term.WaitForExit();
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Label << ": " << Describe(Status);
        if (C.How != Ends::AtTheQuestion) {
            const Lines Shown = Join({Banner(ImageDescription(Image)), C.How == Ends::WithHelp ? SwitchHelp : TooManySwitches});
            EXPECT_EQ(Term.RowRange(1, static_cast<int>(Shown.size())), Shown) << Label;
            EXPECT_EQ(Term.FindRow(WarningHead), 0) << Label << ": no warning after a refused command line";
        }
        EXPECT_EQ(Work.Entries().size(), C.How == Ends::AtTheQuestion ? 1u : 0u) << Label;
    }
}

TEST_F(StartupFixture, ReportSwitchWritesTheHeaderAndTheWarningCoversThePrompt) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"/FILE"}));
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    const int Announcement = static_cast<int>(Banner(ImageDescription(Image)).size()) + 1;
    EXPECT_EQ(Term.RowRange(Announcement, static_cast<int>(ReportAnnouncement.size()) + 1),
              Join({ReportAnnouncement, {KeyPromptRow}}));
    EXPECT_EQ(Term.CursorRow(), 16);
    EXPECT_EQ(Term.CursorColumn(), static_cast<int>(KeyPrompt.size()) + 1);
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    // The warning's first line is written over the prompt's row and hides all of it.
    EXPECT_EQ(Term.Row(16), WarningHead);
    EXPECT_EQ(Term.Foreground(16, 2), 12);
    EXPECT_EQ(Term.OutputCount(KeyPrompt + "\r" + std::string(20, ' ') + "\r" + WarningHead +
                               std::string(WarningColumns - WarningHead.size(), ' ') + "\n"),
              1)
        << "the prompt's row is blanked over 20 columns, then the warning goes over it";
    Term.Send("n");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);

    Bytes Report = ReadFileBytes(Dir.File("KELDRON.TXT"));
    std::string Text(Report.begin(), Report.end());
    // The clock is the machine's: the stamp is whatever date and time the header gives.
    std::smatch Stamp;
    ASSERT_TRUE(std::regex_search(Text, Stamp, std::regex("Executed    : (\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d) ")))
        << Text;
    EXPECT_EQ(Text, AsReportFile(ReportFileHeader(Stamp[1].str()))) << "KELDRON.TXT after N must hold exactly the header";
}

// A report that cannot be made ends the real program at once: the run-time error report on a line of
// its own, its code as the exit code, the terminal back as it was, the old file untouched.
TEST_F(StartupFixture, ReportThatCannotBeCreatedEndsWithRuntimeErrorAndRestoredTerminal) {
    const std::string Report = Dir.File("KELDRON.TXT");
    WriteFileBytes(Report, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod(Report.c_str(), 0444), 0);
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"/FILE"}));
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    Term.Send(" ");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 5) << Describe(Status) << "\n" << Term.Screen();
    EXPECT_EQ(Term.Row(17), RuntimeError(5, "creating KELDRON.TXT")) << Term.Screen();
    // The key prompt above it was blanked whole, not just its first 20 columns.
    EXPECT_EQ(Term.Row(16), "") << Term.Screen();
    EXPECT_EQ(Term.FindRow(WarningHead), 0) << Term.Screen();
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    EXPECT_EQ(ReadFileBytes(Report), (Bytes{'o', 'l', 'd'}));
}

TEST_F(StartupFixture, KeysPipedIntoStdinDriveASession) {
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "xydq");
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
    std::string Shown = PlainText(Run.Output);
    EXPECT_NE(Shown.find(PromptRow(QuestionPrompt, "X") + "\n" + PromptRow(QuestionPrompt, "Y") + "\n"), std::string::npos)
        << Shown;
    EXPECT_NE(Shown.find(TargetLine(HardDrive1)), std::string::npos) << Shown;
    EXPECT_NE(Shown.find(PromptRow(MainMenuPrompt, "Q")), std::string::npos) << Shown;
}

TEST_F(StartupFixture, EndOfPipedInputEndsWithAClearLineAndNonZeroExit) {
    for (const char* Input : {"", "y", "yd"}) {
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, Input);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 1)
            << "input [" << Input << "]: " << Describe(Run.Status) << "\n" << Run.Output;
        std::vector<std::string> Shown = RenderLines(Run.Output);
        while (!Shown.empty() && Shown.back().empty()) Shown.pop_back();
        ASSERT_FALSE(Shown.empty());
        EXPECT_NE(Shown.back().find("input ended"), std::string::npos) << "input [" << Input << "]\n" << AsText(Shown);
    }
}

// N at the question after a run that was killed with a pattern on the drive: the screen ends as
// ever, and the error output says what is left, where, and how to have it back; exit code 3.
// Without a record, N is silent and ends with 0.
TEST_F(StartupFixture, NoAtTheQuestionSaysWhatAKilledRunLeft) {
    SKIP_WITHOUT_STRACE();
    const std::string Record = Dir.File("state/keldron/" + KeptRecordName(Image));
    struct Case {
        const char* Name;
        bool Killed;  // a run killed at its second pattern write first (00h on the drive)
        int Code;
        std::string Errors;
    };
    const Case Cases[] = {
        {"no record", false, 0, ""},
        {"a killed run's record", true, 3,
         "keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.\n"
         "keldron: its kept copy is in " + Record + "\n"
         "keldron: start keldron again and answer Y: the kept copy is offered back then.\n"},
    };
    for (const Case& C : Cases) {
        if (C.Killed) {
            PipedRun Killed = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "yt  ", {}, 20000,
                                       Strace(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=2"}));
            ASSERT_TRUE(Killed.Status.Signalled) << C.Name << ": " << Describe(Killed.Status);
        }
        const Bytes Before = ReadFileBytes(Image);
        PipedRun Run = RunToFile(Dir.Path(), {{"KELDRON_HD0", Image}}, "n", Dir.File("screen.txt"));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == C.Code) << C.Name << ": " << Describe(Run.Status);
        EXPECT_EQ(Run.Output, C.Errors) << C.Name;
        EXPECT_EQ(ReadFileBytes(Image), Before) << C.Name << ": N touches nothing";
        EXPECT_EQ(access(Record.c_str(), F_OK) == 0, C.Killed) << C.Name;
    }
}

// A run-time error goes to the error output too, with its DOS code in words.
TEST_F(StartupFixture, ARunTimeErrorIsWrittenToTheErrorOutput) {
    const std::string Report = Dir.File("KELDRON.TXT");
    WriteFileBytes(Report, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod(Report.c_str(), 0444), 0);
    PipedRun Run = RunToFile(Dir.Path(), {{"KELDRON_HD0", Image}}, " ", Dir.File("screen.txt"), {"/FILE"});
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 5) << Describe(Run.Status);
    EXPECT_EQ(Run.Output, "keldron: run-time error 5 (DOS: access denied) at creating KELDRON.TXT (" + Report +
                              ": the file has no write permission)\n");
    Bytes Screen = ReadFileBytes(Dir.File("screen.txt"));
    EXPECT_NE(std::string(Screen.begin(), Screen.end()).find(RuntimeError(5, "creating KELDRON.TXT")), std::string::npos);
}
