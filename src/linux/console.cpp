#include "linux/console.h"
#include "pc/console.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "linux/keys.h"
#include "linux/outsidetext.h"
#include "linux/process.h"
#include "linux/screen.h"
#include "pc/process.h"

static const int KeyboardFd = 0;
static const int ScreenFd = 1;
static const int MessageFd = 2;

// How long KeyWaiting looks for a key when none is buffered: short enough for a prompt to feel
// instant, long enough that a caller polling in a loop does not spin the CPU.
static const int KeyWaitingPollMilliseconds = 10;

// ---- Where the output goes ------------------------------------------------------------------

// The screen (standard output) or the messages (standard error). For a terminal or a pipe the bytes
// go through a non-blocking twin of the standard descriptor, a file description of our own, so that
// the shell's keeps its flags: a write that cannot go on waits in poll, where a stop signal reaches
// it, and never inside write() for ever.
struct Output {
    int StandardFd;
    int Fd;  // -1 until the first write
};
static Output ScreenOutput = {ScreenFd, -1};
static Output MessageOutput = {MessageFd, -1};

static void OpenOutput(Output& Out) {
    if (Out.Fd >= 0) return;
    Out.Fd = Out.StandardFd;
    struct stat Status;
    if (fstat(Out.StandardFd, &Status) != 0) return;
    if (!S_ISFIFO(Status.st_mode) && !(S_ISCHR(Status.st_mode) && isatty(Out.StandardFd))) return;
    char Path[32];
    snprintf(Path, sizeof Path, "/proc/self/fd/%d", Out.StandardFd);
    int Twin = open(Path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Twin >= 0) Out.Fd = Twin;
}

// Writes all Count bytes, through short writes, interrupted calls and a full terminal. Output that
// is gone (hung up, a closed pipe) loses the bytes: the console's writes do not fail. A reader that
// stalls (a frozen ssh session, a pipe nobody reads) must not hold the way out: once a stop signal is
// noted, whatever cannot go out at once is dropped.
static void WriteAll(Output& Out, const char* Bytes, size_t Count) {
    OpenOutput(Out);
    while (Count > 0) {
        ssize_t Written = write(Out.Fd, Bytes, Count);
        int Error = errno;
        if (Written > 0) {
            Bytes += Written;
            Count -= static_cast<size_t>(Written);
            continue;
        }
        if (Written == 0 || (Error != EINTR && Error != EAGAIN)) return;
        if (NotedStopSignal() != 0) return;
        if (Error == EAGAIN) {
            struct pollfd Ready = {Out.Fd, POLLOUT, 0};
            poll(&Ready, 1, -1);  // a signal ends the wait as well
        }
    }
}

// Console output gathered for one write: the terminal gets a screen or a run of lines at once, not
// a write per piece. FlushConsole sends it before anything that can block or take time.
static char Gathered[4096];
static size_t GatheredCount = 0;

static void SendGathered() {
    WriteAll(ScreenOutput, Gathered, GatheredCount);
    GatheredCount = 0;
}

static void Gather(const char* Bytes, size_t Count) {
    if (GatheredCount + Count > sizeof Gathered) SendGathered();
    memcpy(Gathered + GatheredCount, Bytes, Count);
    GatheredCount += Count;
}

template <size_t Size>
static void GatherSequence(const char (&Sequence)[Size]) {
    Gather(Sequence, Size - 1);
}

// How the screen goes out, decided once from the environment before the first output.
static bool FormDecided = false;
static bool ScreenIsTerminal = false;  // standard output is a terminal
static bool PlainTranscript = false;   // no terminal, or TERM says it can do nothing more: plain lines
static bool Colours = true;            // colour and background sequences go out (NO_COLOR unset or empty)
static GlyphForm Glyphs = Utf8Glyphs;  // UTF-8 only where the locale's character set is UTF-8

// Only the character set of the user's locale is wanted; the program itself stays in the C locale.
static bool LocaleIsUtf8() {
    bool Utf8 = false;
    if (setlocale(LC_CTYPE, "") != nullptr) {
        const char* Set = nl_langinfo(CODESET);
        Utf8 = Set != nullptr && (strcasecmp(Set, "UTF-8") == 0 || strcasecmp(Set, "UTF8") == 0);
    }
    setlocale(LC_CTYPE, "C");
    return Utf8;
}

static void DecideOutputForm() {
    if (FormDecided) return;
    FormDecided = true;
    ScreenIsTerminal = isatty(ScreenFd);
    const char* Term = getenv("TERM");
    PlainTranscript = !ScreenIsTerminal || Term == nullptr || Term[0] == 0 || strcmp(Term, "dumb") == 0;
    const char* NoColour = getenv("NO_COLOR");
    Colours = !PlainTranscript && (NoColour == nullptr || NoColour[0] == 0);
    Glyphs = LocaleIsUtf8() ? Utf8Glyphs : AsciiGlyphs;
}

// ---- The terminal's modes -------------------------------------------------------------------

static bool KeyboardIsRaw = false;     // the keyboard terminal runs in our mode; SavedKeyboard restores it
static struct termios SavedKeyboard;
static bool ScreenIsRaw = false;       // output processing of the screen terminal is off; SavedScreen restores it
static struct termios SavedScreen;
static bool ConsoleStarted = false;    // SetColourTextMode has run: the screen is ours
static bool AttributesChanged = false; // a colour was set: attributes need a reset at close
static bool ScrollRegionSet = false;   // rows 1..25 form the scroll region of a taller terminal
static bool CloseRegistered = false;   // ConsoleClose is registered with atexit

static ScreenCursor Cursor;      // where the next character lands, as the PC screen counts it
static TranscriptLine PlainLine;  // the same for a plain transcript, with what of its line is out

// Sets Fd's modes, through interrupted calls; true when they are set. With Drain the output
// written so far goes out first, and with DropInput unread keys are dropped. Once a stop signal is
// noted the modes are set at once: a terminal that takes no more output must not keep the program
// from ending.
static bool SetModes(int Fd, const struct termios& Modes, bool Drain, bool DropInput) {
    for (;;) {
        bool Wait = Drain && NotedStopSignal() == 0;
        if (!Wait && DropInput) tcflush(Fd, TCIFLUSH);
        if (tcsetattr(Fd, !Wait ? TCSANOW : DropInput ? TCSAFLUSH : TCSADRAIN, &Modes) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Keys one at a time, without echo: no line editing, no Ctrl-S/Ctrl-Q flow control, no Ctrl-V.
// Ctrl-C still raises SIGINT as on a console; Ctrl-Z and Ctrl-\ arrive as the codes 26 and 28
// instead of stopping the program with the terminal left raw.
static struct termios RawKeyboardModes() {
    struct termios Raw = SavedKeyboard;
    Raw.c_iflag &= ~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    Raw.c_oflag &= ~OPOST;
    Raw.c_cflag |= CS8;
    Raw.c_lflag &= ~(ECHO | ICANON | IEXTEN);
    Raw.c_lflag |= ISIG;
    Raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    Raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    Raw.c_cc[VMIN] = 1;
    Raw.c_cc[VTIME] = 0;
    return Raw;
}

// With the keys from a pipe, the screen may still be a terminal: a line feed must not bring a
// carriage return with it there either.
static struct termios RawScreenModes() {
    struct termios Raw = SavedScreen;
    Raw.c_oflag &= ~OPOST;
    return Raw;
}

static void EnterRawMode() {
    // Keys typed before start stay readable.
    if (!KeyboardIsRaw && isatty(KeyboardFd) && tcgetattr(KeyboardFd, &SavedKeyboard) == 0)
        KeyboardIsRaw = SetModes(KeyboardFd, RawKeyboardModes(), true, false);
    // When both are one terminal this changes nothing, and the restore in reverse order ends on
    // the keyboard's saved modes.
    if (!ScreenIsRaw && isatty(ScreenFd) && tcgetattr(ScreenFd, &SavedScreen) == 0 && (SavedScreen.c_oflag & OPOST))
        ScreenIsRaw = SetModes(ScreenFd, RawScreenModes(), true, false);
}

// The reverse order of EnterRawMode. Unread keys are dropped rather than handed to the shell.
static void LeaveRawMode(bool Drain) {
    if (ScreenIsRaw) SetModes(ScreenFd, SavedScreen, Drain, false);
    ScreenIsRaw = false;
    if (KeyboardIsRaw) SetModes(KeyboardFd, SavedKeyboard, Drain, true);
    KeyboardIsRaw = false;
}

// The program's modes again, over whatever a shell set while the program was stopped.
static void ReapplyRawMode() {
    if (KeyboardIsRaw) SetModes(KeyboardFd, RawKeyboardModes(), false, false);
    if (ScreenIsRaw) SetModes(ScreenFd, RawScreenModes(), false, false);
}

static bool TerminalIsTaller() {
    struct winsize Size;
    return ioctl(ScreenFd, TIOCGWINSZ, &Size) == 0 && Size.ws_row > ScreenRows;
}

void SetColourTextMode() {
    if (!CloseRegistered) {
        atexit(ConsoleClose);
        CloseRegistered = true;
    }
    DecideOutputForm();
    EnterRawMode();
    ConsoleStarted = true;
    if (!PlainTranscript && TerminalIsTaller()) {
        GatherSequence(SetScrollRegionSequence);
        ScrollRegionSet = true;
    }
    ClearScreen();
}

void ConsoleClose() {
    if (AttributesChanged) GatherSequence(ResetAttributesSequence);
    AttributesChanged = false;
    // Resetting the region homes the cursor on many terminals; the screen stays as the program
    // left it, and so does the cursor.
    if (ScrollRegionSet) {
        GatherSequence(SaveCursorSequence);
        GatherSequence(ResetScrollRegionSequence);
        GatherSequence(RestoreCursorSequence);
    }
    ScrollRegionSet = false;
    FlushConsole();
    LeaveRawMode(true);
}

// Only calls that are safe in a signal handler, and no waiting.
void PutTerminalBackAtOnce() {
    if (AttributesChanged) {
        // Through the non-blocking twin where there is one: a handler must never wait on a
        // terminal that nobody reads.
        int Fd = ScreenOutput.Fd >= 0 ? ScreenOutput.Fd : ScreenFd;
        ssize_t Ignored = write(Fd, ResetAttributesSequence, sizeof ResetAttributesSequence - 1);
        (void)Ignored;
    }
    LeaveRawMode(false);
}

static uint8_t LastColour = 7;  // the colour set last, to be set again after a stop

// SIGTSTP: while the program is stopped the terminal is as it was found, and when it goes on the
// program's modes and scroll region come back and it carries on where it was. After any stop
// (SIGSTOP too) the shell may have put its own modes back: SIGCONT puts the program's back.
static void FollowJobControl() {
    if (TakeJobStopRequest()) {
        bool WasRaw = KeyboardIsRaw || ScreenIsRaw;
        bool HadRegion = ScrollRegionSet;
        bool WasColoured = AttributesChanged;
        ConsoleClose();
        StopAsAsked();
        // Killed while stopped (a shell's kill sends SIGCONT after the signal), the program may be
        // in the background now: taking the terminal again would only stop it once more.
        if (NotedStopSignal() != 0) return;
        if (WasRaw) EnterRawMode();
        if (HadRegion) {
            GatherSequence(SaveCursorSequence);
            GatherSequence(SetScrollRegionSequence);
            GatherSequence(RestoreCursorSequence);
            ScrollRegionSet = true;
        }
        // The close gave the terminal its own colours back; the text goes on in the program's.
        if (WasColoured) SetTextColour(LastColour);
    }
    if (TakeContinueNote()) ReapplyRawMode();
}

// What every wait does first: ends the program on a stop signal, follows a stop and a continue,
// and ends the program on a stop signal that came while it was stopped.
static void FollowSignals() {
    HaltOnStopSignal();
    FollowJobControl();
    HaltOnStopSignal();
}

// ---- Output ---------------------------------------------------------------------------------

void FlushConsole() {
    if (PlainTranscript) {
        char Held[MaxTranscribedBytes];
        Gather(Held, static_cast<size_t>(TranscribeHeldBlanks(PlainLine, Held)));
    }
    if (GatheredCount > 0) SendGathered();
}

static OutsideCharset TerminalCharset() { return Glyphs == Utf8Glyphs ? Utf8Charset : EightBitCharset; }

// A line of the program's own on the error output. Its text may come from outside (a path, a mount
// point, an error text): every character that could steer the terminal is cleaned first.
static void WriteMessage(const char* Line) {
    DecideOutputForm();
    OutsideCharset Charset = TerminalCharset();
    char Safe[256];
    size_t Count = 0;
    size_t Left = strlen(Line);
    while (Left > 0) {
        if (Count + 4 >= sizeof Safe) {
            WriteAll(MessageOutput, Safe, Count);
            Count = 0;
        }
        int Written = 0;
        int Taken = CleanOutsideCharacter(Line, Left, Charset, Safe + Count, Written);
        Count += static_cast<size_t>(Written);
        Line += Taken;
        Left -= static_cast<size_t>(Taken);
    }
    Safe[Count++] = '\n';
    WriteAll(MessageOutput, Safe, Count);
}

Text OutsideText(const char* Value) {
    DecideOutputForm();
    OutsideCharset Charset = TerminalCharset();
    Text Shown;
    size_t Left = strlen(Value);
    while (Left > 0 && Shown.Length < TextCapacity) {
        uint8_t Code = 0;
        int Taken = ScreenCodeOfOutside(Value, Left, Charset, Code);
        Shown.Append(static_cast<char>(Code));
        Value += Taken;
        Left -= static_cast<size_t>(Taken);
    }
    return Shown;
}

static bool StartNotesWritten = false;  // a note stands on stderr that the screen must not wipe unread

void WriteStartNote(const char* Line) {
    FlushConsole();
    WriteMessage(Line);
    StartNotesWritten = true;
}

// The screens keep every line up to their prompt in sight only on a terminal of at least 80
// columns and TallestScreenRows rows; on a smaller one the user is told before the screen starts.
static void NoteSmallTerminal() {
    DecideOutputForm();
    struct winsize Size;
    if (PlainTranscript || ioctl(ScreenFd, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) return;
    if (Size.ws_col >= ScreenColumns && Size.ws_row >= TallestScreenRows) return;
    char Note[160];
    snprintf(Note, sizeof Note,
             "keldron: the screens need a terminal of at least %dx%d (columns x rows); this one is %ux%u.",
             ScreenColumns, TallestScreenRows, static_cast<unsigned>(Size.ws_col), static_cast<unsigned>(Size.ws_row));
    WriteStartNote(Note);
}

void ConfirmStartNotes() {
    NoteSmallTerminal();
    // The wait is for a reader of the notes: with keys piped in it would eat a script's key, and
    // with the error output in a file its prompt would stand there, unseen, over a blank wait.
    if (!StartNotesWritten || !isatty(KeyboardFd) || !isatty(MessageFd)) return;
    const char Prompt[] = "Press a key to go on, Esc to end. ";
    WriteAll(MessageOutput, Prompt, sizeof Prompt - 1);
    EnterRawMode();
    uint8_t Code = ReadKeyCode();
    WriteAll(MessageOutput, "\r\n", 2);
    if (Code == 27) Halt(0);
}

static bool AtLineStart() { return PlainTranscript ? PlainLine.Column == 1 && PlainLine.Extent == 0 : Cursor.Column == 1; }

void WriteMessageLine(const char* Line) {
    if (ConsoleStarted && !AtLineStart()) ConsoleWrite(Text("\r\n"));
    FlushConsole();
    WriteMessage(Line);
}

void SetTextColour(uint8_t Colour) {
    LastColour = Colour;
    if (!Colours) return;
    char Sequence[MaxRenderedBytes];
    Gather(Sequence, static_cast<size_t>(ColourSequence(Colour, Sequence)));
    AttributesChanged = true;
}

void ClearScreen() {
    if (PlainTranscript) {
        char Out[MaxTranscribedBytes];
        Gather(Out, static_cast<size_t>(TranscribeClearScreen(PlainLine, Out)));
        return;
    }
    // Blanked on black, as the PC screen is, whatever the terminal's own background.
    if (Colours) {
        GatherSequence(BlackBackgroundSequence);
        AttributesChanged = true;
    }
    GatherSequence(ClearScreenSequence);
    Cursor = ScreenCursor();
}

void ClearToLineEnd() {
    if (!ConsoleStarted) return;
    if (PlainTranscript) {
        char Out[MaxTranscribedBytes];
        Gather(Out, static_cast<size_t>(TranscribeClearToLineEnd(PlainLine, Out)));
        return;
    }
    GatherSequence(ClearToLineEndSequence);
}

void ConsoleWrite(const Text& Value) {
    char Piece[MaxTranscribedBytes > MaxRenderedBytes ? MaxTranscribedBytes : MaxRenderedBytes];
    for (int Index = 0; Index < Value.Length; Index++) {
        uint8_t Code = static_cast<uint8_t>(Value[Index]);
        int Length = PlainTranscript ? TranscribeCode(Code, PlainLine, Glyphs, ScreenIsTerminal, Piece)
                                     : RenderCode(Code, Cursor, Glyphs, Piece);
        Gather(Piece, static_cast<size_t>(Length));
    }
}

// ---- Keys -----------------------------------------------------------------------------------

static uint8_t InputBytes[256];  // bytes read from the keyboard, not yet decoded
static int InputCount = 0;
static long long LastInputTime = 0;  // monotonic milliseconds when the last bytes arrived
static bool InputEnded = false;      // the keyboard gave end of file, or hung up
static bool SequenceGoesOn = false;  // an overlong sequence was given as a key: its rest is dropped as it comes
static uint8_t PendingCodes[2];      // decoded codes not yet read: a character, or 0 and a scan code
static int PendingCount = 0;

static long long Milliseconds() {
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<long long>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

static void DropInput(int Count) {
    for (int Index = Count; Index < InputCount; Index++) InputBytes[Index - Count] = InputBytes[Index];
    InputCount -= Count;
}

// Decodes the first buffered key into PendingCodes; false when no whole key is buffered. With
// Final what is there is decided now. A full buffer without a whole key holds the start of one
// sequence longer than any key's: it is one key, and the rest of it is dropped as it comes.
static bool DecodeBufferedKey(bool Final) {
    if (SequenceGoesOn) {
        SequenceRest Rest = ContinuedSequence(InputBytes, InputCount);
        DropInput(Rest.Length);
        if (!Rest.Ended) return false;
        SequenceGoesOn = false;
    }
    DecodedKey Key = DecodeKey(InputBytes, InputCount, false);
    if (Key.Length == 0 && InputCount == static_cast<int>(sizeof InputBytes)) {
        Key = DecodeKey(InputBytes, InputCount, true);
        SequenceGoesOn = true;
    } else if (Key.Length == 0 && Final) {
        Key = DecodeKey(InputBytes, InputCount, true);
    }
    if (Key.Length == 0) return false;
    DropInput(Key.Length);
    PendingCodes[0] = Key.Code;
    PendingCodes[1] = Key.ScanCode;
    PendingCount = Key.Code == 0 ? 2 : 1;
    return true;
}

// Waits up to Timeout milliseconds (-1: without limit) for keyboard bytes and adds them to
// InputBytes; notes the end of the input. True when bytes came or the input ended.
static bool ReadKeyboard(int Timeout) {
    if (InputCount == static_cast<int>(sizeof InputBytes)) return false;
    struct pollfd Keyboard = {KeyboardFd, POLLIN, 0};
    int Ready = poll(&Keyboard, 1, Timeout);
    if (Ready < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        InputEnded = true;
        return true;
    }
    if (Ready == 0) return false;
    if (Keyboard.revents & POLLIN) {
        ssize_t Got = read(KeyboardFd, InputBytes + InputCount, sizeof InputBytes - static_cast<size_t>(InputCount));
        if (Got > 0) {
            InputCount += static_cast<int>(Got);
            LastInputTime = Milliseconds();
            return true;
        }
        if (Got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        InputEnded = true;  // end of file on a pipe, EIO on a hung-up terminal
        return true;
    }
    if (Keyboard.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        InputEnded = true;
        return true;
    }
    return false;
}

static void HaltOnEndOfInput() {
    if (InputEnded && InputCount == 0 && PendingCount == 0) Halt(1, "keldron: keyboard input ended.");
}

// Waits up to Timeout milliseconds (-1: until a key comes) for a key code; true when one is there.
static bool WaitForKey(int Timeout) {
    long long Deadline = Timeout < 0 ? 0 : Milliseconds() + Timeout;
    for (;;) {
        FollowSignals();
        if (PendingCount > 0) return true;
        if (DecodeBufferedKey(InputEnded)) return true;
        HaltOnEndOfInput();
        int Wait = -1;
        if (Timeout >= 0) {
            long long Left = Deadline - Milliseconds();
            if (Left <= 0) return false;
            Wait = static_cast<int>(Left);
        }
        if (InputCount > 0 || SequenceGoesOn) {
            // An unfinished key is decided on all the bytes there: those already waiting are taken
            // first, however long the program took to come back for them. Only when none are
            // waiting does the Esc delay count; what has not followed within it never will.
            if (ReadKeyboard(0)) continue;
            long long Left = LastInputTime + EscapeDelayMilliseconds - Milliseconds();
            if (Left <= 0) {
                SequenceGoesOn = false;
                DecodeBufferedKey(true);
                continue;
            }
            if (Wait < 0 || Left < Wait) Wait = static_cast<int>(Left);
        }
        ReadKeyboard(Wait);
    }
}

// A key wait sends the gathered output first, since it can block; a key typed ahead ends it at
// once, and what was gathered then goes out with the next write.
static void FlushBeforeKeyWait() {
    if (PendingCount == 0 && !DecodeBufferedKey(false)) FlushConsole();
}

bool KeyWaiting() {
    FlushBeforeKeyWait();
    return WaitForKey(KeyWaitingPollMilliseconds);
}

uint8_t ReadKeyCode() {
    FlushBeforeKeyWait();
    WaitForKey(-1);
    uint8_t Code = PendingCodes[0];
    PendingCodes[0] = PendingCodes[1];
    PendingCount--;
    return Code;
}

void Pause(uint16_t Duration) {
    FlushConsole();
    FollowSignals();
    HaltOnEndOfInput();
    struct timespec Left = {Duration / 1000, static_cast<long>(Duration % 1000) * 1000000L};
    while (nanosleep(&Left, &Left) != 0 && errno == EINTR) FollowSignals();
}
