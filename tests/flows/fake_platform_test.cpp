// The fake PC itself: every flow test trusts its screen, keyboard, files and drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "pc/console.h"
#include "pc/disk.h"
#include "pc/dos.h"
#include "pc/process.h"

namespace {

// Runs Body as the program would, catching the end of the program as RunKeldron does.
template <typename Body>
int Ends(Body Run) {
    // Takes the place of RunKeldron for tests that call single platform functions: FakeHalt ends
    // the body early and carries the exit code out.
    try {
        Run();
    } catch (const FakeHalt& Ending) {
        return Ending.ExitCode;
    }
    // Reached only when the body returns normally. None of the tests here expects -1, so a call
    // that should have ended the program but did not fails its check.
    return -1;
}

class FakeScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, so that the text mode is set on the new PC and each test starts
        // writing at row 1, column 1.
        FakeReset();
        SetColourTextMode();
    }
};

TEST_F(FakeScreenTest, WrapsAfterColumn80) {
    ConsoleWrite(Text(std::string(80, 'a').c_str()));
    // The wrap happens as soon as column 80 is filled, not when the next character arrives. The b
    // therefore starts row 2, and its line end moves the cursor to row 3.
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 1);
    ConsoleWrite(Text("b\r\n"));
    EXPECT_EQ(ScreenRow(1), std::string(80, 'a'));
    EXPECT_EQ(ScreenRow(2), "b");
    EXPECT_EQ(CursorRow(), 3);
}

TEST_F(FakeScreenTest, ControlCodesAndGlyphs) {
    SetTextColour(12);
    // After abc the cursor is at column 4. Two backspaces move it to column 2 without erasing, X
    // replaces the b and leaves the cursor at column 3, and the bell code takes no cell.
    ConsoleWrite(Text("abc\b\bX\a"));
    EXPECT_EQ(ScreenRow(1), "aXc");
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(BellCount(), 1);
    ConsoleWrite(Text("\r\b\b"));  // not past column 1
    EXPECT_EQ(CursorColumn(), 1);
    ConsoleWrite(Text("\n"));  // down only
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 1);
    SetTextColour(3);
    ConsoleWrite(Text("\x1B\x01"));
    // Written as a single character because a C string would end at the zero byte. It fills a cell
    // like any other glyph, which is why the expected row is built with an explicit length of 3.
    ConsoleWrite('\0');
    EXPECT_EQ(ScreenRow(2), std::string("\x1B\x01\0", 3));
    EXPECT_EQ(ScreenColour(1, 2), 12);
    EXPECT_EQ(ScreenColour(2, 3), 3);
    EXPECT_EQ(ScreenColour(2, 4), 7);  // never written
    EXPECT_EQ(CurrentColour(), 3);
}

TEST_F(FakeScreenTest, ClearToLineEndKeepsTheCursor) {
    ConsoleWrite(Text("Press a key to continue \r"));
    ClearToLineEnd();
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(CursorColumn(), 1);
    // Escape is drawn as a glyph here and starts no control sequence, so it and the bracket
    // replace a and b. The clear then removes cdef.
    ConsoleWrite(Text("abcdef\r\x1B["));
    // Cursor at column 3 now: the first two cells stay.
    ClearToLineEnd();
    EXPECT_EQ(ScreenRow(1), "\x1B[");
    EXPECT_EQ(CursorColumn(), 3);
}

TEST_F(FakeScreenTest, ScrollsOnRow25AndKeepsTheTranscript) {
    for (int Line = 1; Line <= 30; Line++) ConsoleWriteLn(Text(("line " + std::to_string(Line)).c_str()));
    EXPECT_EQ(CursorRow(), 25);
    EXPECT_EQ(ScreenRow(1), "line 7");
    EXPECT_EQ(ScreenRow(24), "line 30");
    EXPECT_EQ(ScreenRow(25), "");
    std::vector<std::string> All = Transcript();
    ASSERT_EQ(All.size(), 30u);
    EXPECT_EQ(All.front(), "line 1");
    EXPECT_EQ(All.back(), "line 30");
    // A wrap on row 25 scrolls too.
    ConsoleWrite(Text(std::string(80, 'z').c_str()));
    EXPECT_EQ(ScreenRow(23), "line 30");
    EXPECT_EQ(ScreenRow(24), std::string(80, 'z'));
    EXPECT_EQ(CursorRow(), 25);
}

TEST_F(FakeScreenTest, TranscriptAcrossClears) {
    SetTextColour(14);
    ConsoleWriteLn(Text("first"));
    SetTextColour(7);
    ConsoleWriteLn();  // an empty line written before the wipe counts
    ClearScreen();
    // The leading blanks belong to the row and must survive in the transcript. With them the text
    // is eight characters long, which puts the cursor at column 9.
    ConsoleWrite(Text("  second"));
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"first", "", "  second"}));
    EXPECT_EQ(TranscriptSinceClear(), (std::vector<std::string>{"  second"}));
    EXPECT_EQ(LineColour("first"), -1);  // before the last clear
    EXPECT_EQ(LineColour("  second"), 7);
    EXPECT_EQ(LineColour("missing"), -1);
    EXPECT_EQ(ClearScreenCount(), 1);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(CursorColumn(), 9);
}

class FakeKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_F(FakeKeyboardTest, QueueInOrderThenEndOfInput) {
    FakeKeys("a");
    FakeScanKey(0x49);
    // One code for the a and two for the scan key, which arrives as a zero followed by its code.
    EXPECT_EQ(FakeKeysLeft(), 3u);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKeyCode(), 'a');
    EXPECT_EQ(ReadKeyCode(), 0);
    EXPECT_EQ(ReadKeyCode(), 0x49);
    // With nothing queued or scheduled, reading, polling and pausing each end the program, so a
    // loop that waits for a key cannot hang the tests.
    EXPECT_EQ(Ends([] { ReadKeyCode(); }), FakeEndOfInputExitCode);
    EXPECT_EQ(Ends([] { KeyWaiting(); }), FakeEndOfInputExitCode);
    EXPECT_EQ(Ends([] { Pause(200); }), FakeEndOfInputExitCode);
}

TEST_F(FakeKeyboardTest, ScheduledKeyArrivesAfterTransfers) {
    // The scheduled key keeps its place in the queue: z is behind it and stays hidden until k has
    // come. That is why KeyWaiting is still false after one transfer although z was queued at the
    // start.
    FakeKeyAfterTransfers(2, 'k');
    FakeKeys("z");
    uint8_t Buffer[512] = {};
    DiskRegisters Read{0x02, 1, 0, 1, 0, 0x80, Buffer};
    EXPECT_FALSE(KeyWaiting());
    Pause(200);  // a key can still come: the pause is served
    BiosDiskService(Read);
    EXPECT_FALSE(KeyWaiting());
    BiosDiskService(Read);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKeyCode(), 'k');
    EXPECT_EQ(ReadKeyCode(), 'z');
    EXPECT_EQ(PauseCount(), 1);
    EXPECT_EQ(PausedMilliseconds(), 200);
}

TEST_F(FakeKeyboardTest, WaitingForAKeyThatCannotComeEnds) {
    // No transfer takes place, so k can never arrive. A single poll may answer false, as in the
    // test above, but an endless polling loop has to be ended by the fake. The undelivered key
    // still counts as left.
    FakeKeyAfterTransfers(1, 'k');
    EXPECT_EQ(Ends([] { ReadKeyCode(); }), FakeEndOfInputExitCode);
    EXPECT_EQ(Ends([] {
                  while (!KeyWaiting()) {
                  }
              }),
              FakeEndOfInputExitCode);
    EXPECT_EQ(FakeKeysLeft(), 1u);
}

TEST_F(FakeKeyboardTest, HaltRunsTheHookOnceAndShowsTheReportOnTheScreenAndMessagesApart) {
    // Static, so that the hook can reach it without a capture. It keeps its value if the test is
    // repeated in one process, hence the separate assignment of 0.
    static int Calls;
    Calls = 0;
    ExitProc = [] {
        Calls++;
        ConsoleWrite(Text("hook"));
    };
    // The first ending uses up the hook, so the two Halt calls after it leave Calls at 1. The hook
    // writes no line end, yet the report starts on a row of its own.
    EXPECT_EQ(Ends([] { HaltWithReport(7, Text("Runtime error 7 at Test.")); }), 7);
    EXPECT_EQ(Ends([] { Halt(3, "stopped."); }), 3);
    EXPECT_EQ(Ends([] { Halt(0); }), 0);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(ExitProc, nullptr);
    // The report is the program's own last line, on the screen below the hook's; a message is not.
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"hook", "Runtime error 7 at Test."}));
    EXPECT_EQ(FakeMessages(), std::vector<std::string>{"stopped."});
}

class FakeFilesTest : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
};

TEST_F(FakeFilesTest, DosCodes) {
    FileHandle Handle = -1;
    // The codes follow the cause: 2 for a missing file, 5 for a write, create or erase that the
    // read-only file forbids, 100 for reading past the end and 6 for a handle already closed.
    EXPECT_EQ(FileOpen(Text("MBR.BIN"), ReadOnlyMode, Handle), 2);
    EXPECT_EQ(FileErase(Text("MBR.BIN")), 2);
    FakeSetFile("MBR.BIN", {1, 2}, true);
    EXPECT_EQ(FileOpen(Text("MBR.BIN"), ReadWriteMode, Handle), 5);
    EXPECT_EQ(FileCreate(Text("MBR.BIN"), Handle), 5);
    EXPECT_EQ(FileErase(Text("MBR.BIN")), 5);
    ASSERT_EQ(FileOpen(Text("MBR.BIN"), ReadOnlyMode, Handle), 0);
    uint8_t Bytes[3] = {};
    uint8_t One = 9;
    EXPECT_EQ(FileWrite(Handle, &One, 1), 5);
    uint32_t Size = 0;
    EXPECT_EQ(FileSize(Handle, Size), 0);
    EXPECT_EQ(Size, 2u);
    EXPECT_EQ(FileRead(Handle, Bytes, 2), 0);
    EXPECT_EQ(Bytes[1], 2);
    EXPECT_EQ(FileRead(Handle, Bytes, 1), 100);
    EXPECT_EQ(FakeOpenFileCount(), 1);
    EXPECT_EQ(FileClose(Handle), 0);
    EXPECT_EQ(FileClose(Handle), 6);
    EXPECT_EQ(FakeOpenFileCount(), 0);
    EXPECT_EQ(FakeFileBytes("MBR.BIN"), (std::vector<uint8_t>{1, 2}));
}

TEST_F(FakeFilesTest, CreateEmptiesAndWritesGoStraightToTheDisk) {
    FakeSetFile("KELDRON.TXT", {'o', 'l', 'd'});
    FileHandle Handle = -1;
    ASSERT_EQ(FileCreate(Text("KELDRON.TXT"), Handle), 0);
    EXPECT_TRUE(FakeFileBytes("KELDRON.TXT").empty());
    const uint8_t Bytes[] = {'n', 'e', 'w'};
    EXPECT_EQ(FileWrite(Handle, Bytes, 3), 0);
    // Checked before FileClose, so the bytes must be in the file as soon as FileWrite returns.
    EXPECT_EQ(FakeFileBytes("KELDRON.TXT"), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(FileClose(Handle), 0);
    EXPECT_EQ(FileErase(Text("KELDRON.TXT")), 0);
    EXPECT_FALSE(FakeFileExists("KELDRON.TXT"));
}

TEST_F(FakeFilesTest, Faults) {
    FakeFileFault Fault;
    // FailOpen and FailReadAtByte count from 1: the second open fails, and so does the read that
    // reaches the third byte. FailWriteAfterBytes is the number of bytes that still get through.
    Fault.FailOpen = 2;
    Fault.Code = 4;
    Fault.FailReadAtByte = 3;
    Fault.ReadCode = 30;
    Fault.FailWriteAfterBytes = 2;
    FakeSetFileFault("F", Fault);
    FakeSetFile("F", {1, 2, 3, 4});
    FileHandle First = -1, Second = -1;
    ASSERT_EQ(FileOpen(Text("F"), ReadWriteMode, First), 0);
    EXPECT_EQ(FileOpen(Text("F"), ReadWriteMode, Second), 4);  // the second open fails
    ASSERT_EQ(FileOpen(Text("F"), ReadWriteMode, Second), 0);   // the third does not
    uint8_t Bytes[4] = {};
    EXPECT_EQ(FileRead(First, Bytes, 2), 0);
    EXPECT_EQ(FileRead(First, Bytes, 1), 30);  // byte 3
    const uint8_t Out[] = {9, 9, 9};
    EXPECT_EQ(FileWrite(Second, Out, 3), 101);  // only two bytes fit
    // Second has its own position, still at the start although First has read two bytes. Its two
    // bytes replace 1 and 2, and the rest of the file stays.
    EXPECT_EQ(FakeFileBytes("F"), (std::vector<uint8_t>{9, 9, 3, 4}));
    FileClose(First);
    FileClose(Second);
    EXPECT_EQ(FakeOpenFileCount(), 0);
}

class FakeDriveTest : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
    uint8_t Buffer[512] = {};
    // Moves one sector through the shared Buffer, which a test fills before a write or inspects
    // after a read. The service replaces the function number in AH with the status, and that is
    // the result.
    uint8_t Call(uint8_t Function, uint8_t Drive, uint8_t CH, uint8_t CL, uint8_t DH) {
        DiskRegisters Registers{Function, 1, CH, CL, DH, Drive, Buffer};
        BiosDiskService(Registers);
        return Registers.AH;
    }
};

TEST_F(FakeDriveTest, ChsToLbaAndLimits) {
    // 255 heads x 63 sectors per track.
    std::vector<uint8_t> Sectors(255 * 63 * 512 + 2 * 512);
    // The sector index is (C * 255 + H) * 63 + S - 1. C0 H1 S1 gives 63 and C1 H0 S2 gives 16066,
    // the last of the 16067 sectors, so S3 on that track is already past the end.
    Sectors[63 * 512] = 0xA1;                   // C0 H1 S1
    Sectors[(255 * 63 + 1) * 512] = 0xB2;       // C1 H0 S2
    FakeSetDrive(0x81, true, Sectors);
    EXPECT_EQ(Call(0x02, 0x81, 0, 1, 1), 0);
    EXPECT_EQ(Buffer[0], 0xA1);
    EXPECT_EQ(Call(0x02, 0x81, 1, 2, 0), 0);
    EXPECT_EQ(Buffer[0], 0xB2);
    EXPECT_EQ(Call(0x02, 0x81, 1, 3, 0), 0x04);  // past the end
    EXPECT_EQ(Call(0x02, 0x81, 0, 0, 0), 0x04);  // sector 0
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 1), 0);     // LBA 63, the last of 64 sectors
    EXPECT_EQ(Call(0x02, 0x80, 0, 2, 1), 0x04);  // LBA 64
    FakeSetDrive(0x80, false);
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 0), 0x80);
    EXPECT_EQ(Call(0x03, 0x82, 0, 1, 0), 0x80);
    // Refused calls are recorded too, with their status, including those to an absent drive.
    ASSERT_EQ(FakeTransfers().size(), 8u);
    EXPECT_EQ(FakeTransfers()[1].CH, 1);
    EXPECT_EQ(FakeTransfers()[7].Status, 0x80);
}

TEST_F(FakeDriveTest, WriteLeavesTheBufferAndLandsOnTheDrive) {
    for (int Index = 0; Index < 512; Index++) Buffer[Index] = static_cast<uint8_t>(Index);
    ASSERT_EQ(Call(0x03, 0x80, 0, 1, 0), 0);
    std::vector<uint8_t> Written(Buffer, Buffer + 512);
    EXPECT_EQ(FakeFirstSector(0x80), Written);
    EXPECT_EQ(FakeTransfers()[0].Data, Written);
    EXPECT_EQ(Buffer[511], 255);
}

TEST_F(FakeDriveTest, InjectedFaults) {
    // The three faults are tied to transfer numbers and set in advance. A failed read leaves the
    // 99h bytes in Buffer, the corrupted one flips the bits of 11h to EEh at offset 5 alone, and
    // the silent write reports success while the drive keeps its 11h bytes.
    FakeSetFirstSector(0x80, std::vector<uint8_t>(512, 0x11));
    FakeFailTransfer(1, 0x10);
    FakeCorruptRead(2, 5, 0xFF);
    FakeSilentTransfer(3);
    std::memset(Buffer, 0x99, sizeof Buffer);
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 0), 0x10);
    EXPECT_EQ(Buffer[0], 0x99);
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 0), 0);
    EXPECT_EQ(Buffer[5], 0xEE);
    EXPECT_EQ(Buffer[4], 0x11);
    std::memset(Buffer, 0x22, sizeof Buffer);
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0);  // silent: nothing moves
    EXPECT_EQ(FakeFirstSector(0x80), std::vector<uint8_t>(512, 0x11));
    // This fault belongs to the drive and not to a transfer number: it lasts until it is set to 0,
    // and reads go on working meanwhile.
    FakeFailWritesTo(0x80, 0x03);
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0x03);
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 0), 0);
    FakeFailWritesTo(0x80, 0);
    std::memset(Buffer, 0x22, sizeof Buffer);
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0);
    EXPECT_EQ(FakeFirstSector(0x80), std::vector<uint8_t>(512, 0x22));
}

// What the action after a transfer saw: how many transfers had been served when it ran.
std::vector<size_t> ServedAtAction;
// The list is global so that actions without captures can add to it; the test has to clear it
// first.
void NoteServed() { ServedAtAction.push_back(FakeTransfers().size()); }

TEST_F(FakeDriveTest, AnActionAfterATransferRunsOnceRightAfterItIsServed) {
    ServedAtAction.clear();
    FakeAfterTransfers(2, NoteServed);
    // The action runs once transfer 4 has been served, so that write still succeeds and transfer 5
    // is the first to meet the fault.
    FakeAfterTransfers(4, [] {
        NoteServed();
        FakeFailWritesTo(0x80, 0x03);
    });
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0);
    EXPECT_TRUE(ServedAtAction.empty());
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 0), 0);
    EXPECT_EQ(ServedAtAction, (std::vector<size_t>{2}));
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0);
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0);  // the fault the action sets comes after this one
    EXPECT_EQ(ServedAtAction, (std::vector<size_t>{2, 4}));
    EXPECT_EQ(Call(0x03, 0x80, 0, 1, 0), 0x03);
    EXPECT_EQ(ServedAtAction, (std::vector<size_t>{2, 4})) << "each action runs once";
    FakeReset();
    FakeAfterTransfers(1, NoteServed);
    FakeReset();  // forgets the action
    EXPECT_EQ(Call(0x02, 0x80, 0, 1, 0), 0);
    EXPECT_EQ(ServedAtAction, (std::vector<size_t>{2, 4}));
}

}  // namespace
