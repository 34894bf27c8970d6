#pragma once
// The fake PC for flow tests: it implements the PC of src/pc (console.h, dos.h, disk.h, drives.h,
// records.h, process.h) in memory, so the program's own code runs unchanged with scripted keys, a recorded screen, an
// in-memory current directory, a set clock and simulated drives that fail on request.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pc/records.h"

// Every fake piece back to its starting state: an empty screen, no keys, no files, clock at
// 07/03/2024 09:05:03.00, drives 80h and 81h present with 64 sectors of zero bytes, no faults.
void FakeReset();

// ---- Running the program ---------------------------------------------------------------------
// Runs ProgramMain with this command line and returns the exit code, whether the program returned
// or ended through Halt (a run-time error, the end of the scripted keys).
int RunKeldron(const std::string& CommandLine = "");

// The command line of the next run, and a fresh keyboard poll count; RunKeldron's first step.
void FakeStartRun(const std::string& CommandLine);

// Halt in the fake throws this; RunKeldron catches it.
struct FakeHalt {
    int ExitCode;
};

// The exit code that Halt uses when the scripted keys run out, and the last line it shows.
const int FakeEndOfInputExitCode = 1;
const char* const FakeEndOfInputLine = "Keyboard input ended.";

// What went to the standard output outside the screen (--help, --version), as written.
const std::string& FakeStandardOutput();
// Name counts as an existing file or block device (a file in the current directory counts too).
void FakeSetPathExists(const std::string& Name);
// How often the program asked for its drives to be wired and checked (StartDrives).
int FakeStartDrivesCalls();

// ---- Keyboard --------------------------------------------------------------------------------
// Key codes as ReadKeyCode gives them, appended to the queue. A key without a character is two
// codes: 0 and its scan code (FakeScanKey(0x49) for PgUp). When the queue is empty, the next wait
// for a key ends the program as the end of keyboard input does (FakeEndOfInputExitCode).
void FakeKeys(const std::string& Codes);
void FakeScanKey(uint8_t ScanCode);
// A key that arrives only after the drives have served this many transfers in all (for loop mode
// and for keys pressed during a run). KeyWaiting is false until then.
void FakeKeyAfterTransfers(int Transfers, uint8_t Code);
size_t FakeKeysLeft();  // queued and scheduled key codes not yet read
// Keys typed at once with the key before them (a bounce, a double press): they are already waiting
// when the program writes its next prompt. A key queued by FakeKeys is typed only when the program
// waits for it; one at a given transfer, or one that KeyWaiting has seen, is waiting from then on.
void FakeKeysTypedAhead(const std::string& Codes);
// Whether the keys come from a terminal (the default) or a pipe: only a terminal's waiting keys are
// dropped by DropTypedAheadKeys.
void FakeSetKeyboardIsTerminal(bool IsTerminal);
size_t FakeDroppedKeys();                        // key codes dropped so far
const std::vector<std::string>& FakeDropRows();  // the cursor's row at each DropTypedAheadKeys

// ---- Screen ----------------------------------------------------------------------------------
// The screen model follows the console's rules exactly: 80x25, wrap past column 80, scroll on row
// 25, codes 7, 8, 10, 13 acting, every other code a glyph (stored as its PC code).
std::string ScreenRow(int Row);                 // row 1..25, trailing blanks cut
uint8_t ScreenColour(int Row, int Column);      // the colour a cell was written in (7 when blank)
int CursorRow();                                // 1..25
int CursorColumn();                             // 1..80
// Everything the screen has shown, row by row: rows scrolled off the top and rows wiped by
// ClearScreen in the order they left, then the current rows, with trailing blank rows cut.
std::vector<std::string> Transcript();
// The same rows, counted from the last ClearScreen only.
std::vector<std::string> TranscriptSinceClear();
// The colour of the first non-blank cell of the first transcript row equal to Line (after the
// last ClearScreen), or -1 when no such row exists.
int LineColour(const std::string& Line);
// The lines written outside the screen (WriteMessageLine: why the program ended), in order.
const std::vector<std::string>& FakeMessages();
int BellCount();          // bells sounded
int ClearScreenCount();
int PauseCount();         // calls to Pause
int PausedMilliseconds(); // their total
uint8_t CurrentColour();

// ---- Waits --------------------------------------------------------------------------------
// Every point where the real PC sends the gathered screen output because what follows can block or
// take time: a key wait, a pause, a file call, a disk transfer. Each records what the screen shows
// there, so a test can tell that a text was written before the wait that it announces. A key wait
// polled many times in a row is one point.
enum class FakeWaitKind { Key, Pause, File, Transfer };
struct FakeWaitPoint {
    FakeWaitKind Kind;
    std::string CursorRowText;  // the cursor's row, trailing blanks cut
    std::string RowAbove;       // the row above it ("" on row 1)
    int Row, Column;            // the cursor
    // For a key wait: the rows that the screen waiting here needs in sight, from the row of the key
    // wait before it (or from row 1 when the screen was cleared since) down to the cursor's row.
    int RowsInSight;
};
const std::vector<FakeWaitPoint>& FakeWaitPoints();

// ---- Files in the current directory ----------------------------------------------------------
struct FakeFileFault {
    // The first failing call of each kind, counting from 1 per kind over the whole run; 0 never.
    int FailOpen = 0, FailCreate = 0, FailErase = 0, FailClose = 0, FailSize = 0;
    uint16_t Code = 5;           // the DOS code given by the failing open, create, erase, close or size
    int FailReadAtByte = 0;      // the read of this byte number of a file (1-based) fails
    uint16_t ReadCode = 100;
    long FailWriteAfterBytes = -1;  // writes beyond this many bytes of a file fail (a full disk)
    uint16_t WriteCode = 101;
    int FailWrite = 0;           // the write call of this number (from 1, over the run) alone fails, with WriteCode
};
// The current directory of the files, and what LastFileFailure says of a failed call: the file,
// then the reason and the call's DOS code ("/home/tech/KELDRON.TXT: fake failure 5").
const std::string FakeCurrentDirectory = "/home/tech";
const std::string FakeFailureReason = "fake failure";
void FakeSetFile(const std::string& Name, const std::vector<uint8_t>& Bytes, bool ReadOnly = false);
bool FakeFileExists(const std::string& Name);
std::vector<uint8_t> FakeFileBytes(const std::string& Name);  // what is on the disk (not buffers)
std::vector<std::string> FakeFileNames();
void FakeSetFileFault(const std::string& Name, const FakeFileFault& Fault);
int FakeOpenFileCount();  // files still open

// ---- Clock -----------------------------------------------------------------------------------
void FakeSetClock(uint16_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute,
                  uint8_t Second, uint8_t Hundredths);

// ---- Drives ----------------------------------------------------------------------------------
struct FakeTransfer {
    uint8_t AH, AL, CH, CL, DH, DL;  // the request as the program made it
    uint8_t Status;                  // what the fake answered
    std::vector<uint8_t> Data;       // 512 bytes written, or read into the buffer
};
// Drive 0x80 or 0x81: present or not, and its sectors (a multiple of 512 bytes, LBA order).
void FakeSetDrive(uint8_t Drive, bool Present, std::vector<uint8_t> Sectors = std::vector<uint8_t>(64 * 512));
// What DriveDescription gives for Drive from now on, each path in it between "{" and "}" (the
// braces are not shown): "{/dev/loop7} (64.0 MiB, loop device of {/srv/disk.img})". Empty: the
// default, FakeDescriptionOf.
void FakeSetDriveDescription(uint8_t Drive, const std::string& Description);
// The description of a drive that no test has set: a present drive an image, an absent one not
// wired, as the real PC says it; as shown, and with its path marked.
std::string FakeDescriptionOf(uint8_t Drive, bool Present = true);
std::string FakeMarkedDescriptionOf(uint8_t Drive, bool Present = true);
std::string FakeUnmarked(const std::string& Marked);  // a description with its paths' braces gone
std::vector<uint8_t> FakeFirstSector(uint8_t Drive);
void FakeSetFirstSector(uint8_t Drive, const std::vector<uint8_t>& Bytes);
// Transfer number Index (1-based, over all drives, in the order served) answers Status and changes
// nothing on the drive or in the buffer.
void FakeFailTransfer(int Index, uint8_t Status);
// Transfer number Index, a read, succeeds but hands over byte Offset (0..511) XORed with Mask.
void FakeCorruptRead(int Index, int Offset, uint8_t Mask);
// Transfer number Index succeeds with status 0 but moves no byte.
void FakeSilentTransfer(int Index);
// Every write to this drive fails with this status (0 to stop), after the ones served so far.
void FakeFailWritesTo(uint8_t Drive, uint8_t Status);
// The drive takes another medium from now on, as a real one that says so: DriveMediumChanged is
// true and every write fails with 06h.
void FakeChangeMedium(uint8_t Drive);
// Runs Action once, right after transfer number Transfers (1-based, over all drives) is served: a
// fault that begins at a given pass of loop mode, say.
void FakeAfterTransfers(int Transfers, void (*Action)());
const std::vector<FakeTransfer>& FakeTransfers();
// From now on drive 81h is wired to the medium of 80h, as one image wired as both: its sectors,
// its faults and its record are 80h's, and SameMedium says so. Its holds stay its own, as the real
// PC counts one lock for both.
void FakeWireOneMedium();

// ---- Drive ownership and kept records ----------------------------------------------------------
// Another program holds Drive (true) or lets it go (false). While held elsewhere, HoldDrive and the
// transfers of a drive this program does not hold answer 80h, as after the real wait of 5 seconds.
void FakeHoldElsewhere(uint8_t Drive, bool Held);
int FakeHolds(uint8_t Drive);  // this program's holds of Drive not yet given back
struct FakeRecord {
    std::vector<uint8_t> Bytes;  // 512
    std::string Began;
    std::string WiredPath = "/fake/drive";
    bool Intact = true;
    bool SameMedium = true;
    MediumTold ToldBy = MediumTold::Surely;  // how surely its identity told the medium it was made for
    // What its run was going to write besides the fixed patterns; a record of the older format
    // (HasPatterns false) holds nothing of it.
    bool HasPatterns = false;
    uint32_t RandomStart = 0;
    std::vector<uint8_t> Random;  // 512 when HasPatterns
};
// The records of the fake are files of their own: each record set or stored is a new file (a new
// inode; one written over in place keeps its own), found at "/state/keldron/80h.kept" (81h.kept), with the drive itself at "/fake/drive".
// A record with SameMedium false was made on Drive for a medium not wired now; the others are the
// records of the media wired now.
bool FakeHasRecord(uint8_t Drive);
FakeRecord FakeRecordOf(uint8_t Drive);
void FakeSetRecord(uint8_t Drive, const FakeRecord& Record);
// A record at the name of the medium wired as Drive, whatever medium it was made for: one that
// another medium's record was copied over, or whose header was edited.
void FakeSetRecordAtItsName(uint8_t Drive, const FakeRecord& Record);
std::vector<std::string> FakeRecordsAside();  // the names records were moved aside under
// Runs Action just before key code number KeyNumber (from 1, over the run) is read: a record
// changed while a question waits, say.
void FakeBeforeKey(int KeyNumber, void (*Action)());
// Every StoreKeptSector and RewriteKeptSector fails with this reason from now on (empty: they
// succeed again).
void FakeFailRecordStore(const std::string& Reason);
// The order of record and drive events: "store 80h", "rewrite 80h", "write 80h", "remove 80h", "aside 80h", "hold
// 80h", "release 80h".
const std::vector<std::string>& FakeEvents();

// ---- Runs with no screen (--test) ---------------------------------------------------------------
// An ending signal (its number) noted right after transfer number Transfers, as if it came then.
void FakeSignalAfterTransfers(int Transfers, int Signal);
// A stop (SIGTSTP) asked for right after transfer number Transfers.
void FakeStopAfterTransfers(int Transfers);
// The transfers served when each stop was taken (StopWhenAsked).
const std::vector<int>& FakeStopsTaken();
// Every write of a run's result to the standard output fails from now on with Reason (empty: they
// go through again). What went through is in FakeStandardOutput.
void FakeFailResultOutput(const std::string& Reason);
// StartTestDrive refuses the drive with this line, as the real start refuses one (empty: it does not).
void FakeRefuseTestDrive(const std::string& Line);
int FakeStartTestDriveCalls();
bool FakeConsoleSilenced();
// The progress lines shown, in order, "" for each erasure.
const std::vector<std::string>& FakeProgressLines();
