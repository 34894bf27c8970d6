#include "linux/console.h"
#include "pc/console.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "linux/keys.h"
#include "linux/process.h"
#include "linux/screen.h"
#include "pc/process.h"

static const int KeyboardFd = 0;
static const int ScreenFd = 1;

// How long KeyWaiting looks for a key when none is buffered: short enough for a prompt to feel
// instant, long enough that a caller polling in a loop does not spin the CPU.
static const int KeyWaitingPollMilliseconds = 10;

// ---- The terminal's modes -------------------------------------------------------------------

static bool KeyboardIsRaw = false;     // the keyboard terminal runs in our mode; SavedKeyboard restores it
static struct termios SavedKeyboard;
static bool ScreenIsRaw = false;       // output processing of the screen terminal is off; SavedScreen restores it
static struct termios SavedScreen;
static bool AttributesChanged = false; // a colour was set: attributes need a reset at close
static bool ScrollRegionSet = false;   // rows 1..25 form the scroll region of a taller terminal
static bool CloseRegistered = false;   // ConsoleClose is registered with atexit

static ScreenCursor Cursor;  // where the next character lands, as the PC screen counts it

// Writes all Count bytes, through short writes and interrupted calls. A screen that is gone
// (hung up, a closed pipe) loses the bytes: the console's writes do not fail.
static void WriteAll(int Fd, const char* Bytes, size_t Count) {
    while (Count > 0) {
        ssize_t Written = write(Fd, Bytes, Count);
        if (Written > 0) {
            Bytes += Written;
            Count -= static_cast<size_t>(Written);
        } else if (Written < 0 && errno == EINTR) {
            continue;
        } else if (Written < 0 && errno == EAGAIN) {
            struct pollfd Screen = {Fd, POLLOUT, 0};
            if (poll(&Screen, 1, 1000) <= 0) return;
        } else {
            return;
        }
    }
}

template <size_t Size>
static void WriteSequence(const char (&Sequence)[Size]) {
    WriteAll(ScreenFd, Sequence, Size - 1);
}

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
    EnterRawMode();
    if (TerminalIsTaller()) {
        WriteSequence(SetScrollRegionSequence);
        ScrollRegionSet = true;
    }
    ClearScreen();
}

void ConsoleClose() {
    if (AttributesChanged) WriteSequence(ResetAttributesSequence);
    AttributesChanged = false;
    // Resetting the region homes the cursor on many terminals; the screen stays as the program
    // left it, and so does the cursor.
    if (ScrollRegionSet) {
        WriteSequence(SaveCursorSequence);
        WriteSequence(ResetScrollRegionSequence);
        WriteSequence(RestoreCursorSequence);
    }
    ScrollRegionSet = false;
    LeaveRawMode(true);
}

// Only calls that are safe in a signal handler, and no waiting.
void PutTerminalBackAtOnce() {
    if (AttributesChanged) {
        ssize_t Ignored = write(ScreenFd, ResetAttributesSequence, sizeof ResetAttributesSequence - 1);
        (void)Ignored;
    }
    LeaveRawMode(false);
}

// SIGTSTP: while the program is stopped the terminal is as it was found, and when it goes on the
// program's modes and scroll region come back and it carries on where it was. After any stop
// (SIGSTOP too) the shell may have put its own modes back: SIGCONT puts the program's back.
static void FollowJobControl() {
    if (TakeJobStopRequest()) {
        bool WasRaw = KeyboardIsRaw || ScreenIsRaw;
        bool HadRegion = ScrollRegionSet;
        ConsoleClose();
        StopAsAsked();
        // Killed while stopped (a shell's kill sends SIGCONT after the signal), the program may be
        // in the background now: taking the terminal again would only stop it once more.
        if (NotedStopSignal() != 0) return;
        if (WasRaw) EnterRawMode();
        if (HadRegion) {
            WriteSequence(SaveCursorSequence);
            WriteSequence(SetScrollRegionSequence);
            WriteSequence(RestoreCursorSequence);
            ScrollRegionSet = true;
        }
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

// Every console write goes out at once, so there is nothing gathered to send.
void FlushConsole() {}

static bool StartNotesWritten = false;  // a note stands on stderr that the screen must not wipe unread

void WriteStartNote(const char* Line) {
    size_t Length = 0;
    while (Line[Length] != 0) Length++;
    WriteAll(2, Line, Length);
    WriteAll(2, "\n", 1);
    StartNotesWritten = true;
}

void ConfirmStartNotes() {
    if (!StartNotesWritten || !isatty(KeyboardFd)) return;
    const char Prompt[] = "Press a key to go on, Esc to end. ";
    WriteAll(2, Prompt, sizeof Prompt - 1);
    EnterRawMode();
    uint8_t Code = ReadKeyCode();
    WriteAll(2, "\n", 1);
    if (Code == 27) Halt(0);
}

void SetTextColour(uint8_t Colour) {
    char Sequence[MaxRenderedBytes];
    WriteAll(ScreenFd, Sequence, static_cast<size_t>(ColourSequence(Colour, Sequence)));
    AttributesChanged = true;
}

void ClearScreen() {
    WriteSequence(ClearScreenSequence);
    Cursor = ScreenCursor();
}

void ClearToLineEnd() { WriteSequence(ClearToLineEndSequence); }

void ConsoleWrite(const Text& Value) {
    static char Rendered[TextCapacity * MaxRenderedBytes];
    size_t Length = 0;
    for (int Index = 0; Index < Value.Length; Index++)
        Length += static_cast<size_t>(RenderCode(static_cast<uint8_t>(Value[Index]), Cursor, Rendered + Length));
    WriteAll(ScreenFd, Rendered, Length);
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

bool KeyWaiting() { return WaitForKey(KeyWaitingPollMilliseconds); }

uint8_t ReadKeyCode() {
    WaitForKey(-1);
    uint8_t Code = PendingCodes[0];
    PendingCodes[0] = PendingCodes[1];
    PendingCount--;
    return Code;
}

void Pause(uint16_t Duration) {
    FollowSignals();
    HaltOnEndOfInput();
    struct timespec Left = {Duration / 1000, static_cast<long>(Duration % 1000) * 1000000L};
    while (nanosleep(&Left, &Left) != 0 && errno == EINTR) FollowSignals();
}
