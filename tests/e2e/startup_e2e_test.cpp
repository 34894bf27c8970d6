// The real program in a terminal: the start-up screen, the question, the main menu and its keys,
// the command line, the report file's header, and a session scripted through a pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "harness.h"

using namespace e2e;

namespace {

const char* const Stars = "*******************************************************";

struct StartupFixture : ::testing::Test {
    TempDir Dir;
    std::string Image;
    void SetUp() override {
        Image = Dir.File("hd0.img");
        MakeImage(Image, SampleMbr());
    }
};

std::string Lines(const std::vector<std::string>& Rows) {
    std::string Out;
    for (const auto& Row : Rows) Out += Row + "\n";
    return Out;
}

}  // namespace

TEST_F(StartupFixture, StartupScreenShowsBannerDriveAndRedWarningAndNEndsWithZero) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();

    const std::vector<std::string> Expected = {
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
        " W A R N I N G  -",
        "",
        " This program is for those who know what they are doing,",
        " or who are under the expert guidance of others.",
        "",
        "Continue (Y/N)?",
    };
    for (size_t I = 0; I < Expected.size(); ++I)
        EXPECT_EQ(Term.Row(static_cast<int>(I) + 1), Expected[I]) << "row " << I + 1 << "\n" << Term.Screen();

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
    EXPECT_EQ(Term.Row(17), "Continue (Y/N)? N");
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"hd0.img"}) << "N must leave no file behind";

    // The blanks that the screen cannot tell from erased cells, as written: the one blank above
    // the banner and the thirteen that end the warning's first line.
    const std::string Written = std::string(" \n") + Stars +
                                "\n"
                                "*  KELDRON, version 1.5   (July 2024)                 *\n"
                                "*  Does a read/write test of the first sector.        *\n"
                                "*  The first sector is where the MBR is stored.       *\n"
                                "\n" +
                                Stars +
                                "\n"
                                "\n"
                                "TARGET DRIVE:  Hard drive 0 (BIOS drive 80h)\n"
                                "\n"
                                "\n"
                                " W A R N I N G  -             \n"
                                "\n"
                                " This program is for those who know what they are doing,\n"
                                " or who are under the expert guidance of others.\n"
                                "\n"
                                "Continue (Y/N)? N\n";
    EXPECT_EQ(PlainText(Term.RawOutput()), Written);
}

TEST_F(StartupFixture, OtherKeysAtTheQuestionRingTheBellAndAskAgain) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt));
    int Bells = Term.Bells();
    Term.Send("x");
    ASSERT_TRUE(Term.WaitForBells(Bells + 1)) << Term.Screen();
    ASSERT_TRUE(Term.WaitForRowText(18, "Continue (Y/N)?")) << Term.Screen();
    EXPECT_EQ(Term.Row(17), "Continue (Y/N)? X");
    Term.Send("N");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.Row(18), "Continue (Y/N)? N");
}

TEST_F(StartupFixture, MainMenuColoursDriveToggleLoopToggleEscapeKeyAndQuit) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();

    EXPECT_EQ(Term.Row(1), "");
    EXPECT_EQ(Term.Row(2), "Target hard drive: Hard drive 0 (BIOS drive 80h)");
    EXPECT_EQ(Term.Row(3), "        Loop mode: off");
    EXPECT_EQ(Term.Row(6), "   [D] .... Change target hard drive (0-->1, 1-->0)");
    EXPECT_EQ(Term.Row(7), "   [L] .... Change loop mode (off-->on, on-->off)");
    EXPECT_EQ(Term.Row(9), "   [V] .... View first sector on target drive");
    EXPECT_EQ(Term.Row(10), "   [T] .... Test first sector on target drive");
    EXPECT_EQ(Term.Row(12), "   [A] .... Advanced menu");
    EXPECT_EQ(Term.Row(14), "   [Q] .... Quit program");
    EXPECT_EQ(Term.Row(16), "  Enter option (D,L,V,T,A, or Q):");
    EXPECT_EQ(Term.CursorRow(), 16);
    EXPECT_EQ(Term.CursorColumn(), 35);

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
    ASSERT_TRUE(Term.WaitForRowText(2, "Hard drive 1 (BIOS drive 81h)")) << Term.Screen();
    EXPECT_EQ(Term.Foreground(2, 20), 14);
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));

    Term.Send("l");
    ASSERT_TRUE(Term.WaitForRowText(3, "Loop mode: on")) << Term.Screen();
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    Term.Send("L");
    ASSERT_TRUE(Term.WaitForRowText(3, "Loop mode: off")) << Term.Screen();
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));

    // PgDn's scan code is the code of "Q": the key only rings the bell, nothing quits or echoes.
    int Bells = Term.Bells();
    Term.Send(KeyPageDown);
    ASSERT_TRUE(Term.WaitForBells(Bells + 1)) << Term.Screen();
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForRowText(2, "Hard drive 0 (BIOS drive 80h)")) << "the program must still run\n"
                                                                          << Term.Screen();
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    EXPECT_EQ(Term.Row(16), "  Enter option (D,L,V,T,A, or Q):");
    EXPECT_EQ(Term.Bells(), Bells + 1);

    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    // The echoed Q, then the last row holding the one blank of the shutdown, the cursor below it.
    EXPECT_EQ(Term.Row(16), "  Enter option (D,L,V,T,A, or Q): Q");
    EXPECT_EQ(Term.Row(17), "");
    const std::string Shown = PlainText(Term.RawOutput());
    const std::string Ending = "  Enter option (D,L,V,T,A, or Q): Q\n \n";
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
    EXPECT_EQ(Term.Row(16), "  Enter option (D,L,V,T,A, or Q): \u2190");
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
    ASSERT_TRUE(Term.WaitForText("I will not set loop to on, because the /FILE switch was used.")) << Term.Screen();
    ASSERT_TRUE(Term.WaitForText(KeyPrompt));
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    EXPECT_EQ(Term.Row(3), "        Loop mode: off");
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
}

// The command line through the real argument vector: cases, blanks, help and refusal.
TEST_F(StartupFixture, CommandLineCases) {
    struct Case {
        std::vector<std::string> Arguments;
        const char* ExpectedLine;  // a line that must show before the program ends
        bool ReportExpected;
    };
    const Case Cases[] = {
        {{"/F"}, "/FILE    Screen output of the {Test first sector on target drive} option will", false},
        {{"FILE"}, "         be copied to a file named KELDRON.TXT", false},
        {{"/FILE.TXT"}, "Command line switches/options:", false},
        {{"/FILE", "/FILE"}, "More than 1 switch/parameter in the command line.", false},
        {{"a", "b", "c"}, "Aborting ...", false},
        {{"/File"}, "{Test first sector on target drive} option to a file named:", true},
        {{"  /fIlE  "}, "KELDRON.TXT", true},
    };
    for (const Case& C : Cases) {
        TempDir Work;
        std::string Label;
        for (const auto& A : C.Arguments) Label += "[" + A + "]";
        Terminal Term;
        ASSERT_TRUE(Term.Start(Work.Path(), {{"KELDRON_HD0", Image}}, C.Arguments)) << Label;
        if (C.ReportExpected) {
            ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Label << "\n" << Term.Screen();
            EXPECT_NE(Term.FindRow(C.ExpectedLine), 0) << Label << "\n" << Term.Screen();
            Term.Send(" ");
            ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Label << "\n" << Term.Screen();
            Term.Send("n");
        }
        ExitStatus Status = Term.WaitForExit();
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Label << ": " << Describe(Status);
        if (!C.ReportExpected) {
            EXPECT_NE(Term.FindRow(C.ExpectedLine), 0) << Label << "\n" << Term.Screen();
            EXPECT_EQ(Term.FindRow("W A R N I N G"), 0) << Label << ": no warning after a refused command line";
            EXPECT_NE(Term.FindRow("TARGET DRIVE:  Hard drive 0 (BIOS drive 80h)"), 0) << Label;
        }
        EXPECT_EQ(Work.Entries().size(), C.ReportExpected ? 1u : 0u) << Label;
    }
}

TEST_F(StartupFixture, ReportSwitchWritesTheHeaderAndTheWarningCoversThePrompt) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"/FILE"}));
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    EXPECT_EQ(Term.Row(12), "Because you used the /FILE switch, I will copy the output of the");
    EXPECT_EQ(Term.Row(13), "{Test first sector on target drive} option to a file named:");
    EXPECT_EQ(Term.Row(14), "KELDRON.TXT");
    EXPECT_EQ(Term.Row(16), "Press a key to continue");
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    // The warning's first line is written over the prompt's row and hides all of it.
    EXPECT_EQ(Term.Row(16), " W A R N I N G  -");
    EXPECT_EQ(Term.Foreground(16, 2), 12);
    EXPECT_EQ(Term.OutputCount("Press a key to continue \r" + std::string(20, ' ') + "\r W A R N I N G  -" +
                               std::string(13, ' ') + "\n"),
              1)
        << "the prompt's row is blanked over 20 columns, then the warning goes over it";
    Term.Send("n");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);

    Bytes Report = ReadFileBytes(Dir.File("KELDRON.TXT"));
    std::string Text(Report.begin(), Report.end());
    std::regex Header(
        "\r\n"
        "\\*{55}\r\n"
        "\\*  KELDRON version 1\\.5\r\n"
        "\\*  \r\n"
        "\\*  Executed    : \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d  \\(dd/mm/yyyy hh:mm:ss\\)\r\n"
        "\\*  Target Drive: Hard drive 0 \\(BIOS drive 80h\\)\r\n"
        "\\*{55}\r\n"
        "\r\n");
    EXPECT_TRUE(std::regex_match(Text, Header)) << "KELDRON.TXT after N must hold exactly the header:\n" << Text;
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
    EXPECT_EQ(Term.Row(17), "Runtime error 5 at creating KELDRON.TXT.") << Term.Screen();
    // The key prompt above it was blanked whole, not just its first 20 columns.
    EXPECT_EQ(Term.Row(16), "") << Term.Screen();
    EXPECT_EQ(Term.FindRow("W A R N I N G"), 0) << Term.Screen();
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    EXPECT_EQ(ReadFileBytes(Report), (Bytes{'o', 'l', 'd'}));
}

TEST_F(StartupFixture, KeysPipedIntoStdinDriveASession) {
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "xydq");
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
    std::string Shown = PlainText(Run.Output);
    EXPECT_NE(Shown.find("Continue (Y/N)? X\nContinue (Y/N)? Y\n"), std::string::npos) << Shown;
    EXPECT_NE(Shown.find("Target hard drive: Hard drive 1 (BIOS drive 81h)"), std::string::npos) << Shown;
    EXPECT_NE(Shown.find("  Enter option (D,L,V,T,A, or Q): Q"), std::string::npos) << Shown;
}

TEST_F(StartupFixture, EndOfPipedInputEndsWithAClearLineAndNonZeroExit) {
    for (const char* Input : {"", "y", "yd"}) {
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, Input);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 1)
            << "input [" << Input << "]: " << Describe(Run.Status) << "\n" << Run.Output;
        std::vector<std::string> Shown = RenderLines(Run.Output);
        while (!Shown.empty() && Shown.back().empty()) Shown.pop_back();
        ASSERT_FALSE(Shown.empty());
        EXPECT_NE(Shown.back().find("input ended"), std::string::npos) << "input [" << Input << "]\n" << Lines(Shown);
    }
}
