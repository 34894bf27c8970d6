// The console on real file descriptors: keys from a pipe and from a pseudo-terminal, the raw mode
// and its restore, and the ends of input that go through Halt. Each case runs in a child process
// (console_child.h).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "console_child.h"
#include "pc/console.h"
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
    size_t Text = Process.Seen.find("\x1b[91mLeft here");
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

}  // namespace
