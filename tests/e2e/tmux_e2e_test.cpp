// The program in the terminals people run it in. Inside a real tmux at 80x25, read back with
// capture-pane; and under the TERM values of the Linux console, screen and xterm's 256-colour
// entry, whose key sequences differ, through the test terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "screens.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace screens;

const std::string Drive0Header = TargetLine(HardDrive0);
const std::string Drive1Header = TargetLine(HardDrive1);

std::string Quoted(const std::string& Value) {
    std::string Out = "'";
    for (char C : Value) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Out + "'";
}

// Runs a shell command with a deadline and returns its output and exit code.
struct CommandResult {
    std::string Output;
    int Code = -1;
};
CommandResult RunCommand(const std::string& Command) {
    CommandResult Result;
    FILE* Pipe = popen(("timeout 10 " + Command + " 2>&1").c_str(), "r");
    if (Pipe == nullptr) return Result;
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Result.Output.append(Buffer, Got);
    int Status = pclose(Pipe);
    Result.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Result;
}

// One tmux server of the test's own, on its own socket, with no user configuration; it is
// killed when the object goes.
class TmuxServer {
public:
    TmuxServer() : Socket_("keldron-test-" + std::to_string(getpid())) {}
    // The server leaves its socket file behind when killed; it goes too.
    ~TmuxServer() {
        std::string Path = Tmux("display-message -p '#{socket_path}'").Output;
        Tmux("kill-server");
        while (!Path.empty() && Path.back() == '\n') Path.pop_back();
        if (Path.find("/" + Socket_) != std::string::npos) unlink(Path.c_str());
    }

    // The server hands its environment on to every pane: a UTF-8 locale with colours allowed,
    // whatever the test runner was started with. TERM in a pane is tmux's own.
    CommandResult Tmux(const std::string& Arguments) {
        return RunCommand("env -u NO_COLOR -u COLUMNS -u LINES LC_ALL=C.UTF-8 tmux -L " + Quoted(Socket_) +
                          " -f /dev/null " + Arguments);
    }
    std::string Capture(bool WithAttributes = false) {
        return Tmux(std::string("capture-pane -p ") + (WithAttributes ? "-e " : "") + "-t keldron").Output;
    }
    // Polls the pane until Text shows, for at most TimeoutMs.
    bool WaitForText(const std::string& Text, int TimeoutMs = e2e::DefaultTimeoutMs) {
        auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (Clock::now() < Deadline) {
            if (Capture().find(Text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool Keys(const std::string& Names) { return Tmux("send-keys -t keldron " + Names).Code == 0; }

private:
    std::string Socket_;
};

std::vector<std::string> RowsOf(const std::string& Text) {
    std::vector<std::string> Out;
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos) End = Text.size();
        std::string Line = Text.substr(Start, End - Start);
        while (!Line.empty() && Line.back() == ' ') Line.pop_back();
        Out.push_back(Line);
        Start = End + 1;
    }
    return Out;
}

bool HasLine(const std::string& Screen, const std::string& Line) {
    for (const std::string& Row : RowsOf(Screen))
        if (Row == Line) return true;
    return false;
}

// Every line of Expected that shows something stands on a row of Screen.
void ExpectLinesShown(const std::string& Screen, const Lines& Expected) {
    for (const std::string& Line : Expected) {
        if (!Line.empty()) {
            EXPECT_TRUE(HasLine(Screen, Line)) << "missing \"" << Line << "\" in\n" << Screen;
        }
    }
}

TEST(Tmux, StartUpAndMainMenuAt80x25) {
    if (RunCommand("tmux -V").Code != 0) GTEST_SKIP() << "tmux is not installed";
    e2e::TempDir Disks;
    e2e::TempDir Work;
    const std::string Image = Disks.File("hd0.img");
    e2e::MakeImage(Image, e2e::SampleMbr());

    TmuxServer Server;
    // The drives are wired explicitly and drive 81h not at all, whatever the caller's environment.
    // The pane's shell reports the exit code itself: tmux now and then marks a pane dead without
    // ever recording its exit status.
    // The records live in the test's own state directory, never in the caller's.
    const std::string Program = "env -u KELDRON_HD1 KELDRON_HD0=" + Quoted(Image) + " XDG_STATE_HOME=" +
                                Quoted(Work.Path() + "/state") + " " + Quoted(KELDRON_BINARY) +
                                "; echo keldron exited with $?";
    CommandResult Started = Server.Tmux("new-session -d -s keldron -x 80 -y 25 -c " + Quoted(Work.Path()) + " " +
                                        Quoted(Program) + " \\; set-option -t keldron remain-on-exit on");
    ASSERT_EQ(Started.Code, 0) << Started.Output;
    EXPECT_EQ(Server.Tmux("display-message -p -t keldron '#{pane_width}x#{pane_height}'").Output, "80x25\n");

    // capture-pane drops trailing blanks
    ASSERT_TRUE(Server.WaitForText(PromptRow(QuestionPrompt))) << Server.Capture();
    ExpectLinesShown(Server.Capture(), Join({Banner(e2e::ImageDescription(Image)), Warning, {PromptRow(QuestionPrompt)}}));
    // The warning is light red: tmux hands back the bright red the program chose.
    const std::string Coloured = Server.Capture(true);
    EXPECT_NE(Coloured.find("\x1b[91m" + WarningHead), std::string::npos) << Coloured;

    ASSERT_TRUE(Server.Keys("y"));
    ASSERT_TRUE(Server.WaitForText(PromptRow(MainMenuPrompt))) << Server.Capture();
    ExpectLinesShown(Server.Capture(), Join({MainMenu(HardDrive0, "off", e2e::ImageDescription(Image)), {PromptRow(MainMenuPrompt)}}));

    // tmux's own sequences for these keys: none is a menu choice, PgDn's scan code is Q's code and
    // Right's is M's. D afterwards proves that the menu is still waiting.
    ASSERT_TRUE(Server.Keys("PageDown PageUp Right Home End F1 F5 F12 C-Up IC DC"));
    ASSERT_TRUE(Server.Keys("d"));
    EXPECT_TRUE(Server.WaitForText(Drive1Header)) << Server.Capture();
    ASSERT_TRUE(Server.Keys("l"));
    EXPECT_TRUE(Server.WaitForText(LoopModeLine("on"))) << Server.Capture();

    ASSERT_TRUE(Server.Keys("q"));
    EXPECT_TRUE(Server.WaitForText("keldron exited with 0")) << Server.Capture();
    EXPECT_TRUE(Work.Entries().empty()) << "the menu wrote a file";
}

// In a job-control shell: stopped with kill -TSTP, the program hands the terminal back and the
// shell reports the job stopped; after fg its keys act at once again (no echo, no Enter). Ended by
// SIGTERM afterwards, it puts nothing on the drive and the shell sees the signal.
TEST(Tmux, AStoppedProgramGoesOnAfterFgAndTheShellSeesTheSignalThatEndsIt) {
    if (RunCommand("tmux -V").Code != 0) GTEST_SKIP() << "tmux is not installed";
    if (RunCommand("bash --version").Code != 0) GTEST_SKIP() << "bash is not installed";
    e2e::TempDir Disks;
    e2e::TempDir Work;
    const std::string Image = Disks.File("hd0.img");
    e2e::MakeImage(Image, e2e::SampleMbr());
    const e2e::Bytes Original = e2e::ReadFileBytes(Image);

    TmuxServer Server;
    CommandResult Started = Server.Tmux("new-session -d -s keldron -x 80 -y 25 -c " + Quoted(Work.Path()) +
                                        " 'env PS1=\\$\\  bash --norc --noprofile -i'");
    ASSERT_EQ(Started.Code, 0) << Started.Output;
    ASSERT_TRUE(Server.WaitForText("$")) << Server.Capture();
    const std::string Command = "env -u KELDRON_HD1 KELDRON_HD0=" + Quoted(Image) + " XDG_STATE_HOME=" +
                                Quoted(Work.Path() + "/state") + " " + Quoted(KELDRON_BINARY);
    ASSERT_TRUE(Server.Keys("-l " + Quoted(Command)));
    ASSERT_TRUE(Server.Keys("Enter"));
    ASSERT_TRUE(Server.WaitForText("Continue (Y/N)?")) << Server.Capture();
    ASSERT_TRUE(Server.Keys("y"));
    ASSERT_TRUE(Server.WaitForText(Drive0Header)) << Server.Capture();

    // The program is the shell's only child.
    std::string Shell = Server.Tmux("display-message -p -t keldron '#{pane_pid}'").Output;
    while (!Shell.empty() && Shell.back() == '\n') Shell.pop_back();
    CommandResult Child = RunCommand("cat /proc/" + Shell + "/task/" + Shell + "/children");
    const pid_t Program = static_cast<pid_t>(atol(Child.Output.c_str()));
    ASSERT_GT(Program, 0) << Child.Output;

    ASSERT_EQ(kill(Program, SIGTSTP), 0);
    ASSERT_TRUE(Server.WaitForText("Stopped")) << Server.Capture();
    ASSERT_TRUE(Server.Keys("-l fg"));
    ASSERT_TRUE(Server.Keys("Enter"));
    ASSERT_TRUE(Server.WaitForText(Drive0Header)) << Server.Capture();
    ASSERT_TRUE(Server.Keys("d"));
    EXPECT_TRUE(Server.WaitForText(Drive1Header)) << "d did not act at once after fg\n" << Server.Capture();

    ASSERT_EQ(kill(Program, SIGTERM), 0);
    EXPECT_TRUE(Server.WaitForText("keldron: stopped by signal SIGTERM.")) << Server.Capture();
    ASSERT_TRUE(Server.WaitForText("$")) << Server.Capture();
    ASSERT_TRUE(Server.Keys("-l " + Quoted("echo keldron ended with $?")));
    ASSERT_TRUE(Server.Keys("Enter"));
    EXPECT_TRUE(Server.WaitForText("keldron ended with 143")) << Server.Capture();
    EXPECT_EQ(e2e::FirstDifference(Original, e2e::ReadFileBytes(Image)), "");
}

// The same program, the same screens, whatever the terminal calls itself; each family's own
// sequences for keys without a character only ring the bell.
struct TerminalCase {
    const char* Term;
    std::vector<std::string> KeysWithoutCharacter;
};

// Names the case by its TERM in test names and failure messages.
void PrintTo(const TerminalCase& Case, std::ostream* Out) { *Out << "TERM=" << Case.Term; }

class TerminalTypes : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalTypes, StartUpMenuAndKeysBehaveTheSame) {
    const TerminalCase& Case = GetParam();
    e2e::TempDir Disks;
    e2e::TempDir Work;
    const std::string Image = Disks.File("hd0.img");
    e2e::MakeImage(Image, e2e::SampleMbr());

    e2e::Terminal Term;
    ASSERT_TRUE(Term.Start(Work.Path(), {{"TERM", Case.Term}, {"KELDRON_HD0", Image}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    const int WarningRow = Term.FindRow(WarningHead);
    ASSERT_NE(WarningRow, 0) << Term.Screen();
    EXPECT_EQ(Term.Foreground(WarningRow, 2), 12) << "the warning is light red";
    EXPECT_NE(Term.FindRow(BannerDriveLine(HardDrive0)), 0) << Term.Screen();

    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << Term.Screen();
    const int Header = Term.FindRow(Drive0Header);
    ASSERT_NE(Header, 0) << Term.Screen();
    EXPECT_EQ(Term.Foreground(Header, 20), 14) << "the drive name is yellow";
    const int Option = Term.FindRow("   [D] .... ");
    ASSERT_NE(Option, 0) << Term.Screen();
    EXPECT_EQ(Term.Foreground(Option, 4), 3) << "the option key is cyan";

    const int Menus = Term.OutputCount(MainMenuPrompt);
    int Bells = Term.Bells();
    for (const std::string& Key : Case.KeysWithoutCharacter) {
        Term.Send(Key);
        EXPECT_TRUE(Term.WaitForBells(++Bells, 3000)) << Case.Term << ": no bell for a key without a character";
    }
    EXPECT_EQ(Term.OutputCount(MainMenuPrompt), Menus) << Case.Term << ": a key without a character chose an option";
    EXPECT_NE(Term.FindRow(Drive0Header), 0) << Term.Screen();

    Term.Send("d");
    EXPECT_TRUE(Term.WaitForText(Drive1Header)) << Term.Screen();
    Term.Send("q");
    const e2e::ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << e2e::Describe(Status);
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Families, TerminalTypes,
    testing::Values(
        // The Linux console: F1..F5 as "[[A".."[[E", Home and End in VT220 form.
        TerminalCase{"linux", {"\x1b[[A", "\x1b[[E", "\x1b[1~", "\x1b[4~", "\x1b[6~", "\x1b[A", "\x1b[2~"}},
        // screen and tmux: SS3 cursor keys in application mode, F1..F4 in SS3 form.
        TerminalCase{"screen", {"\x1bOA", "\x1bOC", "\x1bOP", "\x1b[1~", "\x1b[5~", "\x1b[6~", "\x1b[24~"}},
        // xterm: CSI with modifiers, SS3 F1..F4, H and F for Home and End.
        TerminalCase{"xterm-256color",
                     {"\x1b[1;5A", "\x1b[1;2C", "\x1b[H", "\x1b[F", "\x1bOQ", "\x1b[15;5~", "\x1b[6;3~"}}),
    [](const testing::TestParamInfo<TerminalCase>& Info) {
        std::string Name;
        for (const char* C = Info.param.Term; *C; C++) Name += isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
        return Name;
    });

}  // namespace
