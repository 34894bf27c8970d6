#pragma once
// Runs the real keldron binary the way a technician would: in a pseudo-terminal of 80x25 with
// TERM=xterm, its output played through a terminal emulator (libvterm) so that a test reads the
// screen cell by cell, colours included. Also runs it with keys piped into stdin, makes disk
// images, and attaches loop devices (root only) that it detaches again by name.
//
// Every wait here has a deadline; nothing sleeps blindly. A wait that runs out returns false and
// leaves the screen as it was for the failure message.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "needs.h"
#include "screens.h"
#include "support/scratch.h"

struct VTerm;
struct VTermScreen;

namespace e2e {

using support::LoopDevice;
using support::RunTool;
using support::TempDir;

typedef std::map<std::string, std::string> Environment;
typedef std::vector<uint8_t> Bytes;
// A command that the program is run under, its words before the binary's path: strace, or a
// shell that closes a standard descriptor first. Empty: the binary itself.
typedef std::vector<std::string> Wrapper;

const int Rows = 25;
const int Columns = 80;
const int DefaultTimeoutMs = 10000;

// Keys as a terminal sends them.
const char* const KeyEsc = "\x1b";
const char* const KeyEnter = "\r";
const char* const KeyPageDown = "\x1b[6~";
const char* const KeyPageUp = "\x1b[5~";
const char* const KeyInsert = "\x1b[2~";
const char* const KeyRight = "\x1b[C";

// The prompts of the program's screens, as written.
using screens::AdvancedMenuPrompt;
using screens::KeyPrompt;
using screens::MainMenuPrompt;
using screens::QuestionPrompt;

// How a child ended.
struct ExitStatus {
    bool Exited = false;    // ended by itself with a code
    int Code = -1;          // its exit code when Exited
    bool Signalled = false; // ended by a signal that it did not handle
    int Signal = 0;
    bool TimedOut = false;  // did not end in time and was killed by the harness
};
std::string Describe(const ExitStatus& Status);

// The program under the terminal emulator.
class Terminal {
public:
    Terminal();
    ~Terminal();  // a child still running is killed
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Starts the binary with Arguments in WorkDir. The child's environment is built from scratch:
    // PATH, HOME, TERM=xterm, LC_ALL=C.UTF-8 and Env (KELDRON_HD0/KELDRON_HD1 and the like), so
    // nothing of the caller's environment wires a drive by accident. With a Wrapper the program
    // runs under it (see Wrapper).
    bool Start(const std::string& WorkDir, const Environment& Env = {},
               const std::vector<std::string>& Arguments = {}, const Wrapper& Under = {});
    // The window size that the next Start gives the pseudo-terminal (80x25 unless set); the
    // emulator that reads the screen stays 80x25.
    void SetWindowSize(int WindowRows, int WindowColumns);

    void Send(const std::string& KeyBytes);
    void SendSignal(int Signal);
    pid_t Pid() const { return Pid_; }

    // Reads whatever output is there within TimeoutMs (at most), feeding it to the emulator.
    void Pump(int TimeoutMs);

    // Wait until Text stands somewhere on the screen, on a given row, or on the cursor's row.
    bool WaitForText(const std::string& Text, int TimeoutMs = DefaultTimeoutMs);
    bool WaitForRowText(int Row, const std::string& Text, int TimeoutMs = DefaultTimeoutMs);
    // Wait until Text has appeared in the output (escape sequences and bells left out, CR LF as
    // "\n") at least Count times since the start. Every key prompt and every menu prompt is
    // written once per showing, so this counts prompts exactly.
    bool WaitForOutputCount(const std::string& Text, int Count, int TimeoutMs = DefaultTimeoutMs);
    int OutputCount(const std::string& Text) const;
    bool WaitForBells(int Count, int TimeoutMs = DefaultTimeoutMs);
    int Bells() const { return Bells_; }

    // Answers every KeyPrompt with a blank until Text has been written Count times
    // in all (the menu prompt of the next pass, say). False when the deadline comes first. A prompt
    // standing at the cursor when it is called counts as unanswered: call it with no answer to
    // that prompt in flight.
    bool AnswerPromptsUntil(const std::string& Text, int Count, int TimeoutMs = DefaultTimeoutMs);

    // The screen. Rows and columns count from 1, as the program's own screens are described.
    std::string Row(int Row) const;       // the row's text, trailing blanks removed
    std::string RawRow(int Row) const;    // all 80 cells, erased cells as blanks
    std::string Screen() const;           // all rows joined with "\n"
    std::vector<std::string> RowRange(int First, int Count) const;  // rows First.., as Row gives them
    int FindRow(const std::string& Text) const;  // first row holding Text, or 0
    int Foreground(int Row, int Column) const;   // PC palette 0..15; the terminal's default counts as 7
    int Background(int Row, int Column) const;   // PC palette 0..15, or -1 for the terminal's default
    int CursorRow() const;
    int CursorColumn() const;
    // Every row that scrolled off the top, oldest first, then the screen as it is now.
    std::vector<std::string> Transcript() const;
    const std::string& RawOutput() const { return Output_; }

    // Waits for the child to end; on timeout kills it (SIGKILL) and reports TimedOut.
    ExitStatus WaitForExit(int TimeoutMs = DefaultTimeoutMs);

    // After the child has ended: whether the terminal is back in its ordinary state, that is
    // line input and echo on again, and the text attributes back to the default (a character
    // written now shows in the default colour). Describes what is wrong, or returns "".
    std::string TerminalRestoredProblem();

private:
    friend struct TerminalCallbacks;
    void Feed(const char* Data, size_t Length);
    bool PumpUntil(int TimeoutMs, bool (*Done)(Terminal&, const void*), const void* Arg);

    VTerm* Vt_ = nullptr;
    VTermScreen* Vs_ = nullptr;
    int Master_ = -1;
    pid_t Pid_ = -1;
    int WindowRows_ = Rows;
    int WindowColumns_ = Columns;
    bool Reaped_ = false;
    int WaitStatus_ = 0;
    int Bells_ = 0;
    bool EndOfOutput_ = false;
    bool CursorVisible_ = true;
    bool AltScreen_ = false;
    struct termios Initial_ {};
    std::string Output_;
    std::vector<std::string> Scrolled_;
};

// Starts the program in WorkDir with drive 80h wired to Image (and 81h to Image1 when given),
// answers Y to the start-up question and waits for the main menu. False when any of it fails.
bool StartToMainMenu(Terminal& Term, const std::string& WorkDir, const std::string& Image,
                     const std::string& Image1 = "", const std::vector<std::string>& Arguments = {});

// From the main menu: presses Q and waits for the program to end. The status of its end.
ExitStatus QuitFromMainMenu(Terminal& Term);

// A run with keys piped into stdin and stdout captured, no terminal at all.
struct PipedRun {
    std::string Output;  // stdout and stderr, as written
    ExitStatus Status;
};
PipedRun RunPiped(const std::string& WorkDir, const Environment& Env, const std::string& Input,
                  const std::vector<std::string>& Arguments = {}, int TimeoutMs = DefaultTimeoutMs,
                  const Wrapper& Under = {});
// The same with stdout going to the file ScreenFile, as in "keldron < keys > screen.txt"; Output
// then holds what went to stderr.
PipedRun RunToFile(const std::string& WorkDir, const Environment& Env, const std::string& Input,
                   const std::string& ScreenFile, const std::vector<std::string>& Arguments = {},
                   int TimeoutMs = DefaultTimeoutMs);

// ---- Kept records ------------------------------------------------------------------------------

// The file name that the record of the medium behind Wired (an image, or a loop device over one)
// has in the state directory: "sector-" and the CRC-32 of the medium's identity in hex, ".kept".
std::string KeptRecordName(const std::string& Wired);
// The identity that the program gives the medium behind Wired, worked out here on its own: "image
// dev=D ino=I birth=S.N size=Z" for an image (generation=G or changed=S.N where the file system
// keeps no birth time), and for a loop device (or its partition) the same of its backing file, with
// " offset=N" where not 0 and " partition-start=S" before the size. "" when there is none.
std::string MediumIdentityOf(const std::string& Wired);

// ---- System calls under strace ----------------------------------------------------------------

// "" when strace can run here, else why not (the caller skips with it).
std::string StraceMissing();
// Skips the test (under CI=true: fails it) where strace cannot run here.
#define SKIP_WITHOUT_STRACE()                                  \
    do {                                                       \
        const std::string Missing_ = e2e::StraceMissing();     \
        if (!Missing_.empty()) SKIP_WITHOUT(Missing_);         \
    } while (0)
// strace as a Wrapper: every system call of the program logged to Log (one line a call, 64 bytes
// of each buffer), and each of Injections ("pwrite64:error=EIO:when=7") applied.
Wrapper Strace(const std::string& Log, const std::vector<std::string>& Injections = {});
// The calls in a strace log, one a line, with the padding before each result squeezed to one
// blank: "fsync(4) = 0".
std::vector<std::string> StraceLines(const std::string& Path);

// Raw program output without its escape sequences and bells, CR LF turned into "\n".
std::string PlainText(const std::string& Output);

// Plain text with every line that the screen's 80 columns broke joined again: a line of exactly
// 80 characters goes on in the next one, as the PC's screen wraps.
std::string Unwrapped(const std::string& Plain);

// Renders raw program output through an 80x25 terminal and returns every row that ever showed
// (scrolled-off rows, then the final screen), trailing blanks removed.
std::vector<std::string> RenderLines(const std::string& Output);

// How the program describes an image file at Path (absolute) of Size ("1.0 MiB"), as its screens show it
// when the row has room for all of it.
std::string ImageDescription(const std::string& Path, const std::string& Size = "1.0 MiB", bool ReadOnly = false);

// Disk images. The sample first sector holds a little boot code, one partition table entry
// (bootable, type 83h, from LBA 2048) and the signature 55h AAh at offsets 510 and 511.
Bytes SampleMbr();
// A filler for the rest of an image: every byte known, none of them zero, so that a stray write
// past the first sector shows.
Bytes ImageFiller(size_t Length, uint32_t Seed);
// Writes an image of Size bytes: FirstSector at offset 0, ImageFiller after it.
void MakeImage(const std::string& Path, const Bytes& FirstSector, size_t Size = 1 << 20);
Bytes ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const Bytes& Content);
std::string FirstDifference(const Bytes& Expected, const Bytes& Actual);  // "" when equal

// A directory of the test's own with one image in it, hd0.img: the sample first sector, the
// filler after it. Original is the whole image as made.
struct SampleDisk {
    SampleDisk();
    TempDir Dir;
    std::string Image;
    Bytes Original;
};

// The sample disk as a fixture, with the check that the whole image is still byte for byte what it
// was.
struct ImageFixture : ::testing::Test, SampleDisk {
    void ExpectImageUnchanged(const std::string& When) {
        EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << When;
    }
};

}  // namespace e2e
