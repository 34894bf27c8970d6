// The first-sector test through the real program and the real disk service: passes on an image
// file and on a loop device, a write-protected device, a drive that is not there, loop mode, and
// the end of input that must still put the kept sector back (the signals: signals_e2e_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>

#include "needs.h"
#include "harness.h"
#include "screens.h"

using namespace e2e;
using namespace screens;

namespace {

// What the screen receives for the blocks of a run (escape sequences aside): the lines of each
// block, then its key prompt, which is answered and then erased by a carriage return.
std::string ScreenText(const std::vector<Lines>& Blocks) {
    std::string Out;
    for (const Lines& Block : Blocks) {
        for (const std::string& Line : Block) Out += Line + "\n";
        Out += KeyPrompt + "\r";
    }
    return Out;
}

// The output of the last T, from its echo to the menu drawn after it.
std::string RunOutput(const Terminal& Term) {
    std::string Plain = PlainText(Term.RawOutput());
    std::string Echo = PromptRow(MainMenuPrompt, "T") + "\n";
    size_t Start = Plain.rfind(Echo);
    if (Start == std::string::npos) return "";
    Start += Echo.size();
    size_t End = Plain.find("\n" + TargetLine(""), Start);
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
    EXPECT_EQ(RunOutput(Term), ScreenText(PassingRun()));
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
    std::string HeaderEnd = AsReportFile({Stars, ""});
    size_t Body = Text.rfind(HeaderEnd);
    ASSERT_NE(Body, std::string::npos) << Text;
    // Every line of the run, and none of the prompts.
    std::vector<Lines> Run = PassingRun();
    Lines All;
    for (const Lines& Block : Run) All.insert(All.end(), Block.begin(), Block.end());
    EXPECT_EQ(Text.substr(Body + HeaderEnd.size()), AsReportFile(All));
}

TEST_F(FirstSectorFixture, PassOnALoopDevice) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    {
        Terminal Term;
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Loop.Device())) << Term.Screen();
        RunTest(Term);
        EXPECT_EQ(RunOutput(Term), ScreenText(PassingRun()));
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    }
    Loop.Detach();
    ExpectImageUnchanged("after a pass on " + Image + " through a loop device");
}

TEST_F(FirstSectorFixture, ReadOnlyLoopDeviceReportsWriteProtection) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image, true);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Loop.Device())) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("t");
    ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << Term.Screen();
    Term.Send(" ");
    // The second key prompt is the status report's.
    ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 2)) << Term.Screen();
    const Lines Report = BiosReport(BiosCodeLine(0x03, "Write attempt on protected disk"));
    int Row = Term.FindRow("BIOS error code = ");
    ASSERT_NE(Row, 0) << Term.Screen();
    EXPECT_EQ(Term.RowRange(Row - 2, static_cast<int>(Report.size()) + 1), Join({Report, {KeyPromptRow}}));
    EXPECT_EQ(Term.Foreground(Row, 1), 12);
    EXPECT_EQ(Term.Foreground(Row - 1, 1), 12);
    EXPECT_EQ(Term.Foreground(Row + 2, 1), 7);
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << Term.Screen();

    // The write of TEST #2 fails: its step's line is ended by the report, and the run goes on to
    // the restore.
    std::string Run = RunOutput(Term);
    EXPECT_EQ(Run.rfind(ScreenText({Join({FirstReadAttempt, {FirstReadDone, ""}})}), 0), 0u) << Run;
    std::string Failed = PatternTests[0].Step1 + "\n";
    for (const std::string& Line : Report) Failed += Line + "\n";
    EXPECT_NE(Run.find(Failed), std::string::npos) << Run;
    EXPECT_EQ(Run.find(PatternTests[0].Step2), std::string::npos) << "nothing is read back after a failed write\n" << Run;
    EXPECT_EQ(Run.find(PatternTests[1].Heading), std::string::npos) << "the run ends at its first failure\n" << Run;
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
    ASSERT_EQ(Term.Row(2), TargetLine(HardDrive1));
    Term.Send("t");
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    const Lines Report = BiosReport(BiosCodeLine(0x80, "Time out error"));
    int Row = Term.FindRow("BIOS error code = ");
    ASSERT_NE(Row, 0) << Term.Screen();
    EXPECT_EQ(Term.RowRange(Row - 2, static_cast<int>(Report.size()) + 1), Join({Report, {KeyPromptRow}}));
    EXPECT_EQ(Term.Foreground(Row, 20), 12);
    EXPECT_EQ(Term.Foreground(Row + 2, 1), 7);  // "Aborting ..."
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << Term.Screen();
    // TEST #1 cannot read: the run ends at its report, before anything is written.
    EXPECT_EQ(RunOutput(Term), ScreenText({Join({FirstReadAttempt, {""}, Report})}));
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    ExpectImageUnchanged("drive 80h is not touched when 81h is tested");
}

// Keys piped in that end in Esc Esc, in loop mode: the first Esc stops the loop after its first
// pass, and the second, still buffered when the input has ended, is read by the main menu, which
// it ends with 0; the end of the input is never taken for an empty buffer.
TEST_F(FirstSectorFixture, PipedKeysEndingInTwoEscsStopTheLoopAndEndTheMenu) {
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "ylt\x1b\x1b", {}, 20000);
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
    EXPECT_EQ(Run.Output.find("keyboard input ended"), std::string::npos) << Run.Output;
    const std::string Plain = PlainText(Run.Output);
    auto Count = [&Plain](const std::string& Line) {
        int Found = 0;
        for (size_t At = Plain.find(Line); At != std::string::npos; At = Plain.find(Line, At + 1)) Found++;
        return Found;
    };
    EXPECT_EQ(Count("TEST #1 - Test read of first sector"), 1) << Plain;
    EXPECT_EQ(Count(WriteBack + "Done"), 1) << Plain;
    ExpectImageUnchanged("after the loop and the menu ended");
}

TEST_F(FirstSectorFixture, LoopModeRepeatsUntilAKeyAndThatKeyIsNoMenuChoice) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("l");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus));
    ASSERT_EQ(Term.Row(3), LoopModeLine("on"));
    Term.Send("t");
    const std::string WrittenBack = WriteBack + "Done";
    ASSERT_TRUE(Term.WaitForOutputCount(WrittenBack, 2, 60000)) << Term.Screen();
    // "q" stops the loop and is discarded: the program must go on to the menu, not quit.
    Term.Send("q");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus, 60000)) << Term.Screen();
    EXPECT_EQ(Term.OutputCount(KeyPrompt), 0) << "loop mode pauses without a key prompt";
    EXPECT_EQ(Term.OutputCount(FirstReadAttempt[2]), Term.OutputCount(WrittenBack))
        << "every run that started must have finished with its write-back";
    ExpectImageUnchanged("after loop mode stopped");
    Term.Pump(200);
    EXPECT_EQ(Term.Row(16), PromptRow(MainMenuPrompt)) << Term.Screen();
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
}

TEST_F(FirstSectorFixture, EndOfPipedInputDuringARunRestoresTheSector) {
    // Y, T, then one key for the first pause; the input ends at the second pause, after TEST #2.
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "yt ");
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 1) << Describe(Run.Status) << "\n" << Run.Output;
    std::string Shown = PlainText(Run.Output);
    EXPECT_NE(Shown.find(PatternTests[0].Heading), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find(PatternTests[1].Heading), std::string::npos) << Shown;
    ExpectImageUnchanged("after the input ended in the middle of a run");
}

namespace {

// A pipe whose reader goes away in the middle of a run ("keldron | head"): every later write to
// it fails, and the program must go on to the end of the run and put the sector back instead of
// dying by SIGPIPE with a pattern on the disk.
TEST_F(FirstSectorFixture, AReaderThatQuitsMidRunLeavesTheSectorBack) {
    const std::string Shell =
        "\"$0\" \"$@\" 2>/dev/null | head -c 300 >/dev/null; echo \"keldron ended: ${PIPESTATUS[0]}\"";
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "yt          q", {}, 20000, {"bash", "-c", Shell});
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status);
    EXPECT_NE(Run.Output.find("keldron ended: 0\n"), std::string::npos) << Run.Output;
    ExpectImageUnchanged("after the reader of the screen quit in the middle of the run");
    EXPECT_TRUE(std::filesystem::is_empty(Dir.File("state/keldron"))) << "the run's record was left behind";
}

}  // namespace

// A drive that stores nothing: strace, on the image alone, makes every write report 512 bytes and
// write none, and every read after TEST #1's report 512 bytes and move none. The bytes that the last
// write left in the program's own buffers must never pass for what the drive gave back.
TEST_F(FirstSectorFixture, ADriveThatStoresNothingFailsTheFirstCompare) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        std::vector<std::string> Injections;
    };
    const Case Cases[] = {
        {"writes lost, reads move nothing", {"pwrite64:retval=512", "pread64:retval=512:when=2+"}},
        {"reads move nothing", {"pread64:retval=512:when=2+"}},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        std::filesystem::remove_all(Dir.File("state"));
        Wrapper Under = Strace(Dir.File("trace.log"), Row.Injections);
        Under.insert(Under.begin() + 1, {"-P", Image});
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "yt" + std::string(12, ' ') + "q", {}, 20000, Under);
        std::string Plain = PlainText(Run.Output);
        EXPECT_NE(Plain.find("Step 3: Are all read back bytes 00h ? .............. NO\n"), std::string::npos) << Plain;
        EXPECT_NE(Plain.find("512 of the 512 bytes are not 00h !!!"), std::string::npos) << Plain;
        EXPECT_EQ(Plain.find("Yes"), std::string::npos) << Plain;
        // Nothing can be shown to be back on such a drive: the record stays and the end says so.
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 3) << Describe(Run.Status) << "\n" << Plain;
        ExpectImageUnchanged(Row.Name);
    }
}
