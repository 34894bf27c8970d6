// The console on real file descriptors: keys from a pipe and from a pseudo-terminal, the raw mode
// and its restore, and the ends (end of input, signals) that go through Halt. Each case runs in a
// child process with its own stdin and stdout, since the console owns file descriptors 0 and 1 and
// ends its process.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "linux/console.h"
#include "linux/process.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/process.h"

namespace {

const int DeadlineMilliseconds = 10000;

long long Now() {
    struct timespec Time;
    clock_gettime(CLOCK_MONOTONIC, &Time);
    return Time.tv_sec * 1000LL + Time.tv_nsec / 1000000;
}

struct Child {
    pid_t Pid = -1;
    int Keys = -1;    // the child's keyboard: a pipe's write end, or the pty master
    int Screen = -1;  // what the child writes to its stdout (the same pty master for a pty)
    int Report = -1;  // what the child reports through fd 3
    std::string Seen;      // bytes read from Screen so far
    std::string Reported;  // bytes read from Report so far
};

// Runs Body in a child whose stdin and stdout (with stderr) are pipes (or one pseudo-terminal of 80 columns and
// PtyRows rows), with fd 3 for reports to the test. The child never returns from here.
Child Start(const std::function<void()>& Body, bool OnPty = false, unsigned short PtyRows = 25) {
    int ReportPipe[2];
    if (pipe(ReportPipe) != 0) ADD_FAILURE() << "pipe";
    Child Result;
    if (OnPty) {
        struct winsize Size = {PtyRows, 80, 0, 0};
        int Master;
        Result.Pid = forkpty(&Master, nullptr, nullptr, &Size);
        if (Result.Pid > 0) Result.Keys = Result.Screen = Master;
    } else {
        int In[2], Out[2];
        if (pipe(In) != 0 || pipe(Out) != 0) ADD_FAILURE() << "pipe";
        Result.Pid = fork();
        if (Result.Pid == 0) {
            dup2(In[0], 0);
            dup2(Out[1], 1);
            dup2(Out[1], 2);  // the messages outside the screen, seen in the order written
            close(In[0]);
            close(In[1]);
            close(Out[0]);
            close(Out[1]);
        } else {
            close(In[0]);
            close(Out[1]);
            Result.Keys = In[1];
            Result.Screen = Out[0];
        }
    }
    if (Result.Pid == 0) {
        // Either end of the report pipe may itself be fd 3.
        int Writer = fcntl(ReportPipe[1], F_DUPFD, 10);
        close(ReportPipe[0]);
        close(ReportPipe[1]);
        dup2(Writer, 3);
        close(Writer);
        InstallSignalHandlers();
        Body();
        _exit(99);  // Body is meant to end through Halt
    }
    close(ReportPipe[1]);
    Result.Report = ReportPipe[0];
    fcntl(Result.Screen, F_SETFL, O_NONBLOCK);
    fcntl(Result.Report, F_SETFL, O_NONBLOCK);
    return Result;
}

void Tell(const std::string& Bytes) {
    if (write(3, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) _exit(98);
}

void Drain(int Fd, std::string& Into) {
    char Buffer[4096];
    ssize_t Got;
    while (Fd >= 0 && (Got = read(Fd, Buffer, sizeof Buffer)) > 0) Into.append(Buffer, static_cast<size_t>(Got));
}

void Send(Child& Process, const std::string& Bytes) {
    ASSERT_EQ(write(Process.Keys, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
}

// Waits until the child has reported Text (true) or the deadline passes (false).
bool WaitForReport(Child& Process, const std::string& Text) {
    long long Deadline = Now() + DeadlineMilliseconds;
    while (Now() < Deadline) {
        Drain(Process.Report, Process.Reported);
        Drain(Process.Screen, Process.Seen);
        if (Process.Reported.find(Text) != std::string::npos) return true;
        usleep(2000);
    }
    return false;
}

// The child's exit code, or -1 (and the child killed) when it does not end before the deadline,
// or 1000 + the signal that killed it. Its screen is read meanwhile unless ReadScreen is false (a
// screen that nobody reads).
int WaitForExit(Child& Process, bool ReadScreen = true) {
    long long Deadline = Now() + DeadlineMilliseconds;
    int Status = 0;
    for (;;) {
        if (ReadScreen) Drain(Process.Screen, Process.Seen);
        Drain(Process.Report, Process.Reported);
        pid_t Done = waitpid(Process.Pid, &Status, WNOHANG);
        if (Done == Process.Pid) break;
        if (Now() > Deadline) {
            kill(Process.Pid, SIGKILL);
            waitpid(Process.Pid, &Status, 0);
            return -1;
        }
        usleep(2000);
    }
    if (ReadScreen) Drain(Process.Screen, Process.Seen);
    Drain(Process.Report, Process.Reported);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status);
}

void Finish(Child& Process) {
    for (int* Fd : {&Process.Keys, &Process.Screen, &Process.Report}) {
        if (*Fd >= 0 && (Fd == &Process.Keys || *Fd != Process.Keys)) close(*Fd);
        *Fd = -1;
    }
}

// Reads key codes for ever, reporting each as "<code>," on fd 3.
void ReportKeys() {
    for (;;) Tell(std::to_string(ReadKeyCode()) + ",");
}

TEST(ConsoleKeys, PipedKeysArriveDecodedAndTheEndOfInputHalts) {
    Child Process = Start([] {
        ExitProc = [] { Tell("hook,"); };
        ReportKeys();
    });
    Send(Process, "y\x1b[6~\r\x7f\xc3\xa9\x1b");
    close(Process.Keys);
    Process.Keys = -1;
    EXPECT_EQ(WaitForExit(Process), 1);
    // The Esc at the very end is a lone Esc: the input ended right after it.
    EXPECT_EQ(Process.Reported, "121,0,81,13,8,130,27,hook,");
    EXPECT_NE(Process.Seen.find("keldron: keyboard input ended."), std::string::npos) << Process.Seen;
    Finish(Process);
}

TEST(ConsoleKeys, ALoneEscIsDecidedWithoutTheNextKey) {
    Child Process = Start(ReportKeys);
    Send(Process, "\x1b");
    EXPECT_TRUE(WaitForReport(Process, "27,")) << Process.Reported;
    Send(Process, "\x1b[A" "q");
    EXPECT_TRUE(WaitForReport(Process, "27,0,72,113,")) << Process.Reported;
    kill(Process.Pid, SIGTERM);
    EXPECT_EQ(WaitForExit(Process), 143);
    Finish(Process);
}

TEST(ConsoleKeys, KeyWaitingReturnsWithoutAKeyAndSeesBothCodesOfAPair) {
    Child Process = Start([] {
        Tell(KeyWaiting() ? "early," : "none,");
        while (!KeyWaiting()) {
        }
        Tell(std::to_string(ReadKeyCode()) + ",");
        Tell(KeyWaiting() ? "scan waiting," : "scan lost,");
        Tell(std::to_string(ReadKeyCode()) + ",");
        Halt(0);
    });
    EXPECT_TRUE(WaitForReport(Process, "none,"));
    Send(Process, "\x1b[2~");
    EXPECT_EQ(WaitForExit(Process), 0);
    EXPECT_EQ(Process.Reported, "none,0,scan waiting,82,");
    Finish(Process);
}

struct SignalCase {
    const char* Where;
    int Signal;
    int ExitCode;
    const char* Message;
};

// A stop signal ends a blocked key wait or a pause at once, through Halt: the hook runs first.
TEST(ConsoleEnds, StopSignalsEndKeyWaitsAndPausesThroughHalt) {
    const SignalCase Cases[] = {
        {"key", SIGINT, 130, "Ctrl-C"},
        {"key", SIGTERM, 143, "SIGTERM"},
        {"key", SIGHUP, 129, "SIGHUP"},
        {"pause", SIGINT, 130, "Ctrl-C"},
        {"pause", SIGTERM, 143, "SIGTERM"},
        {"polling", SIGINT, 130, "Ctrl-C"},
    };
    for (const SignalCase& Case : Cases) {
        std::string Where = Case.Where;
        Child Process = Start([Where] {
            ExitProc = [] { Tell("hook,"); };
            Tell("ready,");
            if (Where == "key") ReadKeyCode();
            if (Where == "pause") {
                for (;;) Pause(60000);
            }
            while (!KeyWaiting()) {
            }
            Tell("key,");
        });
        ASSERT_TRUE(WaitForReport(Process, "ready,")) << Case.Where;
        usleep(20000);  // let it block; a signal before that is noted all the same
        kill(Process.Pid, Case.Signal);
        EXPECT_EQ(WaitForExit(Process), Case.ExitCode) << Case.Where << " " << Case.Signal;
        EXPECT_EQ(Process.Reported, "ready,hook,") << Case.Where << " " << Case.Signal;
        EXPECT_NE(Process.Seen.find(Case.Message), std::string::npos) << Process.Seen;
        Finish(Process);
    }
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

// ---- On a terminal -------------------------------------------------------------------------

struct termios TermiosOf(int Fd) {
    struct termios Modes = {};
    tcgetattr(Fd, &Modes);
    return Modes;
}

std::string ModesText(const struct termios& Modes) {
    std::string Text;
    Text += (Modes.c_lflag & ICANON) ? "icanon " : "-icanon ";
    Text += (Modes.c_lflag & ECHO) ? "echo " : "-echo ";
    Text += (Modes.c_lflag & ISIG) ? "isig " : "-isig ";
    Text += (Modes.c_iflag & IXON) ? "ixon " : "-ixon ";
    Text += (Modes.c_iflag & ICRNL) ? "icrnl " : "-icrnl ";
    Text += (Modes.c_oflag & OPOST) ? "opost " : "-opost ";
    Text += Modes.c_cc[VSUSP] == _POSIX_VDISABLE ? "-susp " : "susp ";
    Text += Modes.c_cc[VQUIT] == _POSIX_VDISABLE ? "-quit" : "quit";
    return Text;
}

TEST(ConsoleTerminal, RawModeTakesControlKeysAndCloseRestoresTheTerminal) {
    Child Process = Start(
        [] {
            std::string Before = ModesText(TermiosOf(0));
            SetColourTextMode();
            Tell(Before + "|" + ModesText(TermiosOf(0)) + "|");
            SetTextColour(12);
            ConsoleWrite(Text("Left here"));
            Tell("written,");
            for (int Key = 0; Key < 4; Key++) Tell(std::to_string(ReadKeyCode()) + ",");
            ConsoleClose();
            ConsoleClose();  // a second close changes nothing
            Tell(ModesText(TermiosOf(0)) + "|");
            Halt(0);
        },
        true);
    ASSERT_TRUE(WaitForReport(Process, "written,")) << Process.Reported;
    // Ctrl-Z, Ctrl-\, Ctrl-S and Enter as plain key codes: no stop, no quit, no flow control.
    Send(Process, "\x1a\x1c\x13\r");
    EXPECT_EQ(WaitForExit(Process), 0);
    std::string Cooked = "icanon echo isig ixon icrnl opost susp quit";
    EXPECT_EQ(Process.Reported, Cooked + "|-icanon -echo isig -ixon -icrnl -opost -susp -quit|written,26,28,19,13," +
                                    Cooked + "|");
    // Blank screen and home first; on close, attributes reset but the screen is not cleared again.
    size_t Text = Process.Seen.find("\x1b[40;91mLeft here");
    ASSERT_NE(Text, std::string::npos) << Process.Seen;
    EXPECT_NE(Process.Seen.rfind("\x1b[2J", Text), std::string::npos);
    std::string After = Process.Seen.substr(Text);
    EXPECT_NE(After.find("\x1b[0m"), std::string::npos);
    EXPECT_EQ(After.find("\x1b[2J"), std::string::npos);
    Finish(Process);
}

TEST(ConsoleTerminal, CtrlCOnTheTerminalEndsThroughHaltAndRestoresIt) {
    Child Process = Start(
        [] {
            SetColourTextMode();
            ExitProc = [] { Tell("hook,"); };
            Tell("ready,");
            ReadKeyCode();
            Tell("no signal,");
        },
        true);
    ASSERT_TRUE(WaitForReport(Process, "ready,"));
    Send(Process, "\x03");
    EXPECT_EQ(WaitForExit(Process), 130);
    EXPECT_EQ(Process.Reported, "ready,hook,");
    EXPECT_NE(Process.Seen.find("keldron: stopped by Ctrl-C."), std::string::npos) << Process.Seen;
    Finish(Process);
}

// A line end is one row down and nothing more, on a terminal too: output processing is off.
TEST(ConsoleTerminal, OutputReachesTheTerminalUnchanged) {
    Child Process = Start(
        [] {
            SetColourTextMode();
            ConsoleWrite(Text("ab\ncd\r\n"));
            ConsoleWrite(Text("\x1b\x01"));
            Tell("written,");
            ReadKeyCode();
            Halt(0);
        },
        true);
    ASSERT_TRUE(WaitForReport(Process, "written,"));
    Send(Process, "x");
    EXPECT_EQ(WaitForExit(Process), 0);
    EXPECT_NE(Process.Seen.find("ab\ncd\r\n\xe2\x86\x90\xe2\x98\xba"), std::string::npos) << Process.Seen;
    Finish(Process);
}

// On a taller terminal only rows 1..25 scroll; at close the region goes and the cursor stays.
TEST(ConsoleTerminal, ATallerTerminalScrollsOnlyTheTopTwentyFiveRows) {
    const std::string SetRegion = "\x1b[1;25r";
    const std::string KeepCursorResetRegion = "\x1b" "7\x1b[r\x1b" "8";
    for (unsigned short Rows : {25, 40}) {
        Child Process = Start(
            [] {
                SetColourTextMode();
                ConsoleWrite(Text("last words"));
                Halt(0);
            },
            true, Rows);
        EXPECT_EQ(WaitForExit(Process), 0) << Rows;
        size_t Region = Process.Seen.find(SetRegion);
        size_t Clear = Process.Seen.find("\x1b[2J");
        size_t Words = Process.Seen.find("last words");
        size_t Reset = Process.Seen.find(KeepCursorResetRegion);
        ASSERT_NE(Words, std::string::npos) << Rows;
        if (Rows == 25) {
            EXPECT_EQ(Region, std::string::npos) << Process.Seen;
            EXPECT_EQ(Reset, std::string::npos) << Process.Seen;
        } else {
            ASSERT_NE(Region, std::string::npos) << Process.Seen;
            EXPECT_LT(Region, Clear);  // setting the region homes the cursor: clear after it
            ASSERT_NE(Reset, std::string::npos) << Process.Seen;
            EXPECT_GT(Reset, Words);
        }
        Finish(Process);
    }
}

// ---- Output: gathered, and sent before every wait ----------------------------------------------

struct WaitCase {
    const char* Where;
    void (*Wait)();
    bool NeedsKey;  // the wait ends only with a key from the test
};

void CreateScratchFile() {
    char Path[] = "/tmp/keldron-flush-XXXXXX";
    int Fd = mkstemp(Path);
    if (Fd >= 0) close(Fd);
    FileHandle Handle;
    if (FileCreate(Text(Path), Handle) == 0) FileClose(Handle);
    unlink(Path);
}

// What the console writes is gathered, so that a screen goes out in one write; it goes out before
// anything that can block or take time, so the user always sees what the program waits for.
TEST(ConsoleOutput, GatheredOutputGoesOutBeforeEveryWait) {
    const WaitCase Cases[] = {
        {"key wait", [] { ReadKeyCode(); }, true},
        {"key poll", [] { KeyWaiting(); }, false},
        {"pause", [] { Pause(1); }, false},
        {"file call", CreateScratchFile, false},
        {"flush", FlushConsole, false},
    };
    for (const WaitCase& Case : Cases) {
        SCOPED_TRACE(Case.Where);
        void (*Wait)() = Case.Wait;
        for (bool OnPty : {false, true}) {
            Child Process = Start(
                [Wait] {
                    SetColourTextMode();
                    ConsoleWrite(Text("before the wait"));
                    Tell("gathered,");
                    // Held here, past the console, until the test has looked at the screen.
                    char Go;
                    if (read(0, &Go, 1) != 1) _exit(97);
                    Wait();
                    Tell("waited,");
                    Halt(0);
                },
                OnPty);
            ASSERT_TRUE(WaitForReport(Process, "gathered,"));
            Drain(Process.Screen, Process.Seen);
            EXPECT_EQ(Process.Seen.find("before the wait"), std::string::npos) << "written before any wait";
            Send(Process, "g");
            if (Case.NeedsKey) {
                long long Deadline = Now() + DeadlineMilliseconds;
                while (Process.Seen.find("before the wait") == std::string::npos && Now() < Deadline) {
                    Drain(Process.Screen, Process.Seen);
                    usleep(2000);
                }
                EXPECT_NE(Process.Seen.find("before the wait"), std::string::npos) << "not out during the key wait";
                Send(Process, "k");
            }
            ASSERT_TRUE(WaitForReport(Process, "waited,"));
            EXPECT_NE(Process.Seen.find("before the wait"), std::string::npos) << (OnPty ? "pty" : "pipe");
            EXPECT_EQ(WaitForExit(Process), 0);
            Finish(Process);
        }
    }
}

// A screen that nobody reads (a frozen ssh session, a pipe reader that stopped) blocks the output.
// A stop signal must still end the program, through Halt and its hook, whose own output and the
// closing lines are dropped rather than waited for.
TEST(ConsoleOutput, AStopSignalEndsOutputThatNobodyReads) {
    for (bool OnPty : {false, true}) {
        for (int Signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(OnPty ? "pty " : "pipe ") + strsignal(Signal));
            Child Process = Start(
                [] {
                    ExitProc = [] {
                        ConsoleWriteLn(Text("First sector written back to what it was originally."));
                        FlushConsole();
                        Tell("hook,");
                    };
                    SetColourTextMode();
                    Tell("ready,");
                    const std::string Row(79, 'x');
                    for (;;) {
                        for (int Line = 0; Line < 2000; Line++) ConsoleWriteLn(Text(Row.data(), Row.size()));
                        KeyWaiting();
                    }
                },
                OnPty);
            ASSERT_TRUE(WaitForReport(Process, "ready,"));
            // Let the output fill up and block; a signal before that is noted all the same.
            usleep(100000);
            kill(Process.Pid, Signal);
            int Code = WaitForExit(Process, false);
            EXPECT_TRUE(Code == 128 + Signal || Code == 1000 + Signal) << "ended with " << Code;
            EXPECT_EQ(Process.Reported, "ready,hook,");
            Finish(Process);
        }
    }
}

// TERM dumb or unset on a terminal, or no terminal at all: plain text, not one escape sequence.
TEST(ConsoleOutput, WithoutAUsableTerminalTheOutputHasNoEscapeSequence) {
    struct TermCase {
        const char* Term;  // nullptr: unset
        bool OnPty;
        bool Escapes;
    };
    const TermCase Cases[] = {
        {"xterm", true, true}, {"dumb", true, false}, {"", true, false}, {nullptr, true, false}, {"xterm", false, false},
    };
    for (const TermCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Term ? Case.Term : "(unset)") + (Case.OnPty ? " on a pty" : " on a pipe"));
        const char* Term = Case.Term;
        Child Process = Start(
            [Term] {
                if (Term)
                    setenv("TERM", Term, 1);
                else
                    unsetenv("TERM");
                unsetenv("NO_COLOR");
                SetColourTextMode();
                SetTextColour(12);
                ConsoleWrite(Text("Press a key to continue "));
                ReadKeyCode();
                ConsoleWrite('\r');
                ClearToLineEnd();
                SetTextColour(7);
                ConsoleWriteLn(Text("next"));
                ClearScreen();
                ConsoleWriteLn(Text("menu"));
                Halt(0);
            },
            Case.OnPty);
        long long Deadline = Now() + DeadlineMilliseconds;
        while (Process.Seen.find("continue") == std::string::npos && Now() < Deadline) {
            Drain(Process.Screen, Process.Seen);
            usleep(2000);
        }
        Send(Process, "k");
        EXPECT_EQ(WaitForExit(Process), 0);
        EXPECT_EQ(Process.Seen.find('\x1b') != std::string::npos, Case.Escapes) << Process.Seen;
        if (!Case.Escapes) {
            EXPECT_EQ(Process.Seen, "Press a key to continue \r\nnext\r\nmenu\r\n");
        }
        Finish(Process);
    }
}

// With the keys piped in, a note about a small terminal is shown and the program goes on at once:
// a script keeps its keys for the screens they were meant for.
TEST(ConsoleOutput, WithPipedKeysTheSizeNoteWaitsForNothing) {
    Child Process = Start(
        [] {
            struct winsize Small = {20, 60, 0, 0};
            ioctl(1, TIOCSWINSZ, &Small);
            int Keys[2];
            if (pipe(Keys) != 0) _exit(96);
            dup2(Keys[0], 0);
            ConfirmStartNotes();
            Tell("went on,");
            Halt(0);
        },
        true);
    EXPECT_EQ(WaitForExit(Process), 0);
    EXPECT_EQ(Process.Reported, "went on,");
    EXPECT_NE(Process.Seen.find("this one is 60x20."), std::string::npos) << Process.Seen;
    EXPECT_EQ(Process.Seen.find("Press a key to go on"), std::string::npos) << Process.Seen;
    Finish(Process);
}

}  // namespace
