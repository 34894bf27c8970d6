// The first-sector test through the real program and the real disk service: passes on an image
// file and on a loop device, a write-protected device, a drive that is not there, loop mode, and
// the end of input that must still put the kept sector back (the signals: signals_e2e_test.cpp).
#include <gtest/gtest.h>

#include "harness.h"

using namespace e2e;

namespace {

const std::string Separator(63, '-');
const std::string PauseMark = "\x01pause";  // stands for the key prompt in the lines of a run

std::vector<std::string> PassLines() {
    std::vector<std::string> L = {"",
                                  Separator,
                                  "TEST #1 - Test read of first sector",
                                  Separator,
                                  "Can I even read the first sector ?",
                                  "Giving it a try ...",
                                  "YES, first sector successfully read.",
                                  "",
                                  PauseMark};
    const char* Values[] = {"00", "FF", "55", "AA"};
    for (int I = 0; I < 4; ++I) {
        std::string V = Values[I];
        L.insert(L.end(), {Separator, "TEST #" + std::to_string(I + 2) + " - Read/write using " + V, Separator,
                           "Step 1: Writing " + V + "h to all bytes in first sector ... Done",
                           "Step 2: Reading back first sector .................. Done",
                           "Step 3: Are all read back bytes " + V + "h ? .............. Yes", "", PauseMark});
    }
    for (const char* Kind : {"incrementing", "random"}) {
        std::string K = Kind;
        L.insert(L.end(), {Separator,
                           K == "incrementing" ? "TEST #6 - Read/write using incrementing numbers"
                                               : "TEST #7 - Read/write using random numbers",
                           Separator,
                           K == "incrementing" ? "Step 1: Writing incrementing bytes to first sector ... Done"
                                               : "Step 1: Writing random bytes to first sector ......... Done",
                           "Step 2: Reading back first sector .................... Done",
                           "Step 3: Are all read back bytes as expected ? ........ Yes", "", PauseMark});
    }
    L.insert(L.end(), {Separator, "Restoring first sector to what it was originally.", Separator,
                       "Writing back first sector ..... Done", "", PauseMark});
    return L;
}

// What the screen receives for those lines (escape sequences aside): each key prompt is
// written, answered and then erased by a carriage return.
std::string ScreenText(const std::vector<std::string>& Lines) {
    std::string Out;
    for (const auto& Line : Lines) Out += Line == PauseMark ? std::string(KeyPrompt) + "\r" : Line + "\n";
    return Out;
}

// What the report file receives: every line, CR LF, and none of the prompts.
std::string ReportText(const std::vector<std::string>& Lines) {
    std::string Out;
    for (const auto& Line : Lines)
        if (Line != PauseMark) Out += Line + "\r\n";
    return Out;
}

// The output of the last T, from its echo to the menu drawn after it.
std::string RunOutput(const Terminal& Term) {
    std::string Plain = PlainText(Term.RawOutput());
    std::string Echo = "or Q): T\n";
    size_t Start = Plain.rfind(Echo);
    if (Start == std::string::npos) return "";
    Start += Echo.size();
    size_t End = Plain.find("\nTarget hard drive: ", Start);
    return Plain.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

struct FirstSectorFixture : ImageFixture {
    // Presses T and answers every key prompt until the main menu shows again.
    void RunTest(Terminal& Term) {
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send("t");
        ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1, 60000)) << Term.Screen();
    }
};

}  // namespace

TEST_F(FirstSectorFixture, PassOnAnImageFileRestoresTheSectorByteForByte) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    RunTest(Term);
    EXPECT_EQ(RunOutput(Term), ScreenText(PassLines()));
    ExpectImageUnchanged("after a pass");
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    ExpectImageUnchanged("after quitting");
}

TEST_F(FirstSectorFixture, PassUnderTheReportSwitchCopiesTheRunToTheReportFile) {
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"/FILE"}));
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1));
    RunTest(Term);
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    ExpectImageUnchanged("after a pass with the report on");

    Bytes Report = ReadFileBytes(Dir.File("KELDRON.TXT"));
    std::string Text(Report.begin(), Report.end());
    std::string HeaderEnd = std::string(55, '*') + "\r\n\r\n";
    size_t Body = Text.rfind(HeaderEnd);
    ASSERT_NE(Body, std::string::npos) << Text;
    EXPECT_EQ(Text.substr(Body + HeaderEnd.size()), ReportText(PassLines()));
}

TEST_F(FirstSectorFixture, PassOnALoopDevice) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image);
    if (!Why.empty()) GTEST_SKIP() << Why;
    {
        Terminal Term;
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Loop.Device())) << Term.Screen();
        RunTest(Term);
        EXPECT_EQ(RunOutput(Term), ScreenText(PassLines()));
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    }
    Loop.Detach();
    ExpectImageUnchanged("after a pass on " + Image + " through a loop device");
}

TEST_F(FirstSectorFixture, ReadOnlyLoopDeviceReportsWriteProtection) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image, true);
    if (!Why.empty()) GTEST_SKIP() << Why;
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Loop.Device())) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("t");
    ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << Term.Screen();
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText("Write attempt on protected disk")) << Term.Screen();
    int Row = Term.FindRow("BIOS error code = ");
    ASSERT_NE(Row, 0);
    EXPECT_EQ(Term.Row(Row), "BIOS error code = 03       ('Write attempt on protected disk')");
    EXPECT_EQ(Term.Row(Row - 1), "The BIOS reported an an error when I attempting that.");
    EXPECT_EQ(Term.Foreground(Row, 1), 12);
    EXPECT_EQ(Term.Foreground(Row - 1, 1), 12);
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << Term.Screen();

    std::string Run = RunOutput(Term);
    EXPECT_NE(Run.find("YES, first sector successfully read."), std::string::npos) << Run;
    EXPECT_NE(Run.find("Step 1: Writing 00h to all bytes in first sector ... \n\n"
                       "The BIOS reported an an error when I attempting that.\n"
                       "BIOS error code = 03       ('Write attempt on protected disk')\n\nAborting ...\n\n"),
              std::string::npos)
        << Run;
    EXPECT_EQ(Run.find("Step 2:"), std::string::npos) << "nothing is read back after a failed write\n" << Run;
    EXPECT_EQ(Run.find("TEST #3"), std::string::npos) << "the run ends at its first failure\n" << Run;
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    Loop.Detach();
    ExpectImageUnchanged("a write-protected device is never written");
}

TEST_F(FirstSectorFixture, AbsentDriveReportsTimeOut) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    ASSERT_EQ(Term.Row(2), "Target hard drive: Hard drive 1 (BIOS drive 81h)");
    Term.Send("t");
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    int Row = Term.FindRow("BIOS error code = ");
    ASSERT_NE(Row, 0) << Term.Screen();
    EXPECT_EQ(Term.Row(Row), "BIOS error code = 80       ('Time out error')");
    EXPECT_EQ(Term.Foreground(Row, 20), 12);
    EXPECT_EQ(Term.Row(Row + 2), "Aborting ...");
    EXPECT_EQ(Term.Foreground(Row + 2, 1), 7);
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << Term.Screen();
    EXPECT_EQ(RunOutput(Term),
              "\n" + Separator + "\nTEST #1 - Test read of first sector\n" + Separator +
                  "\nCan I even read the first sector ?\nGiving it a try ...\n\n\n"
                  "The BIOS reported an an error when I attempting that.\n"
                  "BIOS error code = 80       ('Time out error')\n\nAborting ...\n\n" +
                  KeyPrompt + "\r");
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    ExpectImageUnchanged("drive 80h is not touched when 81h is tested");
}

TEST_F(FirstSectorFixture, LoopModeRepeatsUntilAKeyAndThatKeyIsNoMenuChoice) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("l");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    ASSERT_EQ(Term.Row(3), "        Loop mode: on");
    Term.Send("t");
    const std::string WriteBack = "Writing back first sector ..... Done";
    ASSERT_TRUE(Term.WaitForOutputCount(WriteBack, 2, 60000)) << Term.Screen();
    // "q" stops the loop and is discarded: the program must go on to the menu, not quit.
    Term.Send("q");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus, 60000)) << Term.Screen();
    EXPECT_EQ(Term.OutputCount(KeyPrompt), 0) << "loop mode pauses without a key prompt";
    EXPECT_EQ(Term.OutputCount("TEST #1 - Test read of first sector"), Term.OutputCount(WriteBack))
        << "every run that started must have finished with its write-back";
    ExpectImageUnchanged("after loop mode stopped");
    Term.Pump(200);
    EXPECT_EQ(Term.Row(16), "  Enter option (D,L,V,T,A, or Q):") << Term.Screen();
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
}

TEST_F(FirstSectorFixture, EndOfPipedInputDuringARunRestoresTheSector) {
    // Y, T, then one key for the first pause; the input ends at the second pause, after TEST #2.
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "yt ");
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 1) << Describe(Run.Status) << "\n" << Run.Output;
    std::string Shown = PlainText(Run.Output);
    EXPECT_NE(Shown.find("TEST #2 - Read/write using 00"), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find("TEST #3"), std::string::npos) << Shown;
    ExpectImageUnchanged("after the input ended in the middle of a run");
}
