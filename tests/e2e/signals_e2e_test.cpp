// The ends that come as signals, through the real program on an image: every signal that would end
// the process, sent in the middle of a run, puts the kept sector back byte for byte, gives the
// terminal back and then ends the program by that signal; a report that outgrows the file size
// limit ends the run through the run-time error instead of SIGXFSZ; and a key whose escape
// sequence arrives in two reads is one key, never the menu choices its tail spells.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"

using namespace e2e;

namespace {

struct SignalsFixture : ImageFixture {
    // Presses T and answers the first key prompt; returns at the pause after TEST #2, when the
    // drive holds 00h in every byte of its first sector.
    void RunToThePatternOnDisk(Terminal& Term) {
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
        Term.Send("t");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << Term.Screen();
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 2)) << Term.Screen();
        ASSERT_NE(Term.FindRow("TEST #2 - Read/write using 00"), 0) << Term.Screen();
        Bytes During = ReadFileBytes(Image);
        ASSERT_EQ(FirstDifference(Bytes(512, 0), Bytes(During.begin(), During.begin() + 512)), "")
            << "the pattern should be on the drive at this pause";
    }
};

struct SignalCase {
    const char* Name;
    int Signal;       // sent with kill(), or 0 for Key
    const char* Key;  // typed into the terminal
};

void PrintTo(const SignalCase& Case, std::ostream* Out) { *Out << Case.Name; }

struct SignalMidRun : SignalsFixture, ::testing::WithParamInterface<SignalCase> {};

// An end that comes while the sector holds a test pattern must put the kept sector back first.
TEST_P(SignalMidRun, PutsTheSectorBackRestoresTheTerminalAndEndsBySignal) {
    const SignalCase& Case = GetParam();
    Terminal Term;
    RunToThePatternOnDisk(Term);
    if (HasFatalFailure()) return;
    if (Case.Signal) {
        Term.SendSignal(Case.Signal);
    } else {
        Term.Send(Case.Key);
    }
    ExitStatus Status = Term.WaitForExit();
    const int Expected = Case.Signal ? Case.Signal : SIGINT;
    EXPECT_TRUE(Status.Signalled && Status.Signal == Expected) << Describe(Status);
    EXPECT_NE(Term.FindRow("keldron: stopped"), 0) << Term.Screen();
    ExpectImageUnchanged(std::string(Case.Name) + " at a pause");
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryEndingSignal, SignalMidRun,
    testing::Values(SignalCase{"SIGHUP", SIGHUP, nullptr}, SignalCase{"SIGINT", SIGINT, nullptr},
                    SignalCase{"CtrlCTyped", 0, "\x03"}, SignalCase{"SIGQUIT", SIGQUIT, nullptr},
                    SignalCase{"SIGILL", SIGILL, nullptr}, SignalCase{"SIGTRAP", SIGTRAP, nullptr},
                    SignalCase{"SIGABRT", SIGABRT, nullptr}, SignalCase{"SIGBUS", SIGBUS, nullptr},
                    SignalCase{"SIGFPE", SIGFPE, nullptr}, SignalCase{"SIGUSR1", SIGUSR1, nullptr},
                    SignalCase{"SIGSEGV", SIGSEGV, nullptr}, SignalCase{"SIGUSR2", SIGUSR2, nullptr},
                    SignalCase{"SIGALRM", SIGALRM, nullptr}, SignalCase{"SIGTERM", SIGTERM, nullptr},
                    SignalCase{"SIGSTKFLT", SIGSTKFLT, nullptr}, SignalCase{"SIGXCPU", SIGXCPU, nullptr},
                    SignalCase{"SIGVTALRM", SIGVTALRM, nullptr}, SignalCase{"SIGPROF", SIGPROF, nullptr},
                    SignalCase{"SIGIO", SIGIO, nullptr}, SignalCase{"SIGPWR", SIGPWR, nullptr},
                    SignalCase{"SIGSYS", SIGSYS, nullptr}, SignalCase{"SIGRTMIN", SIGRTMIN, nullptr},
                    SignalCase{"SIGRTMAX", SIGRTMAX, nullptr}),
    [](const testing::TestParamInfo<SignalCase>& Info) { return std::string(Info.param.Name); });

// In loop mode the program is mostly busy with transfers and 200 ms pauses: a signal at any moment
// of that leaves the sector as it was.
TEST_F(SignalsFixture, SignalsInLoopModeLeaveTheSectorAsItWas) {
    for (int Signal : {SIGQUIT, SIGUSR1, SIGALRM}) {
        Terminal Term;
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
        Term.Send("l");
        ASSERT_TRUE(Term.WaitForText("        Loop mode: on")) << Term.Screen();
        Term.Send("t");
        ASSERT_TRUE(Term.WaitForOutputCount("TEST #4 - Read/write using 55", 2, 60000)) << Term.Screen();
        Term.SendSignal(Signal);
        ExitStatus Status = Term.WaitForExit();
        EXPECT_TRUE(Status.Signalled && Status.Signal == Signal) << Signal << ": " << Describe(Status);
        ExpectImageUnchanged("signal " + std::to_string(Signal) + " in loop mode");
        EXPECT_EQ(Term.TerminalRestoredProblem(), "") << Signal;
    }
}

// The report may not outgrow the file size limit (ulimit -f): the write fails like a full disk,
// the run ends through the run-time error, and the kept sector goes back first.
TEST_F(SignalsFixture, AReportPastTheFileSizeLimitEndsTheRunThroughTheRuntimeError) {
    struct rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    struct rlimit Small = Saved;
    Small.rlim_cur = 2048;  // the header and the kept copy's record (1.8 KB) fit, a run's lines do not
    Terminal Term;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    bool Started = Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"/FILE"});
    setrlimit(RLIMIT_FSIZE, &Saved);
    ASSERT_TRUE(Started);
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();  // the report is announced
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("t");
    ASSERT_FALSE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1, 30000)) << "the run went through";
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 101) << Describe(Status);
    EXPECT_NE(Term.FindRow("Runtime error 101 at "), 0) << Term.Screen();
    ExpectImageUnchanged("after the report outgrew its limit");
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

// A key whose sequence a read cuts while the program is busy for longer than the Esc delay (here:
// a terminal that reads no output for a while) is one key without a character, never the letter
// its tail ends in. In the main menu, which keeps the keys typed ahead, a hundred drive changes
// redraw the menu a hundred times, more than the terminal buffers, and Ctrl-Left cut into "Esc
// [1;5" and "D" gets the bell instead of a drive change. The advanced menu takes F and A for fills
// and drops what was typed before its prompt: End or Ctrl-Up cut in the same way after a D goes
// whole, its tail included, and fills nothing.
TEST_F(SignalsFixture, AKeyCutByAReadWhileTheProgramIsBusyFillsNothing) {
    struct SplitKey {
        const char* Name;
        bool Advanced;      // typed in the advanced menu, else in the main menu
        const char* Start;
        const char* Tail;
    };
    for (const SplitKey& Key : {SplitKey{"Ctrl-Left", false, "\x1b[1;5", "D"}, SplitKey{"End", true, "\x1b[", "F"},
                                SplitKey{"Ctrl-Up", true, "\x1b[1;5", "A"}}) {
        Terminal Term;
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
        const std::string& Prompt = Key.Advanced ? AdvancedMenuPrompt : MainMenuPrompt;
        if (Key.Advanced) {
            Term.Send("a");
            ASSERT_TRUE(Term.WaitForText(AdvancedMenuPrompt)) << Term.Screen();
        }
        const int Menus = Term.OutputCount(Prompt);
        const int Bells = Term.Bells();
        Term.Send(std::string(100, 'd') + Key.Start);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Term.Send(Key.Tail);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (Key.Advanced) {
            // The first D redraws the menu; the rest came before that prompt and is dropped.
            ASSERT_TRUE(Term.WaitForOutputCount(Prompt, Menus + 1)) << Key.Name << "\n" << Term.Screen();
            Term.Pump(300);
            EXPECT_EQ(Term.OutputCount(Prompt), Menus + 1) << Key.Name;
            EXPECT_EQ(Term.Bells(), Bells) << Key.Name << ": a dropped key rings no bell";
        } else {
            ASSERT_TRUE(Term.WaitForOutputCount(Prompt, Menus + 100)) << Key.Name << "\n" << Term.Screen();
            EXPECT_TRUE(Term.WaitForBells(Bells + 1, 3000)) << Key.Name << ": no bell for the key";
            Term.Pump(300);
            EXPECT_EQ(Term.OutputCount(Prompt), Menus + 100) << Key.Name << ": the tail changed the drive";
        }
        EXPECT_EQ(Term.OutputCount(KeyPrompt), 0) << Key.Name << ": the tail chose a fill\n" << Term.Screen();
        ExpectImageUnchanged(Key.Name);
        if (Key.Advanced) {
            Term.Send("m");
            ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, 2)) << Term.Screen();
        }
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    }
}

}  // namespace
