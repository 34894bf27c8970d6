// The ends that come as signals, on real file descriptors: every signal whose default action ends
// the process ends a key wait or a pause through Halt and then the process by that signal; a fault
// puts the terminal back and takes its default action; a stop asked for by SIGTSTP leaves the
// terminal as it was found, and the program gets its modes back when it is continued. Each case
// runs in a child process (console_child.h).
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console_child.h"
#include "linux/console.h"
#include "pc/console.h"
#include "pc/process.h"

using namespace child;

namespace {

struct EndingSignal {
    int Signal;
    std::string LastLine;
};

std::string Named(const std::string& Name) { return "keldron: stopped by signal " + Name + "."; }

// Every signal whose default action ends the process, as another process sends it. The faults
// among them come from kill here, so they are noted like the rest.
std::vector<EndingSignal> EndingSignals() {
    return {
        {SIGHUP, "keldron: stopped: the terminal hung up (SIGHUP)."},
        {SIGINT, "keldron: stopped by Ctrl-C."},
        {SIGQUIT, Named("SIGQUIT")},
        {SIGILL, Named("SIGILL")},
        {SIGTRAP, Named("SIGTRAP")},
        {SIGABRT, Named("SIGABRT")},
        {SIGBUS, Named("SIGBUS")},
        {SIGFPE, Named("SIGFPE")},
        {SIGUSR1, Named("SIGUSR1")},
        {SIGSEGV, Named("SIGSEGV")},
        {SIGUSR2, Named("SIGUSR2")},
        {SIGALRM, Named("SIGALRM")},
        {SIGTERM, Named("SIGTERM")},
        {SIGSTKFLT, Named("SIGSTKFLT")},
        {SIGXCPU, Named("SIGXCPU")},
        {SIGVTALRM, Named("SIGVTALRM")},
        {SIGPROF, Named("SIGPROF")},
        {SIGIO, Named("SIGIO")},
        {SIGPWR, Named("SIGPWR")},
        {SIGSYS, Named("SIGSYS")},
        {SIGRTMIN, Named("SIGRTMIN")},
        {SIGRTMIN + 3, Named("SIGRTMIN+3")},
        {SIGRTMAX, Named("SIGRTMAX")},
    };
}

// The child waits in a key wait, in a pause, or polling KeyWaiting as the key prompts do; the hook
// reports that it ran, as the program's hook puts the kept sector back.
void WaitThere(const std::string& Where) {
    ExitProc = [] { Tell("hook,"); };
    Tell("ready,");
    if (Where == "key") ReadKeyCode();
    if (Where == "pause") {
        for (;;) Pause(60000);
    }
    while (!KeyWaiting()) {
    }
    Tell("key,");
}

// Ends the process by the signal itself after Halt, with no core file of that orderly end: the
// child may dump one in a scratch directory, and none must appear.
TEST(ConsoleEnds, EverySignalThatWouldEndTheProcessEndsItThroughHaltAndThenBySignal) {
    char Pattern[] = "/tmp/keldron-signals-XXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    const std::string Scratch = Pattern;
    std::vector<std::pair<std::string, EndingSignal>> Cases;
    for (const EndingSignal& Ending : EndingSignals()) Cases.push_back({"key", Ending});
    for (const char* Where : {"pause", "polling"})
        for (int Signal : {SIGINT, SIGQUIT, SIGUSR1, SIGTERM})
            for (const EndingSignal& Ending : EndingSignals())
                if (Ending.Signal == Signal) Cases.push_back({Where, Ending});
    for (const auto& [Where, Ending] : Cases) {
        Child Process = Start([Where, Scratch] {
            struct rlimit Core;
            getrlimit(RLIMIT_CORE, &Core);
            Core.rlim_cur = Core.rlim_max;
            setrlimit(RLIMIT_CORE, &Core);
            if (chdir(Scratch.c_str()) != 0) _exit(97);
            WaitThere(Where);
        });
        ASSERT_TRUE(WaitForReport(Process, "ready,")) << Where;
        usleep(20000);  // let it block; a signal before that is noted all the same
        kill(Process.Pid, Ending.Signal);
        EXPECT_EQ(WaitForExit(Process), KilledBy(Ending.Signal)) << Where << " " << Ending.LastLine;
        EXPECT_FALSE(Process.CoreDumped) << Where << " " << Ending.LastLine;
        EXPECT_EQ(Process.Reported, "ready,hook,") << Where << " " << Ending.LastLine;
        // The last line goes to stderr, which the child shares with its screen here.
        EXPECT_NE(Process.Seen.find(Ending.LastLine + "\n"), std::string::npos) << Process.Seen;
        Finish(Process);
    }
    std::vector<std::string> Left;
    for (const auto& Entry : std::filesystem::directory_iterator(Scratch)) Left.push_back(Entry.path().filename());
    EXPECT_TRUE(Left.empty()) << "a core file of an orderly end: " << Left.front();
    std::filesystem::remove_all(Scratch);
}

TEST(ConsoleEnds, APauseWithoutASignalSleepsItsTime) {
    Child Process = Start([] {
        long long Start = Now();
        Pause(200);
        Tell(Now() - Start >= 200 ? "slept," : "short,");
        Halt(0);
    });
    EXPECT_EQ(WaitForExit(Process), 0);
    EXPECT_EQ(Process.Reported, "slept,");
    Finish(Process);
}

// A fault of the program's own cannot be noted and returned from, and Halt cannot run after it:
// the terminal goes back at once and the default action ends the process, without looping.
TEST(ConsoleEnds, AFaultOfTheProgramPutsTheTerminalBackAndTakesItsDefaultAction) {
    struct FaultCase {
        const char* Name;
        int Signal;
        void (*Fault)();
    };
    const FaultCase Cases[] = {
        {"a write to a page without access", SIGSEGV,
         [] {
             void* Page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile int*>(Page) = 1;
         }},
        {"abort", SIGABRT, [] { abort(); }},
        {"SIGFPE raised by the program", SIGFPE, [] { raise(SIGFPE); }},
        {"SIGBUS raised by the program", SIGBUS, [] { raise(SIGBUS); }},
    };
    // The handlers as the harness installs them, and as the program's own start does.
    for (bool ThroughStart : {false, true}) {
        for (const FaultCase& Case : Cases) {
            SCOPED_TRACE(ThroughStart ? "installed by StartPlatform" : "installed by the harness");
            void (*Fault)() = Case.Fault;
            Child Process = Start(
                [Fault, ThroughStart] {
                    if (ThroughStart) {
                        static char Name[] = "keldron";
                        char* Arguments[] = {Name, nullptr};
                        StartPlatform(1, Arguments);
                    }
                    SetColourTextMode();
                    SetTextColour(12);
                    FlushConsole();  // the colour on the terminal before the fault
                    ExitProc = [] { Tell("hook,"); };
                    Tell("ready,");
                    Fault();
                    Tell("went on,");
                    Halt(0);
                },
                true);
            ASSERT_TRUE(WaitForReport(Process, "ready,")) << Case.Name;
            EXPECT_EQ(WaitForExit(Process), KilledBy(Case.Signal)) << Case.Name;
            EXPECT_EQ(Process.Reported, "ready,") << Case.Name;
            EXPECT_EQ(ModesText(TermiosOf(Process.Keys)), CookedModes) << Case.Name;
            size_t Colour = Process.Seen.find("\x1b[40;91m");
            ASSERT_NE(Colour, std::string::npos) << Process.Seen;
            EXPECT_NE(Process.Seen.find("\x1b[0m", Colour), std::string::npos) << Case.Name << ": colour left set";
            Finish(Process);
        }
    }
}

// ---- Job control -----------------------------------------------------------------------------

// Reads keys for ever, reporting each as "<code>:<the terminal's modes>,"; q ends through Halt.
[[noreturn]] void ReportKeysWithModes() {
    SetColourTextMode();
    SetTextColour(12);
    Tell("ready,");
    for (;;) {
        uint8_t Code = ReadKeyCode();
        Tell(std::to_string(Code) + ":" + ModesText(TermiosOf(0)) + ",");
        if (Code == 'q') Halt(0);
    }
}

// A job-control shell in miniature on a pseudo-terminal: it runs ReportKeysWithModes as a job in a
// process group of its own, in the foreground. Each time the job stops it reports the modes that
// the job left, takes the terminal back and sets the modes of its prompt as a shell does, then
// hands the terminal to the job again and continues it. It reports "job <pid>," first, then
// "stopped <signal>:<modes>|continued," for each stop and "ended <status>," at the end. With
// KillWhenStopped it kills the stopped job instead, as a shell's kill does: SIGTERM and then SIGCONT,
// the terminal kept; a job that stops again then is reported and killed with SIGKILL.
Child StartJobUnderAShell(bool KillWhenStopped = false) {
    return Start(
        [KillWhenStopped] {
            signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal over from the background
            const struct termios PromptModes = TermiosOf(0);
            pid_t Job = fork();
            if (Job == 0) {
                setpgid(0, 0);
                tcsetpgrp(0, getpid());
                signal(SIGTTOU, SIG_DFL);
                Tell("job " + std::to_string(getpid()) + ",");
                ReportKeysWithModes();
            }
            setpgid(Job, Job);
            tcsetpgrp(0, Job);
            bool Killed = false;
            for (;;) {
                int Status = 0;
                if (waitpid(Job, &Status, WUNTRACED) < 0) {
                    if (errno == EINTR) continue;
                    Tell("lost the job,");
                    _exit(1);
                }
                if (WIFSTOPPED(Status) && Killed) {
                    Tell("stopped again " + std::to_string(WSTOPSIG(Status)) + ",");
                    kill(-Job, SIGKILL);
                    continue;
                }
                if (WIFSTOPPED(Status)) {
                    Tell("stopped " + std::to_string(WSTOPSIG(Status)) + ":" + ModesText(TermiosOf(0)) + "|");
                    tcsetpgrp(0, getpid());
                    tcsetattr(0, TCSANOW, &PromptModes);
                    if (KillWhenStopped) {
                        kill(-Job, SIGTERM);
                        kill(-Job, SIGCONT);
                        Killed = true;
                        Tell("killed,");
                        continue;
                    }
                    tcsetpgrp(0, Job);
                    kill(-Job, SIGCONT);
                    Tell("continued,");
                    continue;
                }
                Tell("ended " + std::to_string(WIFEXITED(Status) ? WEXITSTATUS(Status) : KilledBy(WTERMSIG(Status))) +
                     ",");
                _exit(0);
            }
        },
        true);
}

pid_t JobPid(const Child& Shell) {
    size_t At = Shell.Reported.find("job ");
    return At == std::string::npos ? -1 : static_cast<pid_t>(std::stol(Shell.Reported.substr(At + 4)));
}

// Stopped by SIGTSTP the program leaves the terminal to the shell as it found it; stopped by
// SIGSTOP it cannot. Either way, once continued it takes its own modes again, over the prompt's:
// keys are read one at a time again and Ctrl-\ is a key, not a quit.
TEST(ConsoleJobControl, AStoppedProgramGetsItsModesBackWhenContinued) {
    struct StopCase {
        int Signal;
        std::string ModesWhileStopped;
    };
    const StopCase Cases[] = {{SIGTSTP, CookedModes}, {SIGSTOP, RawModes}};
    for (const StopCase& Case : Cases) {
        Child Shell = StartJobUnderAShell();
        ASSERT_TRUE(WaitForReport(Shell, "ready,")) << Shell.Reported;
        pid_t Job = JobPid(Shell);
        ASSERT_GT(Job, 0) << Shell.Reported;
        kill(Job, Case.Signal);
        ASSERT_TRUE(WaitForReport(Shell, "continued,")) << Case.Signal << ": " << Shell.Reported;
        EXPECT_NE(Shell.Reported.find("stopped " + std::to_string(Case.Signal) + ":" + Case.ModesWhileStopped + "|"),
                  std::string::npos)
            << Shell.Reported;
        // A key typed before the program has seen the continue would still meet the prompt's modes.
        ASSERT_TRUE(WaitForModes(Shell.Keys, RawModes)) << Case.Signal << ": " << ModesText(TermiosOf(Shell.Keys));
        Send(Shell, "\x1c" "q");
        EXPECT_EQ(WaitForExit(Shell), 0) << Shell.Reported;
        EXPECT_NE(Shell.Reported.find(std::string("continued,28:") + RawModes + ",113:" + RawModes + ",ended 0,"),
                  std::string::npos)
            << Case.Signal << ": " << Shell.Reported;
        // While stopped by SIGTSTP the shell's output shows in its own colours.
        if (Case.Signal == SIGTSTP) {
            EXPECT_NE(Shell.Seen.find("\x1b[0m"), std::string::npos) << Shell.Seen;
        }
        Finish(Shell);
    }
}

// Killed while stopped, the program is continued in the background: it ends by the signal and
// leaves the terminal alone, rather than stopping again for want of it.
TEST(ConsoleJobControl, AStoppedProgramThatIsKilledEndsWithoutTakingTheTerminalAgain) {
    Child Shell = StartJobUnderAShell(true);
    ASSERT_TRUE(WaitForReport(Shell, "ready,")) << Shell.Reported;
    pid_t Job = JobPid(Shell);
    ASSERT_GT(Job, 0) << Shell.Reported;
    kill(Job, SIGTSTP);
    EXPECT_EQ(WaitForExit(Shell), 0) << Shell.Reported;
    EXPECT_NE(Shell.Reported.find(std::string("|killed,ended ") + std::to_string(KilledBy(SIGTERM)) + ","),
              std::string::npos)
        << Shell.Reported;
    EXPECT_NE(Shell.Seen.find("keldron: stopped by signal SIGTERM."), std::string::npos) << Shell.Seen;
    EXPECT_EQ(ModesText(TermiosOf(Shell.Keys)), CookedModes);
    Finish(Shell);
}

// A session leader's process group has no job-control shell: the kernel discards its stop, and the
// program goes on with its modes and keys as before.
TEST(ConsoleJobControl, AStopThatTheKernelDiscardsLeavesTheProgramGoingOn) {
    Child Process = Start(ReportKeysWithModes, true);
    ASSERT_TRUE(WaitForReport(Process, "ready,"));
    kill(Process.Pid, SIGTSTP);
    // The terminal went back as found for the stop (the colour reset shows it) and came back raw.
    long long Deadline = Now() + DeadlineMilliseconds;
    while (Process.Seen.find("\x1b[0m") == std::string::npos && Now() < Deadline) {
        Drain(Process.Screen, Process.Seen);
        usleep(2000);
    }
    ASSERT_NE(Process.Seen.find("\x1b[0m"), std::string::npos) << "the terminal was not put back for the stop";
    ASSERT_TRUE(WaitForModes(Process.Keys, RawModes)) << ModesText(TermiosOf(Process.Keys));
    Send(Process, "\x1c" "q");
    EXPECT_EQ(WaitForExit(Process), 0);
    EXPECT_EQ(Process.Reported, std::string("ready,28:") + RawModes + ",113:" + RawModes + ",");
    Finish(Process);
}

// A pause that a stop and a continue interrupt sleeps its full time all the same.
TEST(ConsoleJobControl, APauseGoesOnAfterAStop) {
    Child Process = Start(
        [] {
            Tell("ready,");
            long long Start = Now();
            Pause(400);
            Tell(Now() - Start >= 400 ? "slept," : "short,");
            Halt(0);
        },
        true);
    ASSERT_TRUE(WaitForReport(Process, "ready,"));
    usleep(50000);
    kill(Process.Pid, SIGTSTP);
    EXPECT_EQ(WaitForExit(Process), 0);
    EXPECT_EQ(Process.Reported, "ready,slept,");
    Finish(Process);
}

}  // namespace
