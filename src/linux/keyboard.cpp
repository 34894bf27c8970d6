#include "linux/keyboard.h"
#include "pc/console.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "linux/console.h"
#include "linux/io.h"
#include "linux/keys.h"
#include "linux/signals.h"
#include "linux/terminal.h"
#include "pc/process.h"

// How long KeyWaiting looks for a key when none is buffered: short enough for a prompt to feel
// instant, long enough that a caller polling in a loop does not spin the CPU.
static const int KeyWaitingPollMilliseconds = 10;

// ---- Keys -----------------------------------------------------------------------------------

// What every wait does first: ends the program on an ending signal, follows a stop and a continue,
// and ends the program on an ending signal that came while it was stopped.
static void FollowSignals() {
    HaltOnEndingSignal();
    FollowJobControl();
    HaltOnEndingSignal();
}

static uint8_t InputBytes[256];  // bytes read from the keyboard, not yet decoded
static int InputCount = 0;
static long long LastInputTime = 0;  // monotonic milliseconds when the last bytes arrived
static bool InputEnded = false;      // the keyboard gave end of file, or hung up
static bool SequenceGoesOn = false;  // an overlong sequence was given as a key: its rest is dropped as it comes
static uint8_t PendingCodes[2];      // decoded codes not yet read: a character, or 0 and a scan code
static int PendingCount = 0;
// A key unfinished when keys were dropped (the start of a sequence whose rest is still to come):
// dropped as well once it is whole, so that its rest never reads as keys of its own.
static bool DropDecidedKey = false;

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
    if (DropDecidedKey) {
        DropDecidedKey = false;
        return false;
    }
    PendingCodes[0] = Key.Code;
    PendingCodes[1] = Key.ScanCode;
    PendingCount = Key.Code == 0 ? 2 : 1;
    return true;
}

// Waits up to Timeout milliseconds (-1: without limit) for keyboard bytes and adds them to
// InputBytes; notes the end of the input. True when bytes came or the input ended.
static bool ReadKeyboard(int Timeout) {
    if (InputCount == static_cast<int>(sizeof InputBytes)) return false;
    short Revents = 0;
    // A stop or a continue ends a wait as an ending signal does: the caller follows it first. A
    // look without a wait (Timeout 0) takes what is there whatever was noted.
    unsigned Stops = Timeout == 0 ? 0 : StopOnEndingSignal | StopOnJobControl;
    WaitEnd End = WaitForDescriptor(KeyboardFd, POLLIN, Timeout < 0 ? NoDeadline : MonotonicMilliseconds() + Timeout,
                                    Revents, Stops);
    if (End == WaitEnd::Failed) {
        InputEnded = true;
        return true;
    }
    if (End != WaitEnd::Ready) return false;
    if (Revents & POLLIN) {
        ssize_t Got = read(KeyboardFd, InputBytes + InputCount, sizeof InputBytes - static_cast<size_t>(InputCount));
        if (Got > 0) {
            InputCount += static_cast<int>(Got);
            LastInputTime = MonotonicMilliseconds();
            return true;
        }
        if (Got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        InputEnded = true;  // end of file on a pipe, EIO on a hung-up terminal
        return true;
    }
    if (Revents & (POLLHUP | POLLERR | POLLNVAL)) {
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
    long long Deadline = Timeout < 0 ? 0 : MonotonicMilliseconds() + Timeout;
    for (;;) {
        FollowSignals();
        if (PendingCount > 0) return true;
        if (DecodeBufferedKey(InputEnded)) return true;
        HaltOnEndOfInput();
        int Wait = -1;
        if (Timeout >= 0) {
            long long Left = Deadline - MonotonicMilliseconds();
            if (Left <= 0) return false;
            Wait = static_cast<int>(Left);
        }
        if (InputCount > 0 || SequenceGoesOn) {
            // An unfinished key is decided on all the bytes there: those already waiting are taken
            // first, however long the program took to come back for them. Only when none are
            // waiting does the Esc delay count; what has not followed within it never will.
            if (ReadKeyboard(0)) continue;
            long long Left = LastInputTime + EscapeDelayMilliseconds - MonotonicMilliseconds();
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
    // The time it was stopped for does not count: what was left of the pause goes on after a stop.
    long long Left = Duration;
    for (;;) {
        long long Deadline = MonotonicMilliseconds() + Left;
        if (WaitUntil(Deadline, StopOnEndingSignal | StopOnJobControl) != WaitEnd::Signalled) return;
        Left = Deadline - MonotonicMilliseconds();
        FollowSignals();
        if (Left <= 0) return;
    }
}

void DropTypedAheadKeys() {
    // The drop comes before the prompt goes out: a key that answers what is on the screen is
    // never in it, however fast it comes.
    if (!isatty(KeyboardFd)) {
        FlushConsole();
        return;
    }
    // Every byte that has come is read and dropped key by key. A sequence still unfinished at the
    // end stays until it is whole (or the Esc delay decides it) and goes then: its rest, still on
    // its way, must not arrive as letters of their own (the "F" of End is the fill with FFh here).
    PendingCount = 0;
    for (;;) {
        while (DecodeBufferedKey(false)) PendingCount = 0;
        if (InputEnded || !ReadKeyboard(0)) break;
    }
    DropDecidedKey = InputCount > 0 || SequenceGoesOn;
    // What came meanwhile, unless it may be the rest of the sequence that stays.
    if (!DropDecidedKey) tcflush(KeyboardFd, TCIFLUSH);
    FlushConsole();
}

// ---- After the start notes ------------------------------------------------------------------

void ConfirmStartNotes() {
    NoteSmallTerminal();
    // The wait is for a reader of the notes: with keys piped in it would eat a script's key, and
    // with the error output in a file its prompt would stand there, unseen, over a blank wait.
    if (!StartNotesWritten || !isatty(KeyboardFd) || !isatty(MessageFd)) return;
    const char Prompt[] = "Press a key to go on, Esc to end. ";
    WriteOutput(MessageOutput, Prompt, sizeof Prompt - 1);
    EnterRawMode();
    uint8_t Code = ReadKeyCode();
    WriteOutput(MessageOutput, "\r\n", 2);
    if (Code == 27) Halt(0);
}
