// The console on real file descriptors: keys from a pipe and from a pseudo-terminal, the raw mode
// and its restore, the ends of input that go through Halt, and the output gathered and sent before
// every wait. Each case runs in a child process (console_child.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console_child.h"
#include "linux/console.h"
#include "linux/keyboard.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/process.h"

using namespace child;

namespace {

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
    EXPECT_EQ(WaitForExit(Process), KilledBy(SIGTERM));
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

// ---- On a terminal -------------------------------------------------------------------------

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
    std::string Cooked = CookedModes;
    EXPECT_EQ(Process.Reported, Cooked + "|" + RawModes + "|written,26,28,19,13," +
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
    EXPECT_EQ(WaitForExit(Process), KilledBy(SIGINT));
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
// An ending signal must still end the program, through Halt and its hook, whose own output and the
// closing lines are dropped rather than waited for.
TEST(ConsoleOutput, AnEndingSignalEndsOutputThatNobodyReads) {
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
