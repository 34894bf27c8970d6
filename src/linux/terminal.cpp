#include "linux/terminal.h"
#include "pc/console.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "linux/console.h"
#include "linux/screen.h"
#include "linux/signals.h"

// ---- The terminal's modes -------------------------------------------------------------------

// The two flags that a fault's handler clears too (PutTerminalBackAtOnce).
static volatile sig_atomic_t KeyboardIsRaw = 0;  // the keyboard terminal runs in our mode; SavedKeyboard restores it
static struct termios SavedKeyboard;
static volatile sig_atomic_t ScreenIsRaw = 0;    // output processing of the screen terminal is off; SavedScreen restores it
static struct termios SavedScreen;
static bool ScrollRegionSet = false;   // rows 1..25 form the scroll region of a taller terminal
static bool CloseRegistered = false;   // ConsoleClose is registered with atexit

// Whether a change of modes waits until the output written so far has gone out, and whether the
// keys not read yet stay.
enum class WrittenOutput { Drained, Overtaken };
enum class UnreadKeys { Kept, Dropped };

// Sets Fd's modes, through interrupted calls; true when they are set. Once an ending signal is
// noted the modes are set at once: a terminal that takes no more output must not keep the program
// from ending.
static bool SetModes(int Fd, const struct termios& Modes, WrittenOutput Output, UnreadKeys Keys) {
    bool DropInput = Keys == UnreadKeys::Dropped;
    for (;;) {
        bool Wait = Output == WrittenOutput::Drained && NotedEndingSignal() == 0;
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

void EnterRawMode() {
    // Keys typed before start stay readable.
    if (!KeyboardIsRaw && isatty(KeyboardFd) && tcgetattr(KeyboardFd, &SavedKeyboard) == 0)
        KeyboardIsRaw = SetModes(KeyboardFd, RawKeyboardModes(), WrittenOutput::Drained, UnreadKeys::Kept);
    // When both are one terminal this changes nothing, and the restore in reverse order ends on
    // the keyboard's saved modes.
    if (!ScreenIsRaw && isatty(ScreenFd) && tcgetattr(ScreenFd, &SavedScreen) == 0 && (SavedScreen.c_oflag & OPOST))
        ScreenIsRaw = SetModes(ScreenFd, RawScreenModes(), WrittenOutput::Drained, UnreadKeys::Kept);
}

// The reverse order of EnterRawMode. Unread keys are dropped rather than handed to the shell.
static void LeaveRawMode(WrittenOutput Output) {
    if (ScreenIsRaw) SetModes(ScreenFd, SavedScreen, Output, UnreadKeys::Kept);
    ScreenIsRaw = false;
    if (KeyboardIsRaw) SetModes(KeyboardFd, SavedKeyboard, Output, UnreadKeys::Dropped);
    KeyboardIsRaw = false;
}

// The program's modes again, over whatever a shell set while the program was stopped.
static void ReapplyRawMode() {
    if (KeyboardIsRaw) SetModes(KeyboardFd, RawKeyboardModes(), WrittenOutput::Overtaken, UnreadKeys::Kept);
    if (ScreenIsRaw) SetModes(ScreenFd, RawScreenModes(), WrittenOutput::Overtaken, UnreadKeys::Kept);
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
    LeaveRawMode(WrittenOutput::Drained);
}

void PutTerminalBackAtOnce() {
    if (AttributesChanged) {
        // Through the non-blocking twin where there is one: a handler must never wait on a
        // terminal that nobody reads.
        int Fd = ScreenOutput.Fd >= 0 ? ScreenOutput.Fd : ScreenFd;
        ssize_t Ignored = write(Fd, ResetAttributesSequence, sizeof ResetAttributesSequence - 1);
        (void)Ignored;
    }
    LeaveRawMode(WrittenOutput::Overtaken);
}

void FollowJobControl() {
    if (TakeJobStopRequest()) {
        bool WasRaw = KeyboardIsRaw || ScreenIsRaw;
        bool HadRegion = ScrollRegionSet;
        bool WasColoured = AttributesChanged;
        ConsoleClose();
        StopAsAsked();
        // Killed while stopped (a shell's kill sends SIGCONT after the signal), the program may be
        // in the background now: taking the terminal again would only stop it once more.
        if (NotedEndingSignal() != 0) return;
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
