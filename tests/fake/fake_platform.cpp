// The fake PC: console, keyboard, DOS files and clock, and the BIOS disk service, all in memory.
// Plain test code: the program's own code runs over it unchanged, and the tests look at what it
// recorded through fake_platform.h.
#include "fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "pc/console.h"
#include "pc/disk.h"
#include "pc/records.h"
#include "pc/drives.h"
#include "pc/dos.h"
#include "pc/process.h"

// ================================================================================================
// Screen
// ================================================================================================

namespace {

const uint8_t BlankCode = ' ';
// Blanked cells get this colour whatever Screen.Colour is at the time, and ScreenColour also
// answers it for a position off the screen.
const uint8_t BlankColour = 7;

// One row of character cells with a colour for each. A new row starts blank, so a fresh FakeScreen
// needs no separate wipe.
struct ScreenLine {
    uint8_t Codes[ScreenColumns];
    uint8_t Colours[ScreenColumns];
    ScreenLine() {
        std::memset(Codes, BlankCode, sizeof Codes);
        std::memset(Colours, BlankColour, sizeof Colours);
    }
};

// A row that has left the screen, kept for the transcript.
struct PastRow {
    std::string Chars;             // trailing blanks cut
    std::vector<uint8_t> Colours;  // all 80 cells
};

// The whole state of the screen and of what it recorded. The default values are the state at the
// start of a test, and FakeReset goes back to them by assigning a new FakeScreen, so a field added
// here is reset with the rest.
struct FakeScreen {
    ScreenLine Lines[ScreenRows];
    int Row = 1, Column = 1;  // the cursor, 1-based
    uint8_t Colour = 7;
    std::vector<PastRow> Past;  // scrolled off and wiped rows, in the order they left
    size_t PastAtLastClear = 0; // Past.size() right after the last clear
    int Bells = 0, Clears = 0, Pauses = 0, PausedTotal = 0;
    std::vector<std::string> Messages;  // lines outside the screen
    std::vector<FakeWaitPoint> WaitPoints;
    int RowsDown = 0;               // moves of the cursor to the next row, scrolls included
    // The baseline for RowsInSight. It moves only when NoteWait records a new key wait, not when a
    // repeated poll is dropped.
    int RowsDownAtKeyWait = 0;      // RowsDown at the last key wait
    // Starts true so that the first key wait counts its rows from the top of the screen, as after
    // a wipe.
    bool ClearedSinceKeyWait = true;
};

FakeScreen Screen;

void BlankLine(ScreenLine& Line) {
    std::memset(Line.Codes, BlankCode, sizeof Line.Codes);
    std::memset(Line.Colours, BlankColour, sizeof Line.Colours);
}

// Cuts trailing blanks, so a row of spaces and an untouched row both come out as the empty string.
// Leading blanks stay.
std::string LineChars(const ScreenLine& Line) {
    std::string Chars(reinterpret_cast<const char*>(Line.Codes), ScreenColumns);
    size_t End = Chars.find_last_not_of(static_cast<char>(BlankCode));
    return End == std::string::npos ? std::string() : Chars.substr(0, End + 1);
}

PastRow ToPastRow(const ScreenLine& Line) {
    return PastRow{LineChars(Line), std::vector<uint8_t>(Line.Colours, Line.Colours + ScreenColumns)};
}

void BlankScreen() {
    for (ScreenLine& Line : Screen.Lines) BlankLine(Line);
    Screen.Row = 1;
    Screen.Column = 1;
}

// The screen's rows go to the transcript as they are wiped: every row down to the last one that
// shows something or that a line end has passed, so that empty lines written before the wipe count.
void WipeScreen() {
    int Last = ScreenRows;
    while (Last > 0 && LineChars(Screen.Lines[Last - 1]).empty()) Last--;
    // Rows above the cursor count even when empty. With text on row 1 alone and the cursor on row
    // 4, Last goes from 1 to 3, so two empty rows are kept. The cursor's own row counts only if it
    // shows something.
    if (Screen.Row - 1 > Last) Last = Screen.Row - 1;
    for (int Row = 1; Row <= Last; Row++) Screen.Past.push_back(ToPastRow(Screen.Lines[Row - 1]));
    // Taken after the wiped rows were added, so they belong to the time before the clear and
    // TranscriptSinceClear leaves them out.
    Screen.PastAtLastClear = Screen.Past.size();
    Screen.ClearedSinceKeyWait = true;
    BlankScreen();
}

// Moves down without touching the column, as a bare line feed does. On the bottom row the cursor
// stays, the top row goes to Past and the others move up one. RowsDown counts both cases, so
// NoteWait can tell how much was written even when Row no longer changes.
void LineDown() {
    Screen.RowsDown++;
    if (Screen.Row < ScreenRows) {
        Screen.Row++;
        return;
    }
    Screen.Past.push_back(ToPastRow(Screen.Lines[0]));
    for (int Row = 1; Row < ScreenRows; Row++) Screen.Lines[Row - 1] = Screen.Lines[Row];
    BlankLine(Screen.Lines[ScreenRows - 1]);
}

// Interprets one byte as a terminal would: 7 rings, 8 steps left without erasing and stops at
// column 1, 10 goes down, 13 returns to column 1. Any other code, control codes included, is
// stored in the cell under the cursor.
void PutCode(uint8_t Code) {
    switch (Code) {
        case 7:
            Screen.Bells++;
            return;
        case 8:
            if (Screen.Column > 1) Screen.Column--;
            return;
        case 10:
            LineDown();
            return;
        case 13:
            Screen.Column = 1;
            return;
        default:
            break;
    }
    ScreenLine& Line = Screen.Lines[Screen.Row - 1];
    Line.Codes[Screen.Column - 1] = Code;
    Line.Colours[Screen.Column - 1] = Screen.Colour;
    // The wrap comes at once when the last column is filled, not with the next character. A full
    // row followed by 13 and 10 therefore leaves an empty row below it, and filling the last cell
    // of the bottom row scrolls the screen.
    if (++Screen.Column > ScreenColumns) {
        Screen.Column = 1;
        LineDown();
    }
}

// Joins the kept rows from index FirstPast on with what the screen shows now. Unlike WipeScreen it
// stops at the last row with text, so empty rows passed by the cursor at the end are not listed.
std::vector<PastRow> RowsFrom(size_t FirstPast) {
    std::vector<PastRow> Rows(Screen.Past.begin() + static_cast<long>(FirstPast), Screen.Past.end());
    int Last = ScreenRows;
    while (Last > 0 && LineChars(Screen.Lines[Last - 1]).empty()) Last--;
    for (int Row = 1; Row <= Last; Row++) Rows.push_back(ToPastRow(Screen.Lines[Row - 1]));
    return Rows;
}

std::vector<std::string> CharsOf(const std::vector<PastRow>& Rows) {
    std::vector<std::string> Result;
    for (const PastRow& Row : Rows) Result.push_back(Row.Chars);
    return Result;
}

// Records where the cursor stood and what its row and the row above showed at the moment the
// program waited. Keyboard, pause, file and disk calls all come through here, so WaitPoints keeps
// their order relative to each other.
void NoteWait(FakeWaitKind Kind) {
    FakeWaitPoint Point{Kind, LineChars(Screen.Lines[Screen.Row - 1]),
                        Screen.Row > 1 ? LineChars(Screen.Lines[Screen.Row - 2]) : std::string(), Screen.Row,
                        Screen.Column, 0};
    // A program polling KeyWaiting in a loop would add a point for each poll. A key wait at the
    // same place with the same row text as the last point is dropped, unless a wait of another
    // kind came between. Returning here also leaves the RowsInSight baseline alone.
    if (!Screen.WaitPoints.empty()) {
        const FakeWaitPoint& Last = Screen.WaitPoints.back();
        if (Kind == FakeWaitKind::Key && Last.Kind == FakeWaitKind::Key && Last.Row == Point.Row && Last.Column == Point.Column &&
            Last.CursorRowText == Point.CursorRowText)
            return;
    }
    if (Kind == FakeWaitKind::Key) {
        // Counts the rows written since the last key wait, the row the cursor was on included. If
        // RowsDown was 9 then and is 12 now, the answer is 4. After a wipe the count starts at the
        // top of the screen, so it is simply the cursor's row.
        Point.RowsInSight = Screen.ClearedSinceKeyWait ? Screen.Row : Screen.RowsDown - Screen.RowsDownAtKeyWait + 1;
        Screen.RowsDownAtKeyWait = Screen.RowsDown;
        Screen.ClearedSinceKeyWait = false;
    }
    Screen.WaitPoints.push_back(Point);
}

}  // namespace

const std::vector<FakeWaitPoint>& FakeWaitPoints() { return Screen.WaitPoints; }

// Wipes like ClearScreen and goes back to colour 7, but does not count in Clears, so
// ClearScreenCount shows the explicit clears alone.
void SetColourTextMode() {
    WipeScreen();
    Screen.Colour = 7;
}

// Keeps the low four bits, the foreground part: 1Fh becomes 0Fh.
void SetTextColour(uint8_t Colour) { Screen.Colour = static_cast<uint8_t>(Colour & 0x0F); }

void ClearScreen() {
    Screen.Clears++;
    WipeScreen();
}

// Blanks from the cursor to the right edge, the cursor's own cell included, and leaves the cursor
// where it is. The blanked cells take BlankColour, not the current text colour.
void ClearToLineEnd() {
    ScreenLine& Line = Screen.Lines[Screen.Row - 1];
    for (int Column = Screen.Column; Column <= ScreenColumns; Column++) {
        Line.Codes[Column - 1] = BlankCode;
        Line.Colours[Column - 1] = BlankColour;
    }
}

namespace {
// Once set it stays set for later runs too, until FakeReset.
bool ConsoleSilenced = false;
}

void SilenceConsole() { ConsoleSilenced = true; }
bool FakeConsoleSilenced() { return ConsoleSilenced; }

void ConsoleWrite(const Text& Value) {
    // Dropped text leaves no trace at all: no cursor move, no bell, no transcript row.
    // WriteMessageLine does not look at this flag, so messages are still recorded.
    if (ConsoleSilenced) return;
    for (int Index = 0; Index < Value.Length; Index++) PutCode(static_cast<uint8_t>(Value[Index]));
}

void ConsoleClose() {}

// Messages are kept apart from the screen and do not appear in the transcript or move the cursor.
void WriteMessageLine(const char* Line) { Screen.Messages.push_back(Line); }

const std::vector<std::string>& FakeMessages() { return Screen.Messages; }

// Row counts from 1. A row off the screen gives an empty string, which looks the same as a blank
// row.
std::string ScreenRow(int Row) {
    if (Row < 1 || Row > ScreenRows) return std::string();
    return LineChars(Screen.Lines[Row - 1]);
}

uint8_t ScreenColour(int Row, int Column) {
    if (Row < 1 || Row > ScreenRows || Column < 1 || Column > ScreenColumns) return BlankColour;
    return Screen.Lines[Row - 1].Colours[Column - 1];
}

int CursorRow() { return Screen.Row; }
int CursorColumn() { return Screen.Column; }
std::vector<std::string> Transcript() { return CharsOf(RowsFrom(0)); }
// Includes rows that scrolled off after the last wipe, not just those still in sight.
std::vector<std::string> TranscriptSinceClear() { return CharsOf(RowsFrom(Screen.PastAtLastClear)); }

// Finds the oldest row since the last wipe whose text equals Line exactly, and returns the colour
// of its first visible character, since leading blanks may have another colour. Rows are stored
// without trailing blanks, so Line must have none either. An empty Line matches an empty row and
// gives the colour of its first cell; no match gives -1.
int LineColour(const std::string& Line) {
    for (const PastRow& Row : RowsFrom(Screen.PastAtLastClear)) {
        if (Row.Chars != Line) continue;
        size_t First = Row.Chars.find_first_not_of(static_cast<char>(BlankCode));
        return Row.Colours[First == std::string::npos ? 0 : First];
    }
    return -1;
}

int BellCount() { return Screen.Bells; }
int ClearScreenCount() { return Screen.Clears; }
int PauseCount() { return Screen.Pauses; }
int PausedMilliseconds() { return Screen.PausedTotal; }
uint8_t CurrentColour() { return Screen.Colour; }

// ================================================================================================
// Keyboard
// ================================================================================================

namespace {

// One code in the keyboard queue. It can be read once it is at the head and the drives have served
// at least ArrivesAfter transfers; the codes behind it wait their turn. A key is typed when the
// program waits for it, unless it came at once with the key before it (TypedAhead), at a given
// transfer, or was seen by KeyWaiting: those are already waiting when a prompt is written.
struct QueuedKey {
    uint8_t Code;
    // Compared with the number of transfers made since FakeReset; 0 means the key waits for no
    // transfer.
    size_t ArrivesAfter;
    bool TypedAhead = false;
    bool Seen = false;
};

std::vector<QueuedKey> Keys;
// Index of the head of the queue. Keys that were read or dropped stay in Keys and this moves past
// them, so a key's number does not change as the queue is used up.
size_t NextKey = 0;
bool KeyboardIsTerminal = true;
size_t DroppedKeys = 0;
// The text of the cursor's row at each call of DropTypedAheadKeys, which shows at which prompts
// the program threw keys away.
std::vector<std::string> DropRows;

// KeyWaiting answers "no" this many times in a row, with no transfer in between that could bring
// the awaited key nearer, before the fake decides that nothing can ever arrive.
const int EmptyPollLimit = 100000;
// Back to 0 when a key has arrived, a key is read, a transfer is made, or a new run starts.
int EmptyPolls = 0;

// Ends the run by way of Halt, so a program that waits for input the test did not supply stops
// with a known exit code instead of hanging.
[[noreturn]] void EndOfInput() { Halt(FakeEndOfInputExitCode, FakeEndOfInputLine); }

// Refused transfers count as well, because BiosDiskService records each request. A head that has
// not arrived holds back the keys behind it, even those with ArrivesAfter 0.
bool HeadArrived() { return NextKey < Keys.size() && FakeTransfers().size() >= Keys[NextKey].ArrivesAfter; }

}  // namespace

// Queues plain keys, which count as typed when the program waits for them. DropTypedAheadKeys
// therefore leaves them, unless KeyWaiting has already reported them.
void FakeKeys(const std::string& Codes) {
    for (char Code : Codes) Keys.push_back(QueuedKey{static_cast<uint8_t>(Code), 0});
}

// An extended key arrives as two codes, 0 and then the scan code. The second is marked TypedAhead
// because it came with the first, so it counts as waiting as soon as the 0 has been read.
void FakeScanKey(uint8_t ScanCode) {
    Keys.push_back(QueuedKey{0, 0});
    Keys.push_back(QueuedKey{ScanCode, 0, true});
}

void FakeKeysTypedAhead(const std::string& Codes) {
    for (char Code : Codes) Keys.push_back(QueuedKey{static_cast<uint8_t>(Code), 0, true});
}

void FakeSetKeyboardIsTerminal(bool IsTerminal) { KeyboardIsTerminal = IsTerminal; }
size_t FakeDroppedKeys() { return DroppedKeys; }
const std::vector<std::string>& FakeDropRows() { return DropRows; }

void DropTypedAheadKeys() {
    // Noted before the terminal check, so a call is recorded even when the input is not a terminal
    // and nothing is dropped.
    DropRows.push_back(ScreenRow(CursorRow()));
    if (!KeyboardIsTerminal) return;
    // Drops keys from the head until one would not have been typed yet. With A typed ahead, B
    // plain and C typed ahead, A goes, B stops the loop, and C survives behind it.
    while (HeadArrived()) {
        const QueuedKey& Head = Keys[NextKey];
        // An arrived key with a transfer number was pressed during the disk work, so it is already
        // waiting and is dropped like one typed ahead.
        if (!Head.TypedAhead && !Head.Seen && Head.ArrivesAfter == 0) break;
        NextKey++;
        DroppedKeys++;
    }
}

// A count below 0 is taken as 0, which makes the key a plain one as from FakeKeys.
void FakeKeyAfterTransfers(int Transfers, uint8_t Code) {
    Keys.push_back(QueuedKey{Code, static_cast<size_t>(Transfers < 0 ? 0 : Transfers)});
}

size_t FakeKeysLeft() { return Keys.size() - NextKey; }

bool KeyWaiting() {
    NoteWait(FakeWaitKind::Key);
    // With the queue used up no poll can succeed any more, so the run ends at once rather than
    // after the poll limit.
    if (NextKey >= Keys.size()) EndOfInput();
    if (HeadArrived()) {
        EmptyPolls = 0;
        // The program now knows of this key, so a later DropTypedAheadKeys may discard it even if
        // it was queued as a plain key.
        Keys[NextKey].Seen = true;
        return true;
    }
    // Ends the run on empty poll number 100001 in a row. This catches a loop waiting for a key
    // whose transfer is not going to come.
    if (++EmptyPolls > EmptyPollLimit) EndOfInput();
    return false;
}

static std::map<size_t, void (*)()> BeforeKeys;  // by key number, from 1

// Reads the head of the queue as a blocking read would. An action set with FakeBeforeKey runs
// after the wait is noted and before the key is handed over, so it can look at the prompt or
// change the fake's state while the program waits.
uint8_t ReadKeyCode() {
    NoteWait(FakeWaitKind::Key);
    // A blocked read lets no transfer happen, so a key that has not arrived yet never will.
    if (!HeadArrived()) EndOfInput();
    EmptyPolls = 0;
    // Key numbers count from 1 over the whole queue, and dropped keys use up their numbers. If
    // three keys are gone, read or dropped, NextKey is 3 and the action for key 4 runs.
    auto Before = BeforeKeys.find(NextKey + 1);
    if (Before != BeforeKeys.end()) {
        void (*Action)() = Before->second;
        // The pointer is copied first because erasing ends the iterator's life. With the entry
        // gone before the call, the action runs once, even if it throws, and may itself change
        // BeforeKeys.
        BeforeKeys.erase(Before);
        Action();
    }
    return Keys[NextKey++].Code;
}

// A second action for the same key number replaces the first.
void FakeBeforeKey(int KeyNumber, void (*Action)()) { BeforeKeys[static_cast<size_t>(KeyNumber)] = Action; }

// No real time passes; the length is just added up. With no unread key left the pause ends the
// run, so a loop that waits by pausing cannot go on for ever.
void Pause(uint16_t Milliseconds) {
    NoteWait(FakeWaitKind::Pause);
    if (NextKey >= Keys.size()) EndOfInput();
    Screen.Pauses++;
    Screen.PausedTotal += Milliseconds;
}

// ================================================================================================
// Command line, clock, halting
// ================================================================================================

namespace {

Text FakeCommandLine;
std::string StandardOutput;
std::set<std::string> ExistingPaths;  // outside the current directory: devices and the like
int StartDrivesCalls = 0;

// The clock stands still: each reading gives the same moment until FakeSetClock changes it, which
// makes printed dates and times predictable.
struct FakeClock {
    uint16_t Year = 2024;
    uint8_t Month = 3, Day = 7, Hour = 9, Minute = 5, Second = 3, Hundredths = 0;
};
FakeClock Clock;

}  // namespace

Text CommandLine() { return FakeCommandLine; }

// Joins the arguments after the program name with one blank between them: a program name followed
// by "a" and "b" gives the command line "a b".
void StartPlatform(int ArgumentCount, char** Arguments) {
    FakeCommandLine = Text();
    for (int Index = 1; Index < ArgumentCount; Index++) {
        if (Index > 1) FakeCommandLine.Append(' ');
        FakeCommandLine.Append(Arguments[Index], std::strlen(Arguments[Index]));
    }
}

// The fake's drives are there from FakeReset on; the real PC's wiring and checks have no part here.
void StartDrives() { StartDrivesCalls++; }

void WriteStandardOutput(const Text& Value) { StandardOutput.append(Value.Chars, Value.Length); }

const std::string& FakeStandardOutput() { return StandardOutput; }
void FakeSetPathExists(const std::string& Path) { ExistingPaths.insert(Path); }
int FakeStartDrivesCalls() { return StartDrivesCalls; }

// The real Halt runs the hook, writes the last line and closes the console; only the end differs.
void EndProcess(uint8_t ExitCode) { throw FakeHalt{ExitCode}; }

// Prepares another run on the same machine. Screen, queued keys, files, open handles, drives and
// records stay as the previous run left them; FakeReset is what clears those.
void FakeStartRun(const std::string& Line) {
    FakeCommandLine = Text(Line.data(), Line.size());
    EmptyPolls = 0;
}

void GetDate(uint16_t& Year, uint8_t& Month, uint8_t& Day) {
    Year = Clock.Year;
    Month = Clock.Month;
    Day = Clock.Day;
}

void GetTime(uint8_t& Hour, uint8_t& Minute, uint8_t& Second, uint8_t& Hundredths) {
    Hour = Clock.Hour;
    Minute = Clock.Minute;
    Second = Clock.Second;
    Hundredths = Clock.Hundredths;
}

void FakeSetClock(uint16_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute, uint8_t Second,
                  uint8_t Hundredths) {
    Clock = FakeClock{Year, Month, Day, Hour, Minute, Second, Hundredths};
}

// ================================================================================================
// Files in the current directory
// ================================================================================================

namespace {

const uint16_t FileNotFound = 2;
const uint16_t AccessDenied = 5;
const uint16_t InvalidHandle = 6;
const uint16_t ReadPastEnd = 100;

// ReadOnly refuses opening for writing, creating over the file and erasing it. Opening it in
// another mode and reading are allowed.
struct FakeFile {
    std::vector<uint8_t> Bytes;
    bool ReadOnly = false;
};

// A fault and how many calls of each kind it has seen; it belongs to a name, whether or not a file
// of that name exists at the moment.
struct FaultState {
    FakeFileFault Fault;
    int Opens = 0, Creates = 0, Erases = 0, Closes = 0, Sizes = 0, Writes = 0;
};

// A handle refers to its file by name and has its own position, so two handles on one name share
// the bytes but not the place in them. Erasing the file makes its handles invalid, which HandleOf
// checks at each use.
struct OpenFile {
    std::string Name;
    bool Writable;
    size_t Position;
};

std::map<std::string, FakeFile> Files;
std::map<std::string, FaultState> Faults;
std::map<FileHandle, OpenFile> OpenFiles;
// Handles count up and closing gives no number back, so a handle used after its close is not
// mistaken for a file opened later.
FileHandle NextHandle = 5;

std::string NameOf(const Text& Name) { return std::string(Name.Chars, Name.Length); }

// Keeps the last failure noted by Fails. A later successful call does not clear it, and neither
// does FakeStartRun.
std::string LastFailure;

// Notes a failed call on the file Name, for LastFileFailure; returns Code.
uint16_t Fails(const std::string& Name, uint16_t Code) {
    LastFailure = FakeCurrentDirectory + "/" + Name + ": " + FakeFailureReason + " " + std::to_string(Code);
    return Code;
}

// The fault code when this call is the failing one of its kind for that name, else 0.
uint16_t Injected(const std::string& Name, int FaultState::*Counter, int FakeFileFault::*FailAt) {
    // Calls are counted only for a name that has a fault, starting when the fault was set. Counter
    // and FailAt pick the matching pair of fields for the kind of call.
    auto Found = Faults.find(Name);
    if (Found == Faults.end()) return 0;
    FaultState& State = Found->second;
    int Call = ++(State.*Counter);
    int Failing = State.Fault.*FailAt;
    // With FailOpen at 2 the first open passes, the second gets the fault code and the third
    // passes again. A setting of 0 means no failure.
    return Failing != 0 && Call == Failing ? Fails(Name, State.Fault.Code) : 0;
}

// Gives nullptr for a handle that is not open and for one whose file has been erased since. The
// pointer goes into OpenFiles and ends with that entry.
OpenFile* HandleOf(FileHandle Handle) {
    auto Found = OpenFiles.find(Handle);
    if (Found == OpenFiles.end() || Files.count(Found->second.Name) == 0) return nullptr;
    return &Found->second;
}

FileHandle NewHandle(const std::string& Name, bool Writable) {
    FileHandle Handle = NextHandle++;
    OpenFiles[Handle] = OpenFile{Name, Writable, 0};
    return Handle;
}

}  // namespace

uint16_t FileOpen(const Text& Name, FileMode Mode, FileHandle& Handle) {
    NoteWait(FakeWaitKind::File);
    std::string Key = NameOf(Name);
    // The planned fault comes before the check that the file exists, so it is counted and reported
    // even for a missing file. Handle is not written on any failure.
    if (uint16_t Code = Injected(Key, &FaultState::Opens, &FakeFileFault::FailOpen)) return Code;
    auto Found = Files.find(Key);
    if (Found == Files.end()) return Fails(Key, FileNotFound);
    if (Mode == ReadWriteMode && Found->second.ReadOnly) return Fails(Key, AccessDenied);
    Handle = NewHandle(Key, Mode == ReadWriteMode);
    return 0;
}

uint16_t FileCreate(const Text& Name, FileHandle& Handle) {
    NoteWait(FakeWaitKind::File);
    std::string Key = NameOf(Name);
    if (uint16_t Code = Injected(Key, &FaultState::Creates, &FakeFileFault::FailCreate)) return Code;
    auto Found = Files.find(Key);
    if (Found != Files.end() && Found->second.ReadOnly) return Fails(Key, AccessDenied);
    // Creating over an existing file empties it, as DOS does. Older handles on that name now see
    // the new, empty contents.
    Files[Key] = FakeFile{};
    Handle = NewHandle(Key, true);
    return 0;
}

// Copies byte by byte, so a failure part way leaves the bytes before it in the buffer and the
// position advanced past them. Reading 16 bytes from a 10-byte file delivers 10 and returns
// ReadPastEnd.
uint16_t FileRead(FileHandle Handle, uint8_t* Bytes, uint16_t Count) {
    NoteWait(FakeWaitKind::File);
    OpenFile* Open = HandleOf(Handle);
    // No file is known for a bad handle, so nothing is noted for LastFileFailure here, and
    // likewise in the other calls that take a handle.
    if (Open == nullptr) return InvalidHandle;
    const std::vector<uint8_t>& Data = Files[Open->Name].Bytes;
    auto Fault = Faults.find(Open->Name);
    for (uint16_t Index = 0; Index < Count; Index++) {
        long ByteNumber = static_cast<long>(Open->Position) + 1;
        // Bytes count from 1 in the file, not in the request. With FailReadAtByte at 513 the first
        // 512 bytes are delivered and the next one fails; the position stays there, so a second
        // try fails as well.
        if (Fault != Faults.end() && Fault->second.Fault.FailReadAtByte == ByteNumber)
            return Fails(Open->Name, Fault->second.Fault.ReadCode);
        if (Open->Position >= Data.size()) return Fails(Open->Name, ReadPastEnd);
        Bytes[Index] = Data[Open->Position++];
    }
    return 0;
}

uint16_t FileWrite(FileHandle Handle, const uint8_t* Bytes, uint16_t Count) {
    NoteWait(FakeWaitKind::File);
    OpenFile* Open = HandleOf(Handle);
    if (Open == nullptr) return InvalidHandle;
    if (!Open->Writable) return Fails(Open->Name, AccessDenied);
    std::vector<uint8_t>& Data = Files[Open->Name].Bytes;
    auto Fault = Faults.find(Open->Name);
    // The limit is a position in the file, and a negative one means no limit. With a limit of 100,
    // writing 20 bytes at position 90 stores 10 and then returns WriteCode.
    long Limit = Fault == Faults.end() ? -1 : Fault->second.Fault.FailWriteAfterBytes;
    // Fails the whole call by its number, before any byte is stored, in contrast to the limit
    // below, which lets part of the data through.
    if (Fault != Faults.end() && ++Fault->second.Writes == Fault->second.Fault.FailWrite)
        return Fault->second.Fault.WriteCode;
    for (uint16_t Index = 0; Index < Count; Index++) {
        // A full disk takes what fits and refuses the rest.
        if (Limit >= 0 && static_cast<long>(Open->Position) >= Limit) return Fails(Open->Name, Fault->second.Fault.WriteCode);
        // Inside the file the byte is written over; at its end the file grows by one.
        if (Open->Position < Data.size())
            Data[Open->Position] = Bytes[Index];
        else
            Data.push_back(Bytes[Index]);
        Open->Position++;
    }
    return 0;
}

uint16_t FileSize(FileHandle Handle, uint32_t& Size) {
    NoteWait(FakeWaitKind::File);
    OpenFile* Open = HandleOf(Handle);
    if (Open == nullptr) return InvalidHandle;
    // A failing size call leaves Size unwritten, so the caller must look at the code first.
    if (uint16_t Code = Injected(Open->Name, &FaultState::Sizes, &FakeFileFault::FailSize)) return Code;
    Size = static_cast<uint32_t>(Files[Open->Name].Bytes.size());
    return 0;
}

uint16_t FileClose(FileHandle Handle) {
    NoteWait(FakeWaitKind::File);
    auto Found = OpenFiles.find(Handle);
    if (Found == OpenFiles.end()) return InvalidHandle;
    // The name is copied because erasing the entry destroys it, and it is still needed for the two
    // checks below.
    std::string Name = Found->second.Name;
    // The handle is gone either way, as DOS frees it even when the close reports a failure.
    OpenFiles.erase(Found);
    // The file was erased while it was open, so closing reports a bad handle and no close is
    // counted for its fault.
    if (Files.count(Name) == 0) return InvalidHandle;
    return Injected(Name, &FaultState::Closes, &FakeFileFault::FailClose);
}

// Erasing does not look at open handles. They stay in OpenFiles until closed, but reads and writes
// through them get InvalidHandle while the name is absent.
uint16_t FileErase(const Text& Name) {
    NoteWait(FakeWaitKind::File);
    std::string Key = NameOf(Name);
    if (uint16_t Code = Injected(Key, &FaultState::Erases, &FakeFileFault::FailErase)) return Code;
    auto Found = Files.find(Key);
    if (Found == Files.end()) return Fails(Key, FileNotFound);
    if (Found->second.ReadOnly) return Fails(Key, AccessDenied);
    Files.erase(Found);
    return 0;
}

// The pointer holds until the next failed call is noted or FakeReset runs.
const char* LastFileFailure() { return LastFailure.c_str(); }

// True for the fake's own files and for the paths a test named with FakeSetPathExists. The
// comparison is exact, upper and lower case included.
bool NamesFileOrBlockDevice(const Text& Name) {
    std::string Key(Name.Chars, Name.Length);
    return ExistingPaths.count(Key) != 0 || Files.count(Key) != 0;
}

void FakeSetFile(const std::string& Name, const std::vector<uint8_t>& Bytes, bool ReadOnly) {
    Files[Name] = FakeFile{Bytes, ReadOnly};
}

bool FakeFileExists(const std::string& Name) { return Files.count(Name) != 0; }

std::vector<uint8_t> FakeFileBytes(const std::string& Name) {
    auto Found = Files.find(Name);
    return Found == Files.end() ? std::vector<uint8_t>() : Found->second.Bytes;
}

std::vector<std::string> FakeFileNames() {
    std::vector<std::string> Names;
    for (const auto& Entry : Files) Names.push_back(Entry.first);
    return Names;
}

// Setting a fault starts its counts again from 0, so "the second open" means the second one after
// this call.
void FakeSetFileFault(const std::string& Name, const FakeFileFault& Fault) { Faults[Name] = FaultState{Fault}; }

// Counts handles not yet closed, those on erased files included, so a test can see whether the
// program closed what it opened.
int FakeOpenFileCount() { return static_cast<int>(OpenFiles.size()); }

// ================================================================================================
// Drives
// ================================================================================================

namespace {

// The geometry by which Locate turns cylinder, head and sector into a place in FakeDrive::Sectors.
// Heads run from 0 to 254 and sectors from 1 to 63.
const int Heads = 255;
const int SectorsPerTrack = 63;

const uint8_t StatusInvalidFunction = 0x01;
const uint8_t StatusNotFound = 0x04;
const uint8_t StatusFailed = 0x20;
const uint8_t StatusNoDrive = 0x80;

// The contents of one medium together with its lasting faults. FakeSetDrive replaces the contents
// and clears the faults but keeps the description.
struct FakeDrive {
    bool Present = true;
    std::string Description;  // set by a test; empty: the default of a present or absent drive
    // A drive a test has not set up holds 64 sectors of zeros, 32768 bytes.
    std::vector<uint8_t> Sectors = std::vector<uint8_t>(64 * 512);
    uint8_t FailWrites = 0;  // the status every write gets, 0 for none
    bool MediumChanged = false;  // every write gets 06h
};

struct Corruption {
    int Offset;
    uint8_t Mask;
};

// Index 0 is drive 80h and index 1 is 81h. Use DriveOf to get at them, since it turns away other
// numbers and follows OneMedium.
FakeDrive Drives[2];
// Every request, refused ones too. Its size is also the fake's measure of time: scheduled keys,
// faults and actions are all set by transfer number.
std::vector<FakeTransfer> Transfers;
std::map<int, uint8_t> FailingTransfers;
// A multimap, so that one read can be given several wrong bytes.
std::multimap<int, Corruption> CorruptReads;
// Transfers that report success but move no data.
std::set<int> SilentTransfers;
std::map<size_t, void (*)()> AfterTransfers;  // by transfer number, from 1

// Declared here because Serve needs them, while the ownership state and event list they use are
// defined further down.
bool FakeDriveHeldElsewhere(uint8_t Drive);
void FakeNoteWrite(uint8_t Drive);

// Drive 81h is wired to the medium of 80h (FakeWireOneMedium).
bool OneMedium = false;

uint8_t MediumOf(uint8_t Drive) { return OneMedium && Drive == 0x81 ? 0x80 : Drive; }

// Gives nullptr for anything but 80h and 81h. With one medium both numbers lead to Drives[0], so
// contents and faults set through 81h show up on 80h as well.
FakeDrive* DriveOf(uint8_t Drive) { return Drive == 0x80 || Drive == 0x81 ? &Drives[MediumOf(Drive) - 0x80] : nullptr; }

// Where the request lands, or the status that refuses it.
uint8_t Locate(const DiskRegisters& Registers, const FakeDrive& Drive, size_t& Offset, size_t& Length) {
    // The cylinder has ten bits, the top two in the high bits of CL. CH 05h with CL C1h gives 300h
    // + 5 = 773, and the low six bits of CL give sector 1.
    int Cylinder = Registers.CH | ((Registers.CL & 0xC0) << 2);
    int Sector = Registers.CL & 0x3F;
    int Head = Registers.DH;
    // Sectors count from 1, so 0 must be refused before the subtraction below.
    if (Sector == 0 || Sector > SectorsPerTrack || Head >= Heads) return StatusNotFound;
    // Cylinder 0, head 1, sector 1 is sector number 63 of the drive, and cylinder 1, head 0,
    // sector 1 is 255 * 63 = 16065.
    size_t Lba = (static_cast<size_t>(Cylinder) * Heads + Head) * SectorsPerTrack + (Sector - 1);
    Offset = Lba * 512;
    Length = static_cast<size_t>(Registers.AL) * 512;
    // The request must fit as a whole. One that starts on the drive and runs past its end is
    // refused without moving anything.
    if (Offset + Length > Drive.Sectors.size()) return StatusNotFound;
    return 0;
}

// Carries out one request and returns its BIOS status. The checks run from the request itself to
// the drive, the place and then the planned faults, so a request that is wrong anyway gets its own
// status and not the planned one.
uint8_t Serve(DiskRegisters& Registers, int Index) {
    bool Reading = Registers.AH == 0x02;
    // Functions 02h, read, and 03h, write, are served, and a count of no sectors is refused.
    if ((!Reading && Registers.AH != 0x03) || Registers.AL == 0) return StatusInvalidFunction;
    FakeDrive* Drive = DriveOf(Registers.DL);
    if (Drive == nullptr || !Drive->Present) return StatusNoDrive;
    if (FakeDriveHeldElsewhere(Registers.DL)) return StatusNoDrive;
    if (Registers.Buffer == nullptr) return StatusFailed;
    size_t Offset = 0, Length = 0;
    if (uint8_t Status = Locate(Registers, *Drive, Offset, Length)) return Status;
    auto Failing = FailingTransfers.find(Index);
    if (Failing != FailingTransfers.end()) return Failing->second;
    // These two last for all writes to the medium until FakeSetDrive or FakeReset, while reads
    // still work. A changed medium takes precedence over FailWrites.
    if (!Reading && Drive->MediumChanged) return 0x06;
    if (!Reading && Drive->FailWrites != 0) return Drive->FailWrites;
    // The caller is told all went well, but a read leaves the buffer as it was, and a write leaves
    // the drive as it was and makes no "write" event.
    if (SilentTransfers.count(Index) != 0) return 0;
    if (Reading) {
        std::memcpy(Registers.Buffer, Drive->Sectors.data() + Offset, Length);
        auto Range = CorruptReads.equal_range(Index);
        // Flips bits in the caller's buffer alone; the drive keeps the right data, so a second
        // read gives it. Mask 01h turns 55h into 54h. An offset beyond the data read is passed
        // over.
        for (auto It = Range.first; It != Range.second; ++It)
            if (static_cast<size_t>(It->second.Offset) < Length) Registers.Buffer[It->second.Offset] ^= It->second.Mask;
    } else {
        std::memcpy(Drive->Sectors.data() + Offset, Registers.Buffer, Length);
        // Noted after the data is stored, so Events shows just the writes that reached the drive,
        // in order with holds and records.
        FakeNoteWrite(Registers.DL);
    }
    return 0;
}

}  // namespace

void BiosDiskService(DiskRegisters& Registers) {
    NoteWait(FakeWaitKind::Transfer);
    // Transfers count from 1, and a refused request uses up its number too.
    int Index = static_cast<int>(Transfers.size()) + 1;
    // Taken before AH is overwritten with the status, so the record keeps the function that was
    // asked for.
    FakeTransfer Record{Registers.AH, Registers.AL, Registers.CH, Registers.CL, Registers.DH, Registers.DL, 0, {}};
    uint8_t Status = Serve(Registers, Index);
    // Filled after the request was served, so a read shows the data as delivered, wrong bytes
    // included. It takes the first 512 bytes whatever the sector count, so a buffer that is given
    // must hold at least that many, even for a request that is refused.
    if (Registers.Buffer != nullptr) Record.Data.assign(Registers.Buffer, Registers.Buffer + 512);
    Record.Status = Status;
    Transfers.push_back(Record);
    Registers.AH = Status;
    // A transfer can bring a scheduled key nearer, so the polls so far were not in vain.
    EmptyPolls = 0;
    // The record is already in the list and the status in AH, so the action sees the transfer as
    // finished. The entry is erased before the call, so it runs once.
    auto After = AfterTransfers.find(Transfers.size());
    if (After != AfterTransfers.end()) {
        void (*Action)() = After->second;
        AfterTransfers.erase(After);
        Action();
    }
}

DriveAnswer LastDriveAnswer() { return DriveAnswer(); }
const char* LastDiskProblem() { return ""; }

// Splits the marked description into pieces and tells which of them are paths. The text without
// braces is built first and the pieces point into it, so neither may change while the caller uses
// the span.
std::span<const TextPiece> DriveDescriptionPieces(uint8_t Drive) {
    // The text of the pieces lives as long as the next call for the same drive.
    static std::string Held[2];
    static std::vector<TextPiece> Pieces[2];
    FakeDrive* Target = DriveOf(Drive);
    if (Target == nullptr) {
        static const TextPiece None[] = {{"not wired", 9, false}};
        return None;
    }
    std::string Marked = FakeMarkedDescriptionOf(Drive, Target->Present);
    if (!Target->Description.empty()) Marked = Target->Description;
    int Index = Drive == 0x81 ? 1 : 0;
    // "{" and "}" around a path: the braces go, the path becomes a piece of its own.
    Held[Index].clear();
    // Each entry is the offset where a piece ends and whether it was a path. Offsets are kept
    // rather than pointers because Held can move in memory while it grows.
    std::vector<std::pair<size_t, bool>> Ends;
    bool InPath = false;
    for (char Char : Marked) {
        if (Char == '{' || Char == '}') {
            Ends.push_back({Held[Index].size(), InPath});
            InPath = Char == '{';
            continue;
        }
        Held[Index].push_back(Char);
    }
    Ends.push_back({Held[Index].size(), InPath});
    Pieces[Index].clear();
    size_t Start = 0;
    for (const auto& [End, IsPath] : Ends) {
        // For the default text of 81h the ends are 0, 15 and 37: the empty piece before "{" is
        // skipped, then come the path of 15 characters and the plain rest of 22.
        if (End > Start) Pieces[Index].push_back(TextPiece{Held[Index].data() + Start, End - Start, IsPath});
        Start = End;
    }
    return std::span<const TextPiece>(Pieces[Index].data(), Pieces[Index].size());
}

// The text may mark a path with "{" and "}". An empty one brings back the default description.
void FakeSetDriveDescription(uint8_t Drive, const std::string& Description) {
    FakeDrive* Target = DriveOf(Drive);
    if (Target != nullptr) Target->Description = Description;
}

std::string FakeMarkedDescriptionOf(uint8_t Drive, bool Present) {
    if (!Present) return Drive == 0x81 ? "not wired (set KELDRON_HD1)" : "not wired (set KELDRON_HD0)";
    return Drive == 0x81 ? "{/images/hd1.img} (1.0 MiB, image file)" : "{/images/hd0.img} (1.0 MiB, image file)";
}

std::string FakeUnmarked(const std::string& Marked) {
    std::string Shown;
    for (char Char : Marked)
        if (Char != '{' && Char != '}') Shown.push_back(Char);
    return Shown;
}

std::string FakeDescriptionOf(uint8_t Drive, bool Present) { return FakeUnmarked(FakeMarkedDescriptionOf(Drive, Present)); }

// Puts a new medium in: contents and presence are replaced, and lasting write faults and the
// changed mark are cleared. Faults planned by transfer number stay in force.
void FakeSetDrive(uint8_t Drive, bool Present, std::vector<uint8_t> Sectors) {
    FakeDrive* Target = DriveOf(Drive);
    if (Target == nullptr) return;
    Target->Present = Present;
    Target->Sectors = std::move(Sectors);
    Target->FailWrites = 0;
    Target->MediumChanged = false;
}

std::vector<uint8_t> FakeFirstSector(uint8_t Drive) {
    FakeDrive* Target = DriveOf(Drive);
    if (Target == nullptr || Target->Sectors.size() < 512) return std::vector<uint8_t>();
    return std::vector<uint8_t>(Target->Sectors.begin(), Target->Sectors.begin() + 512);
}

// Fewer than 512 bytes change just the start of the sector, and extra ones are ignored. A smaller
// drive is first grown to one sector.
void FakeSetFirstSector(uint8_t Drive, const std::vector<uint8_t>& Bytes) {
    FakeDrive* Target = DriveOf(Drive);
    if (Target == nullptr) return;
    if (Target->Sectors.size() < 512) Target->Sectors.resize(512);
    std::copy_n(Bytes.begin(), std::min<size_t>(Bytes.size(), 512), Target->Sectors.begin());
}

// Index in these three is the transfer number since FakeReset, counted from 1 over both drives.
void FakeFailTransfer(int Index, uint8_t Status) { FailingTransfers[Index] = Status; }
void FakeCorruptRead(int Index, int Offset, uint8_t Mask) { CorruptReads.insert({Index, Corruption{Offset, Mask}}); }
void FakeSilentTransfer(int Index) { SilentTransfers.insert(Index); }

// Status 0 lifts the fault again.
void FakeFailWritesTo(uint8_t Drive, uint8_t Status) {
    FakeDrive* Target = DriveOf(Drive);
    if (Target != nullptr) Target->FailWrites = Status;
}

void FakeChangeMedium(uint8_t Drive) {
    FakeDrive* Target = DriveOf(Drive);
    if (Target != nullptr) Target->MediumChanged = true;
}

bool DriveMediumChanged(uint8_t Drive) {
    FakeDrive* Target = DriveOf(Drive);
    return Target != nullptr && Target->MediumChanged;
}

// There is one action for each number, so a second one for the same transfer replaces the first,
// including those set by FakeSignalAfterTransfers and FakeStopAfterTransfers.
void FakeAfterTransfers(int Number, void (*Action)()) { AfterTransfers[static_cast<size_t>(Number)] = Action; }

const std::vector<FakeTransfer>& FakeTransfers() { return Transfers; }

// ================================================================================================
// Drive ownership and kept records
// ================================================================================================

namespace {

bool HeldElsewhere[2] = {false, false};
// How many times the program holds each drive. Holds nest, so each HoldDrive needs its own
// ReleaseDrive.
int Holds[2] = {0, 0};
// A record with the inode of its file.
struct FakeRecordFile {
    FakeRecord Record;
    // Stands for the identity of the file: a record made anew gets the next number from LastInode,
    // one written over keeps its number.
    uint64_t Inode;
};
// Kept by medium, not by drive: with one medium, 80h and 81h share the entry under 80h.
std::map<uint8_t, FakeRecordFile> Records;                   // of the media wired now
std::vector<std::pair<uint8_t, FakeRecordFile>> OtherRecords;  // made on a drive for media not wired now
uint64_t LastInode = 0;
std::vector<std::string> RecordsAside;
std::string StoreFailure;
// One list for holds, releases, writes and record changes, such as "hold 80h", so a test can check
// their order, for example that a sector was stored before the drive was written.
std::vector<std::string> Events;

// Anything other than 81h counts as the first drive, so callers that must refuse other numbers
// check them beforehand.
int DriveIndex(uint8_t Drive) { return Drive == 0x81 ? 1 : 0; }
std::string Hex(uint8_t Drive) { return Drive == 0x81 ? "81h" : "80h"; }
void Note(const std::string& What, uint8_t Drive) { Events.push_back(What + " " + Hex(Drive)); }

}  // namespace

uint8_t HoldDrive(uint8_t Drive) {
    if (Drive != 0x80 && Drive != 0x81) return 0x80;
    int Index = DriveIndex(Drive);
    // Being held elsewhere stops only the first hold. If the program already holds the drive, a
    // further hold succeeds and adds to the count.
    if (Holds[Index] == 0 && HeldElsewhere[Index]) return 0x80;
    Holds[Index]++;
    Note("hold", Drive);
    return 0;
}

void ReleaseDrive(uint8_t Drive) {
    if (Drive != 0x80 && Drive != 0x81) return;
    int Index = DriveIndex(Drive);
    // A release without a hold is ignored and makes no event, so the count cannot go below 0.
    if (Holds[Index] == 0) return;
    Holds[Index]--;
    Note("release", Drive);
}

// Tells the flag alone, whether or not the program holds the drive itself. FakeDriveHeldElsewhere,
// used for transfers, takes the program's own holds into account.
bool DriveHeldElsewhere(uint8_t Drive) { return HeldElsewhere[DriveIndex(Drive)]; }

bool SameMedium(uint8_t Drive, uint8_t Other) {
    if (DriveOf(Drive) == nullptr || DriveOf(Other) == nullptr) return false;
    return MediumOf(Drive) == MediumOf(Other);
}

void FakeWireOneMedium() { OneMedium = true; }

// Makes a new record for the drive's medium. Bytes and Random.Bytes must each have 512 bytes. On
// failure Reason says why, and neither a record nor an event is made.
bool StoreKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                     const char*& Reason) {
    if (!StoreFailure.empty()) {
        Reason = StoreFailure.c_str();
        return false;
    }
    // An existing record is not replaced, since it may be the last copy of the old sector. It has
    // to be removed or set aside first, or changed through RewriteKeptSector.
    if (Records.count(MediumOf(Drive)) != 0) {
        Reason = "a kept copy that was never written back is in the way";
        return false;
    }
    FakeRecord Record;
    Record.Bytes.assign(Bytes, Bytes + 512);
    Record.Began = std::string(Began.Chars, Began.Length);
    Record.HasPatterns = true;
    Record.RandomStart = Random.Start;
    Record.Random.assign(Random.Bytes, Random.Bytes + 512);
    FakeSetRecord(Drive, Record);
    Note("store", Drive);
    return true;
}

// The counterpart of StoreKeptSector: it needs a record to be there and changes it in place.
bool RewriteKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                       const char*& Reason) {
    if (!StoreFailure.empty()) {
        Reason = StoreFailure.c_str();
        return false;
    }
    if (Records.count(MediumOf(Drive)) == 0) {
        Reason = "no record of this run to write over";
        return false;
    }
    // The same file, written over: it keeps its inode.
    FakeRecord& Record = Records[MediumOf(Drive)].Record;
    // The inode stays but the checksum follows the contents, so a KeptSector read before a rewrite
    // that changed them no longer matches in RemoveKeptSector.
    Record.Bytes.assign(Bytes, Bytes + 512);
    Record.Began = std::string(Began.Chars, Began.Length);
    Record.HasPatterns = true;
    Record.RandomStart = Random.Start;
    Record.Random.assign(Random.Bytes, Random.Bytes + 512);
    Note("rewrite", Drive);
    return true;
}

std::string OtherLocation(size_t Index) { return "/state/keldron/other-" + std::to_string(Index + 1) + ".kept"; }

// A checksum of everything the record holds, as the real one sums the bytes of its file.
uint32_t RecordChecksum(const FakeRecord& Record) {
    // A 32-bit FNV-1a sum: each byte is mixed in by exclusive or, then the sum is multiplied, so
    // the order of the bytes matters.
    uint32_t Sum = 2166136261u;
    auto Mix = [&Sum](const uint8_t* Bytes, size_t Count) {
        for (size_t Index = 0; Index < Count; Index++) Sum = (Sum ^ Bytes[Index]) * 16777619u;
    };
    // The ending zero is summed too, which keeps neighbouring texts apart: "ab" and "c" give other
    // bytes than "a" and "bc".
    auto MixText = [&Mix](const std::string& Value) { Mix(reinterpret_cast<const uint8_t*>(Value.data()), Value.size() + 1); };
    Mix(Record.Bytes.data(), Record.Bytes.size());
    MixText(Record.Began);
    MixText(Record.WiredPath);
    uint8_t Flags[5] = {Record.Intact, Record.SameMedium, Record.HasPatterns, static_cast<uint8_t>(Record.RandomStart),
                        static_cast<uint8_t>(Record.RandomStart >> 8)};
    Mix(Flags, sizeof Flags);
    Mix(Record.Random.data(), Record.Random.size());
    return Sum;
}

// Turns a record into the form the program gets from the real platform. Location is passed in
// because records in Records and in OtherRecords are named differently.
void FillKept(const FakeRecordFile& File, const std::string& Location, KeptSector& Kept) {
    const FakeRecord& Record = File.Record;
    // Cleared first because a test may give a record with fewer than 512 bytes; the rest then
    // reads as zeros and nothing is left from an earlier use of Kept.
    std::memset(Kept.Bytes, 0, sizeof Kept.Bytes);
    std::memcpy(Kept.Bytes, Record.Bytes.data(), std::min<size_t>(512, Record.Bytes.size()));
    Kept.Began = Text(Record.Began.c_str());
    snprintf(Kept.WiredPath, sizeof Kept.WiredPath, "%s", Record.WiredPath.c_str());
    snprintf(Kept.DrivePath, sizeof Kept.DrivePath, "%s", "/fake/drive");
    snprintf(Kept.Location, sizeof Kept.Location, "%s", Location.c_str());
    Kept.Intact = Record.Intact;
    Kept.SameMedium = Record.SameMedium;
    Kept.ToldBy = Record.ToldBy;
    Kept.HasPatterns = Record.HasPatterns;
    std::memset(&Kept.Random, 0, sizeof Kept.Random);
    if (Record.HasPatterns) {
        Kept.Random.Start = Record.RandomStart;
        std::memcpy(Kept.Random.Bytes, Record.Random.data(), std::min<size_t>(512, Record.Random.size()));
    }
    Kept.FileDevice = 1;
    Kept.FileInode = File.Inode;
    // Worked out afresh at each lookup, so it shows the record as it is now. RemoveKeptSector
    // compares it later.
    Kept.FileChecksum = RecordChecksum(Record);
    Kept.HeldBy = 0;
}

// Index counts from 0 among the records of this drive, while the location is numbered over the
// whole list. With records for 80h, 81h and 80h, index 1 of drive 80h is the third entry,
// "other-3.kept".
bool FindOtherKeptSector(uint8_t Drive, int Index, KeptSector& Kept) {
    int Seen = 0;
    for (size_t At = 0; At < OtherRecords.size(); At++) {
        // Seen goes up only for records of the wanted drive, because the test on its left skips
        // the others first.
        if (OtherRecords[At].first != Drive || Seen++ != Index) continue;
        FillKept(OtherRecords[At].second, OtherLocation(At), Kept);
        return true;
    }
    return false;
}

bool FindKeptSector(uint8_t Drive, KeptSector& Kept) {
    auto Found = Records.find(MediumOf(Drive));
    if (Found == Records.end()) return false;
    FillKept(Found->second, KeptSectorLocation(Drive), Kept);
    return true;
}

bool RemoveKeptSector(uint8_t Drive, const KeptSector* Shown, const char*& Reason) {
    Reason = "";
    auto Found = Records.find(MediumOf(Drive));
    // Nothing to remove counts as success, but without a "remove" event.
    if (Found == Records.end()) return true;
    // Shown is what the program last read. The record goes only if it is still the same file with
    // the same contents; a null Shown skips the comparison.
    if (Shown != nullptr && (Shown->FileInode != Found->second.Inode || Shown->FileChecksum != RecordChecksum(Found->second.Record))) {
        Reason = "the record at its name is not the one shown: it is left as it is";
        return false;
    }
    Records.erase(Found);
    Note("remove", Drive);
    return true;
}

bool SetKeptSectorAside(uint8_t Drive, const char*& Location) {
    // Erasing tells at the same time whether there was a record. Just the new name is kept in
    // RecordsAside, not the contents, and the medium is then free for a new record.
    if (Records.erase(MediumOf(Drive)) == 0) return false;
    std::string Name = "/state/keldron/" + Hex(Drive) + ".kept-aside-" + std::to_string(RecordsAside.size() + 1);
    RecordsAside.push_back(Name);
    Location = RecordsAside.back().c_str();
    Note("aside", Drive);
    return true;
}

// Each drive has its own string, so the answers for 80h and 81h can be used side by side. With one
// medium both give the name with 80h.
const char* KeptSectorLocation(uint8_t Drive) {
    static std::string Locations[2];
    Locations[DriveIndex(Drive)] = "/state/keldron/" + Hex(MediumOf(Drive)) + ".kept";
    return Locations[DriveIndex(Drive)].c_str();
}

void FakeHoldElsewhere(uint8_t Drive, bool Held) { HeldElsewhere[DriveIndex(Drive)] = Held; }
int FakeHolds(uint8_t Drive) { return Holds[DriveIndex(Drive)]; }
bool FakeHasRecord(uint8_t Drive) { return Records.count(MediumOf(Drive)) != 0; }
// Gives a default record when there is none, so use FakeHasRecord to tell the two apart.
FakeRecord FakeRecordOf(uint8_t Drive) { return Records.count(MediumOf(Drive)) ? Records[MediumOf(Drive)].Record : FakeRecord{}; }
// SameMedium decides where the record goes: under the medium's own name, replacing any there, or
// at the end of the list for media not wired now. Both kinds get a new inode.
void FakeSetRecord(uint8_t Drive, const FakeRecord& Record) {
    FakeRecordFile File{Record, ++LastInode};
    if (Record.SameMedium)
        Records[MediumOf(Drive)] = File;
    else
        OtherRecords.push_back({Drive, File});
}
// Puts the record under the medium's name even when SameMedium is false, which FakeSetRecord would
// not do.
void FakeSetRecordAtItsName(uint8_t Drive, const FakeRecord& Record) { Records[MediumOf(Drive)] = FakeRecordFile{Record, ++LastInode}; }
std::vector<std::string> FakeRecordsAside() { return RecordsAside; }
// Makes StoreKeptSector and RewriteKeptSector fail with this reason until it is set to an empty
// text.
void FakeFailRecordStore(const std::string& Reason) { StoreFailure = Reason; }
const std::vector<std::string>& FakeEvents() { return Events; }

// ================================================================================================

static void ResetUnattended();

// Brings the fake back to its starting state between tests. State added to the fake must be reset
// here or in ResetUnattended, or one test's leftovers would reach the next.
void FakeReset() {
    ResetUnattended();
    ConsoleSilenced = false;
    Screen = FakeScreen();
    Keys.clear();
    NextKey = 0;
    KeyboardIsTerminal = true;
    DroppedKeys = 0;
    DropRows.clear();
    EmptyPolls = 0;
    FakeCommandLine = Text();
    StandardOutput.clear();
    ExistingPaths.clear();
    StartDrivesCalls = 0;
    Clock = FakeClock();
    // These hooks belong to the program, not to the fake. They are cleared so that a halt in the
    // next test does not run one left by an earlier run.
    ExitProc = nullptr;
    FinalLinesProc = nullptr;
    BeforeKeys.clear();
    Files.clear();
    Faults.clear();
    LastFailure.clear();
    OpenFiles.clear();
    NextHandle = 5;
    Drives[0] = FakeDrive();
    Drives[1] = FakeDrive();
    Transfers.clear();
    FailingTransfers.clear();
    CorruptReads.clear();
    SilentTransfers.clear();
    AfterTransfers.clear();
    OneMedium = false;
    HeldElsewhere[0] = HeldElsewhere[1] = false;
    Holds[0] = Holds[1] = 0;
    Records.clear();
    OtherRecords.clear();
    LastInode = 0;
    RecordsAside.clear();
    StoreFailure.clear();
    Events.clear();
}

namespace {
// A transfer on a drive that another program holds, by a program that does not hold it itself.
bool FakeDriveHeldElsewhere(uint8_t Drive) {
    int Index = DriveIndex(Drive);
    return HeldElsewhere[Index] && Holds[Index] == 0;
}
void FakeNoteWrite(uint8_t Drive) { Note("write", Drive); }
}  // namespace

// ================================================================================================
// Runs with no screen
// ================================================================================================

namespace {
int PendingSignal = 0;  // the signal that the scheduled action notes
int NotedSignal = 0;
// The number of transfers made when each stop was taken, so a test can see how soon the program
// reacted.
std::vector<int> StopsTaken;
int StopsAsked = 0;
std::string ResultFailure;
std::string TestDriveRefusal;
int StartTestDriveCalls = 0;
std::vector<std::string> ProgressLines;
char PathOf[2][32];
std::string CleanDescription;

// Scheduled actions are plain functions without arguments, so the signal's number comes through
// PendingSignal. One number is held at a time: scheduling a second signal changes it for the first
// as well, if that has not come yet.
void NoteScheduledSignal() { NotedSignal = PendingSignal; }
void NoteScheduledStop() { StopsAsked++; }
}  // namespace

static void ResetUnattended() {
    PendingSignal = NotedSignal = 0;
    StopsTaken.clear();
    StopsAsked = 0;
    ResultFailure.clear();
    TestDriveRefusal.clear();
    StartTestDriveCalls = 0;
    ProgressLines.clear();
    StartRefusal = nullptr;
}

void FakeSignalAfterTransfers(int Transfers, int Signal) {
    PendingSignal = Signal;
    FakeAfterTransfers(Transfers, NoteScheduledSignal);
}
void FakeStopAfterTransfers(int Transfers) { FakeAfterTransfers(Transfers, NoteScheduledStop); }
const std::vector<int>& FakeStopsTaken() { return StopsTaken; }
void FakeFailResultOutput(const std::string& Reason) { ResultFailure = Reason; }
void FakeRefuseTestDrive(const std::string& Line) { TestDriveRefusal = Line; }
int FakeStartTestDriveCalls() { return StartTestDriveCalls; }
const std::vector<std::string>& FakeProgressLines() { return ProgressLines; }

// Does nothing but count unless a refusal was set with FakeRefuseTestDrive. A refusal is written
// as a message, left in StartRefusal and ends the run with code 2.
void StartTestDrive() {
    StartTestDriveCalls++;
    if (TestDriveRefusal.empty()) return;
    // Static because StartRefusal still points at the text after Halt has left this function.
    static std::string Line;
    Line = TestDriveRefusal;
    WriteMessageLine(Line.c_str());
    StartRefusal = Line.c_str();
    Halt(2);
}

int EndingSignalNoted() { return NotedSignal; }

Text EndingSignalName(int Signal) {
    if (Signal == 15) return Text("SIGTERM");
    if (Signal == 2) return Text("SIGINT");
    if (Signal == 1) return Text("SIGHUP");
    return DecimalText(Signal);
}

// Noting a signal does not stop anything by itself; the run ends when the program next calls this.
void HaltOnNotedSignal() {
    if (NotedSignal == 0) return;
    static std::string Line;
    Text Name = EndingSignalName(NotedSignal);
    Line = "keldron: stopped by signal " + std::string(Name.Chars, Name.Length) + ".";
    // The exit code follows the shell's custom of 128 plus the signal: SIGTERM, 15, gives 143.
    Halt(static_cast<uint8_t>(128 + NotedSignal), Line.c_str());
}

void StopWhenAsked() {
    if (StopsAsked == 0) return;
    // Several requests made before this point are taken as one stop.
    StopsAsked = 0;
    StopsTaken.push_back(static_cast<int>(Transfers.size()));
}

// Adds to the same text as WriteStandardOutput. With a failure set, nothing is written and Reason
// points at the text given to FakeFailResultOutput.
bool WriteResult(const char* Bytes, size_t Count, const char*& Reason) {
    if (!ResultFailure.empty()) {
        Reason = ResultFailure.c_str();
        return false;
    }
    StandardOutput.append(Bytes, Count);
    return true;
}

// Built from the fake clock without the hundredths; the starting values give
// 2024-03-07T09:05:03+00:00.
Text IsoDateTime() {
    char Stamp[40];
    snprintf(Stamp, sizeof Stamp, "%04u-%02u-%02uT%02u:%02u:%02u+00:00", Clock.Year, Clock.Month, Clock.Day, Clock.Hour,
             Clock.Minute, Clock.Second);
    return Text(Stamp);
}

void ShowProgress(const Text& Line) { ProgressLines.push_back(std::string(Line.Chars, Line.Length)); }
void EraseProgress() {
    // An empty entry marks an erased line. It is added only if a line is showing, so erasing twice
    // leaves one mark.
    if (!ProgressLines.empty() && !ProgressLines.back().empty()) ProgressLines.push_back("");
}

// An unknown or absent drive gets the default facts. The path and description point into static
// storage for each drive and hold until the next call for the same one.
DriveFacts FactsOfDrive(uint8_t Drive) {
    DriveFacts Facts;
    FakeDrive* Target = DriveOf(Drive);
    if (Target == nullptr || !Target->Present) return Facts;
    int Index = Drive == 0x81 ? 1 : 0;
    // Named by the drive number asked for, so with one medium 80h and 81h still give different
    // paths.
    snprintf(PathOf[Index], sizeof PathOf[Index], "/images/hd%d.img", Index);
    static std::string Descriptions[2];
    Text Described = DriveDescription(Drive);
    Descriptions[Index].assign(Described.Chars, Described.Length);
    if (!Target->Description.empty()) Descriptions[Index] = FakeUnmarked(Target->Description);
    Facts.Wired = true;
    Facts.Path = PathOf[Index];
    Facts.Description = Descriptions[Index].c_str();
    Facts.SizeBytes = static_cast<long long>(Target->Sectors.size());
    Facts.LogicalSectorBytes = 512;
    Facts.ReadOnly = 0;
    return Facts;
}

// Falls back to the text for an absent drive when the facts hold no description. Both drives share
// one buffer, so the answer holds only until the next call.
const char* CleanDriveDescription(uint8_t Drive) {
    DriveFacts Facts = FactsOfDrive(Drive);
    CleanDescription = Facts.Description != nullptr ? Facts.Description
                                                    : (Drive == 0x81 ? "not wired (set KELDRON_HD1)" : "not wired (set KELDRON_HD0)");
    return CleanDescription.c_str();
}
