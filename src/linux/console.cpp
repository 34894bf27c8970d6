#include "linux/console.h"
#include "pc/console.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "linux/fd.h"
#include "linux/io.h"
#include "linux/outsidetext.h"
#include "linux/screen.h"

// ---- Where the output goes ------------------------------------------------------------------

Output ScreenOutput = {ScreenFd, -1};
Output MessageOutput = {MessageFd, -1};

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

void WriteOutput(Output& Out, const char* Bytes, size_t Count) {
    OpenOutput(Out);
    WriteAll(Out.Fd, Bytes, Count, OnEndingSignal::Stop);
}

// Console output gathered for one write: the terminal gets a screen or a run of lines at once, not
// a write per piece. FlushConsole sends it before anything that can block or take time. The
// gathered bytes are shared with the late flusher below: every use holds GatheredLock (recursive,
// since a flush gathers the blanks it held back first).
static char Gathered[4096];
static size_t GatheredCount = 0;
static pthread_mutex_t GatheredLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

class GatheredHeld {
public:
    GatheredHeld() { pthread_mutex_lock(&GatheredLock); }
    ~GatheredHeld() { pthread_mutex_unlock(&GatheredLock); }
    GatheredHeld(const GatheredHeld&) = delete;
    GatheredHeld& operator=(const GatheredHeld&) = delete;
};

static bool Silenced = false;  // a run with no screen: what the screen would get is dropped

void SilenceConsole() { Silenced = true; }

static void DisarmLateFlush();

static void SendGathered() {
    GatheredHeld Held;
    DisarmLateFlush();
    if (!Silenced) WriteOutput(ScreenOutput, Gathered, GatheredCount);
    GatheredCount = 0;
}

void Gather(const char* Bytes, size_t Count) {
    GatheredHeld Held;
    if (GatheredCount + Count > sizeof Gathered) SendGathered();
    memcpy(Gathered + GatheredCount, Bytes, Count);
    GatheredCount += Count;
}

// ---- The late flush -------------------------------------------------------------------------

// A disk transfer or a drive's hold takes a few milliseconds when all is well, and a write to the
// terminal before each one would cost a good part of that. Before them the screen is flushed late
// instead: a thread of the console's own sends what is gathered once LateFlushMilliseconds have
// passed, whatever the program is doing then (a transfer that hangs on a failing drive, a lock
// that waits), unless the program's own flush came first. Text that late does not look late, and a
// pass makes a few writes to the terminal instead of one for each transfer.
static const long LateFlushMilliseconds = 20;

// The timer is made once and kept open for the whole process: the thread blocks on it for as long
// as the program runs, and exit ends it.
static int LateFlushTimer = -1;
static bool LateFlushArmed = false;  // the timer runs; read and written under GatheredLock

static void SetLateFlushTimer(long Milliseconds) {
    struct itimerspec When = {};
    When.it_value.tv_sec = Milliseconds / 1000;
    When.it_value.tv_nsec = (Milliseconds % 1000) * 1000000L;
    timerfd_settime(LateFlushTimer, 0, &When, nullptr);
}

static void DisarmLateFlush() {
    if (!LateFlushArmed) return;
    LateFlushArmed = false;
    SetLateFlushTimer(0);
}

// What the terminal takes at once: the thread never waits for a terminal that does not read (it
// would hold GatheredLock, and with it the program, where an ending signal cannot reach it). What
// does not go out now stays gathered for the program's own flush, which can wait.
static void SendWhatGoesOutAtOnce() {
    size_t Done = 0;
    while (Done < GatheredCount) {
        ssize_t Moved = write(ScreenOutput.Fd, Gathered + Done, GatheredCount - Done);
        if (Moved > 0) {
            Done += static_cast<size_t>(Moved);
        } else if (Moved < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    memmove(Gathered, Gathered + Done, GatheredCount - Done);
    GatheredCount -= Done;
}

static void* FlushLate(void*) {
    for (;;) {
        uint64_t Expirations;
        ssize_t Got = read(LateFlushTimer, &Expirations, sizeof Expirations);
        if (Got < 0 && errno == EINTR) continue;
        if (Got != static_cast<ssize_t>(sizeof Expirations)) return nullptr;
        GatheredHeld Held;
        // Disarmed meanwhile: the program's own flush came first.
        if (!LateFlushArmed) continue;
        LateFlushArmed = false;
        SendWhatGoesOutAtOnce();
    }
}

// The timer and its thread, made at the first late flush. The thread takes no signal: they all
// go to the program's own thread, whose waits they must end.
static bool StartLateFlusher() {
    static bool Tried = false;
    if (Tried) return LateFlushTimer >= 0;
    Tried = true;
    UniqueFd Timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    if (!Timer.IsOpen()) return false;
    LateFlushTimer = Timer.Get();
    sigset_t All, Before;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    pthread_t Thread;
    bool Started = pthread_create(&Thread, nullptr, FlushLate, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    if (!Started) {
        LateFlushTimer = -1;
        return false;
    }
    pthread_detach(Thread);
    Timer.Release();
    return true;
}

void FlushConsoleSoon() {
    GatheredHeld Held;
    if (Silenced || GatheredCount == 0 || LateFlushArmed) return;
    // Only the non-blocking twin of a terminal or a pipe can be written without waiting; any other
    // screen (a file) gets its text now, as before anything else that takes time.
    OpenOutput(ScreenOutput);
    if (ScreenOutput.Fd == ScreenOutput.StandardFd || !StartLateFlusher()) {
        FlushConsole();
        return;
    }
    LateFlushArmed = true;
    SetLateFlushTimer(LateFlushMilliseconds);
}

// How the screen goes out, decided once from the environment before the first output.
static bool FormDecided = false;
static bool ScreenIsTerminal = false;  // standard output is a terminal
bool PlainTranscript = false;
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

void DecideOutputForm() {
    if (FormDecided) return;
    FormDecided = true;
    ScreenIsTerminal = isatty(ScreenFd);
    const char* Term = getenv("TERM");
    PlainTranscript = !ScreenIsTerminal || Term == nullptr || Term[0] == 0 || strcmp(Term, "dumb") == 0;
    const char* NoColour = getenv("NO_COLOR");
    Colours = !PlainTranscript && (NoColour == nullptr || NoColour[0] == 0);
    Glyphs = LocaleIsUtf8() ? Utf8Glyphs : AsciiGlyphs;
}

bool ConsoleStarted = false;
bool AttributesChanged = false;
uint8_t LastColour = 7;

static ScreenCursor Cursor;      // where the next character lands, as the PC screen counts it
static TranscriptLine PlainLine;  // the same for a plain transcript, with what of its line is out

// ---- Output ---------------------------------------------------------------------------------

void FlushConsole() {
    GatheredHeld Held;
    if (PlainTranscript) {
        char Held[MaxTranscribedBytes];
        Gather(Held, static_cast<size_t>(TranscribeHeldBlanks(PlainLine, Held)));
    }
    if (GatheredCount > 0) SendGathered();
}

static OutsideCharset TerminalCharset() { return Glyphs == Utf8Glyphs ? Utf8Charset : EightBitCharset; }

// A line of the program's own on the error output. Its text may come from outside (a path, a mount
// point, an error text): every character that could steer the terminal is cleaned first.
// The error output is a terminal without its output translation (the keys' mode of a terminal
// that it shares): a line feed there only moves down, and the next line would start where this one
// ended.
static bool MessagesNeedCarriageReturn() {
    struct termios Modes;
    if (!isatty(MessageFd) || tcgetattr(MessageFd, &Modes) != 0) return false;
    return (Modes.c_oflag & OPOST) == 0 || (Modes.c_oflag & ONLCR) == 0;
}

static void WriteMessage(const char* Line) {
    DecideOutputForm();
    EraseProgress();
    // Cleaning never makes a message longer, and the longest one (two whole paths and their
    // words) fits: it goes out whole, with its line end, in one write.
    static char Safe[4 * PATH_MAX + 1024];
    size_t Count = CleanOutsideText(Line, TerminalCharset(), Safe, sizeof Safe - 2);
    if (MessagesNeedCarriageReturn()) Safe[Count++] = '\r';
    Safe[Count++] = '\n';
    WriteOutput(MessageOutput, Safe, Count);
}

void CleanMessageText(const char* Value, char* Out, size_t Size) {
    DecideOutputForm();
    CleanOutsideText(Value, TerminalCharset(), Out, Size);
}

size_t ScreenTextOfOutside(const char* Value, char* Out, size_t Size) {
    DecideOutputForm();
    OutsideCharset Charset = TerminalCharset();
    size_t Count = 0;
    for (size_t Left = strlen(Value); Left > 0 && Count + 1 < Size;) {
        uint8_t Code = 0;
        int Taken = ScreenCodeOfOutside(Value, Left, Charset, Code);
        Out[Count++] = static_cast<char>(Code);
        Value += Taken;
        Left -= static_cast<size_t>(Taken);
    }
    Out[Count] = '\0';
    return Count;
}

// ---- The progress line ----------------------------------------------------------------------

static const long long ProgressRedrawMilliseconds = 100;
static bool ProgressShown = false;        // the progress line stands on the error output
static long long ProgressDrawnAt = -1000; // monotonic milliseconds of its last drawing

void ShowProgress(const Text& Line) {
    long long Now = MonotonicMilliseconds();
    if (Now - ProgressDrawnAt < ProgressRedrawMilliseconds || !isatty(MessageFd)) return;
    ProgressDrawnAt = Now;
    char Drawn[TextCapacity + sizeof ClearToLineEndSequence + 2];
    size_t Count = 0;
    Drawn[Count++] = '\r';
    memcpy(Drawn + Count, Line.Chars, Line.Length);
    Count += Line.Length;
    memcpy(Drawn + Count, ClearToLineEndSequence, sizeof ClearToLineEndSequence - 1);
    Count += sizeof ClearToLineEndSequence - 1;
    WriteOutput(MessageOutput, Drawn, Count);
    ProgressShown = true;
}

void EraseProgress() {
    if (!ProgressShown) return;
    ProgressShown = false;
    char Erase[sizeof ClearToLineEndSequence + 1];
    Erase[0] = '\r';
    memcpy(Erase + 1, ClearToLineEndSequence, sizeof ClearToLineEndSequence - 1);
    WriteOutput(MessageOutput, Erase, sizeof ClearToLineEndSequence);
}

bool StartNotesWritten = false;

void WriteStartNote(const char* Line) {
    FlushConsole();
    WriteMessage(Line);
    StartNotesWritten = true;
}

void NoteSmallTerminal() {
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

static bool AtLineStart() { return PlainTranscript ? PlainLine.Column == 1 && PlainLine.Extent == 0 : Cursor.Column == 1; }

void WriteMessageLine(const char* Line) {
    if (ConsoleStarted && !AtLineStart()) ConsoleWrite(Text("\r\n"));
    FlushConsole();
    WriteMessage(Line);
}

void SetTextColour(uint8_t Colour) {
    LastColour = Colour;
    // Silenced, no attribute may count as changed: the fault handler would reset them on stdout.
    if (!Colours || Silenced) return;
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

// Each character is rendered straight into the gathered output: a screen of text is thousands of
// them, and a copy of each one would cost more than its rendering.
void ConsoleWrite(const Text& Value) {
    const size_t LongestPiece = MaxTranscribedBytes > MaxRenderedBytes ? MaxTranscribedBytes : MaxRenderedBytes;
    GatheredHeld Held;
    for (int Index = 0; Index < Value.Length; Index++) {
        if (GatheredCount + LongestPiece > sizeof Gathered) SendGathered();
        uint8_t Code = static_cast<uint8_t>(Value[Index]);
        char* Piece = Gathered + GatheredCount;
        int Length = PlainTranscript ? TranscribeCode(Code, PlainLine, Glyphs, ScreenIsTerminal, Piece)
                                     : RenderCode(Code, Cursor, Glyphs, Piece);
        GatheredCount += static_cast<size_t>(Length);
    }
}
