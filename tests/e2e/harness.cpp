/*
 * Starts the program under test as a child process, feeds it keys and gathers what it shows and
 * how it ends. A Terminal runs it on a pseudo-terminal: PumpUntil reads the output, and Feed both
 * keeps it raw and passes it to a libvterm screen, so a wait can look at the current screen or at
 * all output so far. Nothing arrives unless some call pumps, so the waits do the reading
 * themselves. Piped runs go through one shared routine that writes the keys and collects the
 * output until it closes or time runs out. The remaining helpers build disk images, derive the
 * identity text behind a kept record's name, and prepare and read strace runs.
 */
#include "harness.h"


#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#ifndef KELDRON_BINARY
#error "KELDRON_BINARY must name the program under test"
#endif

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never returns a negative number, because poll takes a negative timeout as "wait for ever".
int MillisecondsLeft(Clock::time_point Deadline) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return Left < 0 ? 0 : static_cast<int>(Left);
}

// Picks the length by the size of the code point, then puts six bits in each following byte.
// U+00E9 takes the second branch: E9h >> 6 is 3, giving C3h, and E9h & 3Fh is 29h, giving A9h.
void AppendUtf8(std::string& Out, uint32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// A cell that was never written holds no character and becomes a space, so the text after it keeps
// its column. The inner loop adds the combining characters that share a cell with their base
// character.
std::string CellsText(const VTermScreenCell* Cells, int Count) {
    std::string Out;
    for (int Column = 0; Column < Count; ++Column) {
        const VTermScreenCell& Cell = Cells[Column];
        if (Cell.chars[0] == 0) {
            Out += ' ';
            continue;
        }
        for (int I = 0; I < VTERM_MAX_CHARS_PER_CELL && Cell.chars[I] != 0; ++I) AppendUtf8(Out, Cell.chars[I]);
    }
    return Out;
}

std::string TrimRight(std::string Value) {
    while (!Value.empty() && Value.back() == ' ') Value.pop_back();
    return Value;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". An empty needle has to be
// turned away first, since the search would match at the same place for ever.
int CountOccurrences(const std::string& Haystack, const std::string& Needle) {
    if (Needle.empty()) return 0;
    int Count = 0;
    for (size_t At = Haystack.find(Needle); At != std::string::npos; At = Haystack.find(Needle, At + Needle.size()))
        ++Count;
    return Count;
}

// The environment of a child: only what a login shell would minimally give, plus Env. The kept
// copies of first sectors go below WorkDir, so that tests running side by side never see each
// other's.
std::vector<std::string> ChildEnvironment(const std::string& WorkDir, const Environment& Env, const Wrapper& Under) {
    Environment All = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
                       {"HOME", "/tmp"},
                       {"XDG_STATE_HOME", WorkDir + "/state"},
                       {"TERM", "xterm"},
                       {"LC_ALL", "C.UTF-8"}};
    // The leak check of a sanitizer build cannot run under a tracer, and would fail the program's
    // end there.
    if (!Under.empty()) All["ASAN_OPTIONS"] = "detect_leaks=0";
    // Applied last, so a value the test passes replaces the default of the same name, the
    // sanitizer options included.
    for (const auto& [Name, Value] : Env) All[Name] = Value;
    std::vector<std::string> Out;
    for (const auto& [Name, Value] : All) Out.push_back(Name + "=" + Value);
    return Out;
}

// In a freshly forked child: go to WorkDir and replace the process with the program.
[[noreturn]] void ExecProgram(const std::string& WorkDir, const std::vector<std::string>& EnvList,
                              const std::vector<std::string>& Arguments, const Wrapper& Under) {
    // Failures leave through _exit, which skips the exit handlers and buffered output copied from
    // the test runner by the fork. Code 126 means the directory could not be entered, 127 that the
    // exec failed.
    if (chdir(WorkDir.c_str()) != 0) _exit(126);
    std::vector<char*> Argv;
    // The argument and environment arrays hold pointers into these local strings, so the strings
    // must stay alive and unchanged until the exec. With a wrapper, its words come first and the
    // program's path becomes one of its arguments.
    std::string Binary = KELDRON_BINARY;
    std::vector<std::string> Words = Under;
    for (auto& Word : Words) Argv.push_back(Word.data());
    Argv.push_back(Binary.data());
    std::vector<std::string> Args = Arguments;
    for (auto& Arg : Args) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    std::vector<std::string> EnvCopy = EnvList;
    std::vector<char*> Envp;
    for (auto& Entry : EnvCopy) Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    // The program handles these itself; the test runner's own dispositions must not leak in.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    // A signal that is ignored stays ignored across exec, and RunWithPipedKeys leaves SIGPIPE
    // ignored in the runner, so a later child would inherit that without this line.
    signal(SIGPIPE, SIG_DFL);
    // The mask of blocked signals also survives exec; with SIGTERM left blocked, for example, a
    // test that sends it would see nothing happen.
    sigset_t None;
    sigemptyset(&None);
    sigprocmask(SIG_SETMASK, &None, nullptr);
    // The program is named by its path, with no search. A wrapper such as strace is given by bare
    // name, so it needs the variant that looks through PATH, which is the runner's own PATH and
    // not the one in Envp.
    if (Under.empty())
        execve(Binary.c_str(), Argv.data(), Envp.data());
    else
        execvpe(Argv[0], Argv.data(), Envp.data());
    _exit(127);
}

ExitStatus StatusFromWait(int WaitStatus) {
    ExitStatus Status;
    if (WIFEXITED(WaitStatus)) {
        Status.Exited = true;
        Status.Code = WEXITSTATUS(WaitStatus);
    } else if (WIFSIGNALED(WaitStatus)) {
        Status.Signalled = true;
        Status.Signal = WTERMSIG(WaitStatus);
    }
    return Status;
}

// Waits for Pid until the deadline, polling waitpid; kills it when the deadline passes.
ExitStatus Reap(pid_t Pid, Clock::time_point Deadline, int& WaitStatus) {
    // The child is looked at before the clock, so even a deadline that has already passed gives an
    // ended child its real status instead of a kill.
    for (;;) {
        pid_t Done = waitpid(Pid, &WaitStatus, WNOHANG);
        if (Done == Pid) return StatusFromWait(WaitStatus);
        // There is no such child to wait for, for instance because it was collected earlier; the
        // status goes back with nothing set.
        if (Done < 0 && errno != EINTR) {
            ExitStatus Lost;
            return Lost;
        }
        if (Clock::now() >= Deadline) {
            kill(Pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block. It collects the killed child,
            // which would otherwise stay behind as a zombie.
            while (waitpid(Pid, &WaitStatus, 0) < 0 && errno == EINTR) {
            }
            ExitStatus Killed;
            Killed.TimedOut = true;
            return Killed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string Describe(const ExitStatus& Status) {
    // Reap sets only TimedOut for a child it killed itself, so that case is told apart from a
    // program that died by a signal of its own.
    if (Status.TimedOut) return "did not end in time (killed)";
    if (Status.Exited) return "exited with code " + std::to_string(Status.Code);
    if (Status.Signalled) return std::string("killed by signal ") + strsignal(Status.Signal);
    return "ended in an unknown way";
}

// --- Terminal --------------------------------------------------------------------------------

struct TerminalCallbacks {
    // libvterm calls these as plain C functions and hands back the Terminal that was registered
    // with them as User. Returning 1 tells it that the event was handled.
    static int Bell(void* User) {
        ++static_cast<Terminal*>(User)->Bells_;
        return 1;
    }
    // Called with the top line just before it scrolls off. Lines arrive oldest first, which is the
    // order Transcript relies on, and are turned into text here because the cells belong to
    // libvterm.
    static int PushLine(int Cols, const VTermScreenCell* Cells, void* User) {
        static_cast<Terminal*>(User)->Scrolled_.push_back(TrimRight(CellsText(Cells, Cols)));
        return 1;
    }
    // Only the latest state is kept: TerminalRestoredProblem asks how the cursor and the alternate
    // screen were left, not what happened to them in between.
    static int SetTermProp(VTermProp Prop, VTermValue* Value, void* User) {
        Terminal* Self = static_cast<Terminal*>(User);
        if (Prop == VTERM_PROP_CURSORVISIBLE) Self->CursorVisible_ = Value->boolean;
        if (Prop == VTERM_PROP_ALTSCREEN) Self->AltScreen_ = Value->boolean;
        return 1;
    }
};

// The entries are positional and must follow the order of the struct in vterm.h. The table is
// static because libvterm keeps the pointer to it, not a copy.
static const VTermScreenCallbacks ScreenCallbacks = {
    nullptr,                             // damage
    nullptr,                             // moverect
    nullptr,                             // movecursor
    TerminalCallbacks::SetTermProp,      // settermprop
    TerminalCallbacks::Bell,             // bell
    nullptr,                             // resize
    TerminalCallbacks::PushLine,         // sb_pushline
    nullptr,                             // sb_popline
};

// The callbacks are set before the reset, so that the properties the reset establishes are
// reported too. They carry this object's address, so a Terminal must stay where it was
// constructed.
Terminal::Terminal() {
    Vt_ = vterm_new(Rows, Columns);
    vterm_set_utf8(Vt_, 1);
    Vs_ = vterm_obtain_screen(Vt_);
    vterm_screen_set_callbacks(Vs_, &ScreenCallbacks, this);
    vterm_screen_enable_altscreen(Vs_, 1);
    vterm_screen_reset(Vs_, 1);
}

Terminal::~Terminal() {
    // A test that fails halfway leaves its program running, and this ends it. The check for a
    // positive number matters: after a failed fork Pid_ is -1, and kill would take that as every
    // process it may signal.
    if (Pid_ > 0 && !Reaped_) {
        kill(Pid_, SIGKILL);
        while (waitpid(Pid_, &WaitStatus_, 0) < 0 && errno == EINTR) {
        }
    }
    if (Master_ >= 0) close(Master_);
    vterm_free(Vt_);
}

bool Terminal::Start(const std::string& WorkDir, const Environment& Env, const std::vector<std::string>& Arguments,
                     const Wrapper& Under) {
    // The kernel's own defaults for a new terminal: line input and echo on. The program must hand
    // them back like this.
    int ProbeMaster, ProbeSlave;
    if (openpty(&ProbeMaster, &ProbeSlave, nullptr, nullptr, nullptr) != 0) return false;
    // Kept for the whole run: the child's terminal starts with these settings, and
    // TerminalRestoredProblem compares the final ones against them.
    tcgetattr(ProbeSlave, &Initial_);
    close(ProbeSlave);
    close(ProbeMaster);

    struct winsize Size {};
    Size.ws_row = static_cast<unsigned short>(WindowRows_);
    Size.ws_col = static_cast<unsigned short>(WindowColumns_);
    std::vector<std::string> EnvList = ChildEnvironment(WorkDir, Env, Under);
    // In the child this returns 0, with the new terminal as its controlling terminal and as its
    // input, output and error. The parent gets the master side, through which it types and reads.
    Pid_ = forkpty(&Master_, nullptr, &Initial_, &Size);
    if (Pid_ < 0) return false;
    if (Pid_ == 0) ExecProgram(WorkDir, EnvList, Arguments, Under);
    // Without this, the read loop in PumpUntil would block once the output is drained, and Send
    // would block on a full input buffer instead of draining the output.
    fcntl(Master_, F_SETFL, fcntl(Master_, F_GETFL) | O_NONBLOCK);
    return true;
}

// Takes effect at the next Start, which hands the size to the new terminal. The emulated screen
// keeps its Rows by Columns whatever is set here.
void Terminal::SetWindowSize(int WindowRows, int WindowColumns) {
    WindowRows_ = WindowRows;
    WindowColumns_ = WindowColumns;
}

// A write may take only part of the bytes, so the rest is sent from where it stopped. It gives up
// without a report at the default timeout or on a real error; the wait that follows in the test
// then fails.
void Terminal::Send(const std::string& KeyBytes) {
    size_t Done = 0;
    auto Deadline = Clock::now() + std::chrono::milliseconds(DefaultTimeoutMs);
    while (Done < KeyBytes.size() && Clock::now() < Deadline) {
        ssize_t Put = write(Master_, KeyBytes.data() + Done, KeyBytes.size() - Done);
        if (Put > 0) {
            Done += static_cast<size_t>(Put);
        } else if (Put < 0 && (errno == EAGAIN || errno == EINTR)) {
            Pump(10);  // the program is busy writing; drain its output so it can read again
        } else {
            return;
        }
    }
}

void Terminal::SendSignal(int Signal) {
    // Once the child has been collected, its process number may be given to an unrelated process,
    // so nothing is sent after that.
    if (Pid_ > 0 && !Reaped_) kill(Pid_, Signal);
}

void Terminal::Feed(const char* Data, size_t Length) {
    Output_.append(Data, Length);
    vterm_input_write(Vt_, Data, Length);
    // Answers to the program's queries (cursor position and the like) go back as a terminal would.
    char Reply[256];
    size_t Got;
    // libvterm queues its answers while it interprets the input. They are taken out in pieces of
    // up to 256 bytes until the queue is empty, so that none is left for a later call.
    while ((Got = vterm_output_read(Vt_, Reply, sizeof Reply)) > 0) {
        ssize_t Ignored = write(Master_, Reply, Got);
        (void)Ignored;
    }
}

// With no condition to meet, this reads for the full time given and returns early only when the
// output ends or polling fails.
void Terminal::Pump(int TimeoutMs) {
    PumpUntil(TimeoutMs, nullptr, nullptr);
}

// The condition is tested before anything else, so one that already holds returns at once, even
// with a timeout of 0, and text that came with the end of the output still counts. The result is
// true only when the condition was met.
bool Terminal::PumpUntil(int TimeoutMs, bool (*Done)(Terminal&, const void*), const void* Arg) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        if (Done && Done(*this, Arg)) return true;
        if (EndOfOutput_) return false;
        int Left = MillisecondsLeft(Deadline);
        if (Left == 0) return false;
        struct pollfd Wait = {Master_, POLLIN, 0};
        // Waits in slices of at most 100 ms; an empty slice goes back to the top, where the
        // condition and the deadline are looked at again.
        int Ready = poll(&Wait, 1, std::min(Left, 100));
        if (Ready < 0 && errno != EINTR) return false;
        if (Ready <= 0) continue;
        char Chunk[65536];
        // Takes everything that is ready before the condition is tested again, so a screen drawn
        // in several writes is less often judged half finished.
        for (;;) {
            ssize_t Got = read(Master_, Chunk, sizeof Chunk);
            if (Got > 0) {
                Feed(Chunk, static_cast<size_t>(Got));
                continue;
            }
            if (Got < 0 && errno == EINTR) continue;
            // On Linux, reading the master after the last user of the other side has closed it
            // fails with EIO instead of returning 0, so both count as the end.
            if (Got == 0 || (Got < 0 && errno != EAGAIN)) EndOfOutput_ = true;  // EIO: the program closed its side
            break;
        }
        if (!Done && EndOfOutput_) return false;
    }
}

// Looks only at the screen as it stands, so text already erased or scrolled off is missed;
// WaitForOutputCount is the one to use for that. The text travels through a void pointer because a
// lambda with captures cannot become the plain function pointer that PumpUntil takes.
bool Terminal::WaitForText(const std::string& Text, int TimeoutMs) {
    return PumpUntil(
        TimeoutMs, [](Terminal& T, const void* A) { return T.FindRow(*static_cast<const std::string*>(A)) != 0; },
        &Text);
}

// Searches the untrimmed row, so Text may end in spaces, as a prompt can.
bool Terminal::WaitForRowText(int Row, const std::string& Text, int TimeoutMs) {
    struct Want {
        int Row;
        const std::string* Text;
    } Arg = {Row, &Text};
    return PumpUntil(
        TimeoutMs,
        [](Terminal& T, const void* A) {
            const Want* W = static_cast<const Want*>(A);
            return T.RawRow(W->Row).find(*W->Text) != std::string::npos;
        },
        &Arg);
}

// Counts in everything received since the start, so text drawn again counts again. A test reads
// the count before a key and waits for one more: with the menu drawn once, it waits for 2 and
// cannot mistake the old menu for the new one. Each call goes through the whole output.
int Terminal::OutputCount(const std::string& Text) const {
    return CountOccurrences(PlainText(Output_), Text);
}

bool Terminal::WaitForOutputCount(const std::string& Text, int Count, int TimeoutMs) {
    struct Want {
        const std::string* Text;
        int Count;
    } Arg = {&Text, Count};
    return PumpUntil(
        TimeoutMs,
        [](Terminal& T, const void* A) {
            const Want* W = static_cast<const Want*>(A);
            // At least, not exactly: one round of reading can bring in several occurrences at
            // once.
            return T.OutputCount(*W->Text) >= W->Count;
        },
        &Arg);
}

bool Terminal::WaitForBells(int Count, int TimeoutMs) {
    return PumpUntil(
        TimeoutMs, [](Terminal& T, const void* A) { return T.Bells() >= *static_cast<const int*>(A); }, &Count);
}

bool Terminal::AnswerPromptsUntil(const std::string& Text, int Count, int TimeoutMs) {
    const std::string Prompt = KeyPrompt;
    auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    // A prompt that stands at the cursor now has not been answered yet.
    int Answered = OutputCount(Prompt);
    // Such a prompt starts its row and leaves the cursor one column past its last character. With
    // three prompts in the output and the third still waiting, Answered drops from 3 to 2, and the
    // loop below sends its key at once.
    if (RawRow(CursorRow()).rfind(Prompt, 0) == 0 && CursorColumn() == static_cast<int>(Prompt.size()) + 1)
        --Answered;
    for (;;) {
        // Tested before a key is sent, so that no extra key is typed once the awaited text is
        // there; it would be taken as a choice in the menu.
        if (OutputCount(Text) >= Count) return true;
        if (OutputCount(Prompt) > Answered) {
            // Goes up by one even if several prompts have arrived, so each prompt gets one key and
            // the next round deals with the next prompt.
            ++Answered;
            Send(" ");
        }
        if (EndOfOutput_ || Clock::now() >= Deadline) return OutputCount(Text) >= Count;
        struct Want {
            const std::string* Text;
            int Count;
            const std::string* Prompt;
            int Answered;
        } Arg = {&Text, Count, &Prompt, Answered};
        // Wakes for either event, the awaited text or a new prompt. The result is ignored because
        // the top of the loop works out again which of them it was.
        PumpUntil(
            MillisecondsLeft(Deadline),
            [](Terminal& T, const void* A) {
                const Want* W = static_cast<const Want*>(A);
                return T.OutputCount(*W->Text) >= W->Count || T.OutputCount(*W->Prompt) > W->Answered;
            },
            &Arg);
    }
}

// Rows count from 1 here and from 0 in libvterm. The full width is returned, blanks included; the
// string can be longer than Columns in bytes, since a character may take several.
std::string Terminal::RawRow(int Row) const {
    std::vector<VTermScreenCell> Cells(Columns);
    for (int Column = 0; Column < Columns; ++Column) {
        VTermPos Pos = {Row - 1, Column};
        vterm_screen_get_cell(Vs_, Pos, &Cells[Column]);
    }
    return CellsText(Cells.data(), Columns);
}

std::string Terminal::Row(int Row) const {
    return TrimRight(RawRow(Row));
}

std::string Terminal::Screen() const {
    std::string Out;
    for (int R = 1; R <= Rows; ++R) Out += Row(R) + "\n";
    return Out;
}

// Stops at the bottom of the screen, so the list can be shorter than Count, and a comparison with
// the expected lines then fails instead of reading past the screen. First must be at least 1.
std::vector<std::string> Terminal::RowRange(int First, int Count) const {
    std::vector<std::string> Lines;
    for (int R = First; R < First + Count && R <= Rows; ++R) Lines.push_back(Row(R));
    return Lines;
}

// Gives the topmost match, counted from 1, with 0 for none. Rows are searched one by one, so text
// that wraps onto the next row is not found.
int Terminal::FindRow(const std::string& Text) const {
    for (int R = 1; R <= Rows; ++R)
        if (RawRow(R).find(Text) != std::string::npos) return R;
    return 0;
}

// Returns a PC colour number, with the default colour reported as 7 and anything outside the 16
// basic colours as -1. Bright red is 9 in the terminal's numbering and becomes 8 + PcOfAnsi[1] =
// 12, the value the tests expect for an error line.
int Terminal::Foreground(int Row, int Column) const {
    VTermScreenCell Cell;
    VTermPos Pos = {Row - 1, Column - 1};
    vterm_screen_get_cell(Vs_, Pos, &Cell);
    if (VTERM_COLOR_IS_DEFAULT_FG(&Cell.fg)) return 7;
    if (!VTERM_COLOR_IS_INDEXED(&Cell.fg) || Cell.fg.indexed.idx > 15) return -1;
    // The terminal numbers its colours the ANSI way (1 red, 4 blue); the PC palette swaps those
    // pairs (1 blue, 4 red). The mapping is its own inverse.
    static const int PcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int Index = Cell.fg.indexed.idx;
    return Index < 8 ? PcOfAnsi[Index] : 8 + PcOfAnsi[Index - 8];
}

// Here the default colour is -1, which keeps it apart from a black background set on purpose (0),
// and a colour outside the basic 16 is -2. The terminal's blue, 4, becomes 1.
int Terminal::Background(int Row, int Column) const {
    VTermScreenCell Cell;
    VTermPos Pos = {Row - 1, Column - 1};
    vterm_screen_get_cell(Vs_, Pos, &Cell);
    if (VTERM_COLOR_IS_DEFAULT_BG(&Cell.bg)) return -1;
    if (!VTERM_COLOR_IS_INDEXED(&Cell.bg) || Cell.bg.indexed.idx > 15) return -2;
    static const int PcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int Index = Cell.bg.indexed.idx;
    return Index < 8 ? PcOfAnsi[Index] : 8 + PcOfAnsi[Index - 8];
}

int Terminal::CursorRow() const {
    VTermPos Pos;
    vterm_state_get_cursorpos(vterm_obtain_state(Vt_), &Pos);
    return Pos.row + 1;
}

int Terminal::CursorColumn() const {
    VTermPos Pos;
    vterm_state_get_cursorpos(vterm_obtain_state(Vt_), &Pos);
    return Pos.col + 1;
}

// Lines that scrolled off come first, then all rows of the present screen, so the list ends in
// empty strings when the lower rows are blank.
std::vector<std::string> Terminal::Transcript() const {
    std::vector<std::string> Lines = Scrolled_;
    for (int R = 1; R <= Rows; ++R) Lines.push_back(Row(R));
    return Lines;
}

ExitStatus Terminal::WaitForExit(int TimeoutMs) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    // A child can be collected only once, so a second call answers from the stored status.
    if (Reaped_) return StatusFromWait(WaitStatus_);
    // Drain the output first: a program blocked on a full terminal would never end.
    while (!EndOfOutput_ && Clock::now() < Deadline) {
        Pump(std::min(MillisecondsLeft(Deadline), 100));
        int Status;
        // Checked between reads because the terminal can stay open after the program has ended,
        // for instance when a process it started still holds it.
        if (waitpid(Pid_, &Status, WNOHANG) == Pid_) {
            WaitStatus_ = Status;
            Reaped_ = true;
            Pump(50);  // whatever was still in the terminal's buffer
            return StatusFromWait(WaitStatus_);
        }
    }
    // Reached when the output has ended or the time is up. In the first case Reap waits out what
    // is left of the time; in the second it looks once and then kills.
    ExitStatus Status = Reap(Pid_, Deadline, WaitStatus_);
    Reaped_ = true;
    return Status;
}

// Returns an empty string when all is restored, otherwise every problem found, so that one failure
// message shows them all.
std::string Terminal::TerminalRestoredProblem() {
    std::string Problems;
    struct termios Now {};
    // On Linux the master side answers with the settings of the side the program used, so they can
    // still be read after the program has closed it.
    if (tcgetattr(Master_, &Now) != 0) {
        Problems += "cannot read the terminal's settings; ";
    } else {
        if ((Now.c_lflag & ICANON) != (Initial_.c_lflag & ICANON)) Problems += "line input (ICANON) not restored; ";
        if ((Now.c_lflag & ECHO) != (Initial_.c_lflag & ECHO)) Problems += "echo not restored; ";
        if ((Now.c_lflag & ISIG) != (Initial_.c_lflag & ISIG)) Problems += "ISIG not restored; ";
        if ((Now.c_iflag & ICRNL) != (Initial_.c_iflag & ICRNL)) Problems += "ICRNL not restored; ";
        if ((Now.c_oflag & OPOST) != (Initial_.c_oflag & OPOST)) Problems += "output processing not restored; ";
    }
    VTermState* State = vterm_obtain_state(Vt_);
    VTermValue Value;
    // The pen is the style the next character would be written in, which is what a shell prompt
    // would inherit from the program.
    vterm_state_get_penattr(State, VTERM_ATTR_FOREGROUND, &Value);
    if (!VTERM_COLOR_IS_DEFAULT_FG(&Value.color)) Problems += "foreground colour left set; ";
    vterm_state_get_penattr(State, VTERM_ATTR_BACKGROUND, &Value);
    if (!VTERM_COLOR_IS_DEFAULT_BG(&Value.color)) Problems += "background colour left set; ";
    vterm_state_get_penattr(State, VTERM_ATTR_BOLD, &Value);
    if (Value.boolean) Problems += "bold left on; ";
    vterm_state_get_penattr(State, VTERM_ATTR_REVERSE, &Value);
    if (Value.boolean) Problems += "reverse left on; ";
    if (!CursorVisible_) Problems += "cursor left hidden; ";
    if (AltScreen_) Problems += "alternate screen left on; ";
    return Problems;
}

// An empty image path leaves its variable unset instead of setting it to nothing. The result is
// false as soon as one step does not come about in time, and the screen then shows which one.
bool StartToMainMenu(Terminal& Term, const std::string& WorkDir, const std::string& Image, const std::string& Image1,
                     const std::vector<std::string>& Arguments) {
    Environment Env;
    if (!Image.empty()) Env["KELDRON_HD0"] = Image;
    if (!Image1.empty()) Env["KELDRON_HD1"] = Image1;
    if (!Term.Start(WorkDir, Env, Arguments)) return false;
    if (!Term.WaitForText(QuestionPrompt)) return false;
    // Taken before the key is sent, so a menu drawn at once is still seen as a new one.
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("y");
    return Term.WaitForOutputCount(MainMenuPrompt, Menus + 1);
}

// The main menu must be showing, since the key means something else to other prompts; in loop
// mode, for one, it only stops the loop.
ExitStatus QuitFromMainMenu(Terminal& Term) {
    Term.Send("q");
    return Term.WaitForExit();
}

// --- Piped runs ------------------------------------------------------------------------------

namespace {

// Keys piped in, stderr (and stdout, unless ScreenFile names a file for it) captured.
PipedRun RunWithPipedKeys(const std::string& WorkDir, const Environment& Env, const std::string& Input,
                          const std::string& ScreenFile, const std::vector<std::string>& Arguments, int TimeoutMs,
                          const Wrapper& Under) {
    PipedRun Run;
    int In[2], Out[2];
    if (pipe(In) != 0 || pipe(Out) != 0) return Run;
    std::vector<std::string> EnvList = ChildEnvironment(WorkDir, Env, Under);
    pid_t Pid = fork();
    if (Pid == 0) {
        setsid();  // no controlling terminal: the program must not reach the test runner's
        dup2(In[0], 0);
        // Opened before ExecProgram changes directory, so a relative name is taken from the
        // runner's directory, not from WorkDir.
        int Screen = ScreenFile.empty() ? Out[1] : open(ScreenFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Differs from the 126 and 127 of ExecProgram, so the exit code tells which step of the
        // start failed.
        if (Screen < 0) _exit(125);
        dup2(Screen, 1);
        // Without a file, Screen is the pipe itself, which the next line still needs for the error
        // output.
        if (Screen != Out[1]) close(Screen);
        dup2(Out[1], 2);
        // The child must not keep its copy of the writing end: with that open, it would hold its
        // own input pipe open and never see the end of the keys.
        close(In[0]);
        close(In[1]);
        close(Out[0]);
        close(Out[1]);
        ExecProgram(WorkDir, EnvList, Arguments, Under);
    }
    // The parent gives up its copies for the same reason: while it held the writing end of the
    // output, reading would never report the end.
    close(In[0]);
    close(Out[1]);
    auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    // A program that ends before it has read all the keys makes the next write fail; with the
    // signal ignored, that is an error code here and not the death of the test runner.
    signal(SIGPIPE, SIG_IGN);
    // A long input could fill the pipe while the program is itself stuck writing output. A write
    // that does not block lets the loop go on to read that output.
    fcntl(In[1], F_SETFL, fcntl(In[1], F_GETFL) | O_NONBLOCK);
    size_t Written = 0;
    bool OutputOpen = true;
    while (OutputOpen && Clock::now() < Deadline) {
        if (In[1] >= 0 && Written < Input.size()) {
            ssize_t Put = write(In[1], Input.data() + Written, Input.size() - Written);
            // An error other than a full pipe or an interruption means nobody will read the rest,
            // so the keys count as all sent and the pipe is closed.
            if (Put > 0) Written += static_cast<size_t>(Put);
            else if (Put < 0 && errno != EAGAIN && errno != EINTR) Written = Input.size();
        }
        if (In[1] >= 0 && Written >= Input.size()) {
            close(In[1]);  // the end of the keys: the program sees end of input
            In[1] = -1;
        }
        struct pollfd Wait = {Out[0], POLLIN, 0};
        // At most 50 ms a turn, so keys that did not fit are tried again soon even when the
        // program prints nothing.
        if (poll(&Wait, 1, std::min(MillisecondsLeft(Deadline), 50)) > 0) {
            char Chunk[65536];
            ssize_t Got = read(Out[0], Chunk, sizeof Chunk);
            if (Got > 0) Run.Output.append(Chunk, static_cast<size_t>(Got));
            else if (Got == 0 || errno != EINTR) OutputOpen = false;
        }
    }
    if (In[1] >= 0) close(In[1]);
    close(Out[0]);
    int WaitStatus = 0;
    // Output closed: the program is ending, give it a moment. Still open: it overran, kill it.
    Run.Status = Reap(Pid, OutputOpen ? Clock::now() : std::max(Deadline, Clock::now() + std::chrono::seconds(2)),
                      WaitStatus);
    return Run;
}

}  // namespace

PipedRun RunPiped(const std::string& WorkDir, const Environment& Env, const std::string& Input,
                  const std::vector<std::string>& Arguments, int TimeoutMs, const Wrapper& Under) {
    return RunWithPipedKeys(WorkDir, Env, Input, "", Arguments, TimeoutMs, Under);
}

// The normal output goes to ScreenFile, so the Output of the result holds only what the program
// wrote to its error output.
PipedRun RunToFile(const std::string& WorkDir, const Environment& Env, const std::string& Input,
                   const std::string& ScreenFile, const std::vector<std::string>& Arguments, int TimeoutMs) {
    return RunWithPipedKeys(WorkDir, Env, Input, ScreenFile, Arguments, TimeoutMs, Wrapper());
}

// Drops escape sequences, bells and the carriage return of a line end, so "\x1b[1mYes\r\n" becomes
// "Yes\n". A carriage return not followed by a newline stays, which lets a test see where a prompt
// was erased.
std::string PlainText(const std::string& Output) {
    std::string Out;
    for (size_t I = 0; I < Output.size(); ++I) {
        char C = Output[I];
        if (C == '\x1b' && I + 1 < Output.size()) {
            if (Output[I + 1] == '[') {
                size_t J = I + 2;
                while (J < Output.size() && !(Output[J] >= 0x40 && Output[J] <= 0x7E)) ++J;
                I = J;
            } else {
                // Any other escape is taken to be two bytes long.
                ++I;
            }
            continue;
        }
        if (C == '\a') continue;
        if (C == '\r' && I + 1 < Output.size() && Output[I + 1] == '\n') continue;
        Out += C;
    }
    return Out;
}

// Removes a newline that comes right after a full Columns characters and so joins what was broken
// at the width of the screen. A line that really ends at that width is joined to the next one as
// well.
std::string Unwrapped(const std::string& Plain) {
    std::string Out;
    size_t Column = 0;
    for (size_t I = 0; I < Plain.size(); ++I) {
        char C = Plain[I];
        if (C == '\n' && Column == static_cast<size_t>(Columns)) {
            Column = 0;
            continue;
        }
        Out += C;
        if (C == '\n' || C == '\r') Column = 0;
        else if ((static_cast<uint8_t>(C) & 0xC0) != 0x80) ++Column;  // one a character, not a byte
    }
    return Out;
}

// Plays the output into a fresh emulator and returns the lines that scrolled off followed by the
// final screen, blank rows included. As on a raw terminal, a newline without a carriage return
// moves down and stays in the same column.
std::vector<std::string> RenderLines(const std::string& Output) {
    struct Collector {
        std::vector<std::string> Lines;
    } Sink;
    VTerm* Vt = vterm_new(Rows, Columns);
    vterm_set_utf8(Vt, 1);
    VTermScreen* Vs = vterm_obtain_screen(Vt);
    // Local storage is enough for the table and the sink, because the emulator that points to them
    // is freed before the function returns.
    VTermScreenCallbacks Callbacks = {};
    Callbacks.sb_pushline = [](int Cols, const VTermScreenCell* Cells, void* User) {
        static_cast<Collector*>(User)->Lines.push_back(TrimRight(CellsText(Cells, Cols)));
        return 1;
    };
    vterm_screen_set_callbacks(Vs, &Callbacks, &Sink);
    vterm_screen_reset(Vs, 1);
    vterm_input_write(Vt, Output.data(), Output.size());
    std::vector<VTermScreenCell> Cells(Columns);
    for (int R = 0; R < Rows; ++R) {
        for (int C = 0; C < Columns; ++C) vterm_screen_get_cell(Vs, VTermPos{R, C}, &Cells[C]);
        Sink.Lines.push_back(TrimRight(CellsText(Cells.data(), Columns)));
    }
    vterm_free(Vt);
    return Sink.Lines;
}

// --- Images ----------------------------------------------------------------------------------

Bytes SampleMbr() {
    Bytes Sector(512, 0);
    // A short stretch of real-mode code and a message, as a boot sector would carry.
    const uint8_t Code[] = {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0x50, 0x07, 0x50, 0x1F, 0xFC,
                            0xBE, 0x1B, 0x7C, 0xBF, 0x1B, 0x06, 0x50, 0x57, 0xB9, 0xE5, 0x01, 0xF3, 0xA4, 0xCB};
    std::copy(std::begin(Code), std::end(Code), Sector.begin());
    const char Message[] = "Missing operating system";
    // The length leaves out the string's closing null. The 24 characters fill 60h to 77h, clear of
    // the 28 bytes of code at the start and of the disk signature at 1B8h.
    std::copy(Message, Message + sizeof Message - 1, Sector.begin() + 0x60);
    Sector[0x1B8] = 0x4B;  // disk signature
    Sector[0x1B9] = 0x45;
    Sector[0x1BA] = 0x4C;
    Sector[0x1BB] = 0x44;
    // Partition 1: bootable, type 83h, LBA 2048, 63,488 sectors.
    const uint8_t Entry[16] = {0x80, 0x20, 0x21, 0x00, 0x83, 0xFE, 0xFF, 0xFF,
                               0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00};
    // The partition table starts at 446 and has room for four entries of 16 bytes, up to the end
    // mark at 510. The three others stay zero, which means unused. Numbers are stored low byte
    // first: 00 08 00 00 is 800h, or 2048, and 00 F8 00 00 is F800h, or 63,488.
    std::copy(std::begin(Entry), std::end(Entry), Sector.begin() + 446);
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
    return Sector;
}

// The same seed gives the same bytes on every run, as unsigned arithmetic wraps in a defined way.
// The top byte is used because the low bits of such a generator repeat quickly. No byte is ever 0,
// so a stretch wiped with zeros cannot pass for the filler.
Bytes ImageFiller(size_t Length, uint32_t Seed) {
    Bytes Out(Length);
    uint32_t State = Seed;
    for (size_t I = 0; I < Length; ++I) {
        State = State * 1664525u + 1013904223u;
        uint8_t Byte = static_cast<uint8_t>(State >> 24);
        Out[I] = Byte == 0 ? 0x5A : Byte;
    }
    return Out;
}

// Size must be at least the length of FirstSector, which is copied over the start of the filler.
// The seed is fixed, so images of one size differ only in that sector.
void MakeImage(const std::string& Path, const Bytes& FirstSector, size_t Size) {
    Bytes Image = ImageFiller(Size, 12345);
    std::copy(FirstSector.begin(), FirstSector.end(), Image.begin());
    WriteFileBytes(Path, Image);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadFileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const Bytes& Content) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

// Size is shown as given: "hd0.img" with "32 MB" and ReadOnly set gives "hd0.img (32 MB, image
// file, read-only)".
std::string ImageDescription(const std::string& Path, const std::string& Size, bool ReadOnly) {
    return Path + " (" + Size + ", image file" + (ReadOnly ? ", read-only" : "") + ")";
}

SampleDisk::SampleDisk() : Image(Dir.File("hd0.img")) {
    MakeImage(Image, SampleMbr());
    // Read back from the file instead of kept from memory, so later comparisons start from what
    // was really stored.
    Original = ReadFileBytes(Image);
}

// An empty result means the two are equal. The sizes are compared first, so the loop can use one
// index for both. A lost end mark would read "offset 510 holds 00h, expected 55h".
std::string FirstDifference(const Bytes& Expected, const Bytes& Actual) {
    if (Expected.size() != Actual.size())
        return "size " + std::to_string(Actual.size()) + ", expected " + std::to_string(Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I) {
        if (Expected[I] != Actual[I]) {
            char Line[96];
            snprintf(Line, sizeof Line, "offset %zu holds %02Xh, expected %02Xh", I, Actual[I], Expected[I]);
            return Line;
        }
    }
    return "";
}

// --- Kept records ----------------------------------------------------------------------------

namespace {

using support::Crc32Of;

// Finds the device by its major and minor number, so the path it was opened under does not matter.
// An attribute that does not exist reads as an empty string, and MediumIdentityOf uses that to
// tell partitions and loop devices from others.
std::string SysfsValue(const struct stat& Device, const std::string& Leaf) {
    std::ifstream In("/sys/dev/block/" + std::to_string(major(Device.st_rdev)) + ":" + std::to_string(minor(Device.st_rdev)) +
                     "/" + Leaf);
    std::string Value;
    std::getline(In, Value);
    return Value;
}

}  // namespace

namespace {

// Device, inode and what tells the file from a later one with its inode number: the birth time,
// else the inode generation, else the change time.
std::string FileIdentityOf(const std::string& Path) {
    struct stat Status;
    if (stat(Path.c_str(), &Status) != 0) return "";
    std::string Identity = "dev=" + std::to_string(Status.st_dev) + " ino=" + std::to_string(Status.st_ino) + " ";
    struct statx Birth;
    char Stamp[64];
    // A successful call is not enough: the mask says whether the file system really supplied a
    // birth time.
    if (statx(AT_FDCWD, Path.c_str(), 0, STATX_BTIME, &Birth) == 0 && (Birth.stx_mask & STATX_BTIME)) {
        snprintf(Stamp, sizeof Stamp, "birth=%lld.%09u", static_cast<long long>(Birth.stx_btime.tv_sec), Birth.stx_btime.tv_nsec);
        return Identity + Stamp;
    }
    // Opened without blocking, so that a path naming a pipe with no writer, for example, does not
    // hang the test.
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    unsigned int Generation = 0;
    bool HasGeneration = Fd >= 0 && ioctl(Fd, FS_IOC_GETVERSION, &Generation) == 0;
    if (Fd >= 0) close(Fd);
    if (HasGeneration) return Identity + "generation=" + std::to_string(Generation);
    // The last resort, since the change time moves with each write to the file, and the identity
    // moves with it.
    snprintf(Stamp, sizeof Stamp, "changed=%lld.%09ld", static_cast<long long>(Status.st_ctim.tv_sec), Status.st_ctim.tv_nsec);
    return Identity + Stamp;
}

}  // namespace

// A loop device is identified by the file behind it, not by its own number. An image attached
// whole from offset 0 therefore gets the same text as the image file itself, as long as the sizes
// agree. An empty result means there is no identity: the path is missing, or it is a block device
// with no backing file.
std::string MediumIdentityOf(const std::string& Wired) {
    struct stat Status;
    if (stat(Wired.c_str(), &Status) != 0) return "";
    if (!S_ISBLK(Status.st_mode)) return "image " + FileIdentityOf(Wired) + " size=" + std::to_string(Status.st_size);
    // A partition's loop attributes are its disk's, one directory up in sysfs.
    bool Partition = !SysfsValue(Status, "partition").empty();
    std::string Disk = Partition ? "../" : "";
    std::string Backing = SysfsValue(Status, Disk + "loop/backing_file");
    if (Backing.empty()) return "";
    std::string File = FileIdentityOf(Backing);
    if (File.empty()) return "";
    // Sysfs gives the size in units of 512 bytes whatever the device's own sector size: 65536
    // there means 33,554,432 bytes.
    unsigned long long Bytes = std::stoull(SysfsValue(Status, "size")) * 512;
    std::string Offset = SysfsValue(Status, Disk + "loop/offset");
    return "image " + File + (Offset == "0" ? "" : " offset=" + Offset) +
           (Partition ? " partition-start=" + SysfsValue(Status, "start") : "") + " size=" + std::to_string(Bytes);
}

// The name holds the CRC-32 of the identity as eight hex digits, padded with zeros. Whatever has
// no identity shares one fixed name, which cannot equal a computed one because "of-nothing" is not
// eight hex digits.
std::string KeptRecordName(const std::string& Wired) {
    std::string Identity = MediumIdentityOf(Wired);
    if (Identity.empty()) return "sector-of-nothing.kept";
    char Name[32];
    snprintf(Name, sizeof Name, "sector-%08x.kept", Crc32Of(Identity));
    return Name;
}

// --- strace ----------------------------------------------------------------------------------

std::string StraceMissing() {
    // Returns the reason to skip a test, or an empty string when strace can be run.
    std::string Version;
    if (RunTool({"strace", "-V"}, Version) != 0) return "strace is not installed";
    return "";
}

// Returns the words to put before the program's path. Each injection becomes its own pair, so
// "pread64:retval=512:when=2+" is passed as -e inject=pread64:retval=512:when=2+. The command
// stays the first word, which lets a caller insert more options right after it.
Wrapper Strace(const std::string& Log, const std::vector<std::string>& Injections) {
    Wrapper Words = {"strace", "-o", Log, "-s", "64"};
    for (const std::string& Injection : Injections) {
        Words.push_back("-e");
        Words.push_back("inject=" + Injection);
    }
    return Words;
}

std::vector<std::string> StraceLines(const std::string& Path) {
    std::vector<std::string> Lines;
    std::ifstream In(Path);
    for (std::string Line; std::getline(In, Line);) {
        // strace pads the space before a result to line it up, and this reduces it to one space:
        // "close(3)      = 0" becomes "close(3) = 0". The last ") " is used because an argument
        // may contain one too. A line where no equals sign follows it is kept as it is.
        size_t Result = Line.rfind(") ");
        size_t Equals = Result == std::string::npos ? std::string::npos : Line.find_first_not_of(' ', Result + 1);
        if (Equals != std::string::npos && Line[Equals] == '=') Line.replace(Result + 1, Equals - Result - 1, " ");
        Lines.push_back(Line);
    }
    return Lines;
}

// --- Loop devices ----------------------------------------------------------------------------

}  // namespace e2e
