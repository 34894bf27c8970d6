// The sector file MBR.BIN: G saves the copy, H compares it, * writes the file to the first sector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advanced/sectorfile.h"
#include "advanced_flow.h"
#include "fake_platform.h"
#include "screens.h"

namespace {

using namespace advancedflow;
using namespace screens;

const std::string FileName = "MBR.BIN";
const std::vector<std::string> Refusal = ResultBlock({CopyFirst});

// Shared base of the tests below, which drive the menu with scripted keys and then look at the
// screen, the fake's files and its drives.
class AdvancedFileFlow : public AdvancedFlow {
protected:
    // LineColour gives -1 for a row that is not on the screen, so a missing line fails here just
    // as a line in the wrong colour does. The last check makes sure that the red was switched off
    // again and does not run on into later text.
    void ExpectRed(const std::vector<std::string>& Lines) {
        for (const std::string& Line : Lines) EXPECT_EQ(LineColour(Line), 12) << Line;
        EXPECT_EQ(CurrentColour(), 7);
    }
};

// ---- G: the copy to MBR.BIN -------------------------------------------------------------------------

struct SaveCase {
    const char* Name;
    std::string Keys;
    bool FileBefore;  // MBR.BIN holds 1,000 bytes of EEh before the save
};

class AdvancedFileSave : public AdvancedFileFlow, public ::testing::WithParamInterface<SaveCase> {};

// A save replaces what stood under the name: nothing, or a longer file.
TEST_P(AdvancedFileSave, WritesTheCopyByteForByte) {
    // The old file is longer than a sector on purpose: a save that wrote over it without cutting
    // it would leave bytes 513 to 1,000 at EEh, and the comparison of the file's bytes, which
    // covers the length too, would fail.
    if (GetParam().FileBefore) FakeSetFile(FileName, std::vector<uint8_t>(1000, 0xEE));
    EXPECT_EQ(Run(GetParam().Keys), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), FileResultBlock({SavedToFile}));
    EXPECT_EQ(LineColour(SavedToFile), 2);
    EXPECT_EQ(LineColour(FileWait), 7);
    EXPECT_EQ(FakeFileBytes(FileName), SampleSector(3));
    // The whole list is compared, so a helper file left behind by the save would fail the test.
    EXPECT_EQ(FakeFileNames(), std::vector<std::string>{FileName});
    EXPECT_EQ(FakeOpenFileCount(), 0);
}

// The two cases also cover both letter cases of the key, g and G.
INSTANTIATE_TEST_SUITE_P(
    Files, AdvancedFileSave,
    ::testing::Values(SaveCase{"WithoutAFile", "C g", false}, SaveCase{"OverAnExistingFile", "C G", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(AdvancedFileFlow, SaveAndCompareWithoutACopyAreRefusedAndTouchNoFile) {
    for (const std::string Key : {"G", "H"}) {
        SCOPED_TRACE(Key);
        // The second key needs a fresh start, or the screen of the first would still count in the
        // checks.
        Reset();
        EXPECT_EQ(Run(Key), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), Refusal);
        EXPECT_EQ(LineColour(CopyFirst), 12);
        EXPECT_FALSE(FakeFileExists(FileName));
    }
}

struct ReadOnlyCase {
    const char* Name;
    std::string Keys;
    // A function rather than finished lines, because the test passes the code in: the same 5 goes
    // into the create block in one case and into the erase block in the other.
    Lines (*Error)(int Code);
};

class AdvancedFileReadOnlySave : public AdvancedFileFlow, public ::testing::WithParamInterface<ReadOnlyCase> {};

// Before any load the read-only file cannot be opened for writing, so it counts as absent and the
// creation fails; after a load every open is read-only, so it is found and the erase fails.
TEST_P(AdvancedFileReadOnlySave, FailsWithItsCodeAndLeavesTheFile) {
    FakeSetFile(FileName, std::vector<uint8_t>(512, 0x11), true);
    EXPECT_EQ(Run(GetParam().Keys), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), FileResultBlock(GetParam().Error(5)));
    ExpectRed(GetParam().Error(5));
    // The fill of 11h shows that the refused save changed neither the length nor the contents of
    // the file.
    EXPECT_EQ(FakeFileBytes(FileName), std::vector<uint8_t>(512, 0x11));
}

INSTANTIATE_TEST_SUITE_P(
    Files, AdvancedFileReadOnlySave,
    ::testing::Values(ReadOnlyCase{"BeforeAnyLoadCannotCreate", "C G", CreateError},
                      ReadOnlyCase{"AfterALoadCannotErase", "C H G", EraseError}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(AdvancedFileFlow, SaveReportsAFailedEraseOrCreateWithItsCode) {
    struct Row {
        const char* Name;
        bool Existing;
        FakeFileFault Fault;
        std::vector<std::string> Lines;
    };
    // The existence test opens the file and closes it again. When that first close fails, the
    // failure is shown as an erase error with the close's own code, 6. The create row has no file,
    // so the save goes to the creation with nothing to erase.
    const Row Rows[] = {
        {"close after the existence test", true, {.FailClose = 1, .Code = 6}, EraseError(6)},
        {"erase", true, {.FailErase = 1, .Code = 5}, EraseError(5)},
        {"create", false, {.FailCreate = 1, .Code = 4}, CreateError(4)},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        if (Row.Existing) FakeSetFile(FileName, std::vector<uint8_t>(512, 0x11));
        FakeSetFileFault(FileName, Row.Fault);
        EXPECT_EQ(Run("C G"), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), FileResultBlock(Row.Lines));
        ExpectRed(Row.Lines);
        EXPECT_EQ(FakeOpenFileCount(), 0);
    }
}

TEST_F(AdvancedFileFlow, AFailedWriteOrCloseWhileSavingEndsTheProgram) {
    struct Row {
        const char* Name;
        FakeFileFault Fault;
        int ExitCode;
        size_t BytesOnDisk;
    };
    // A close that fails is the file failing to reach the disk whole: still writing it.
    const Row Rows[] = {
        {"disk full after 100 bytes", {.FailWriteAfterBytes = 100}, 101, 100},
        {"disk full at once", {.FailWriteAfterBytes = 0, .WriteCode = 101}, 101, 0},
        // the writes after a failed one go through: the failure still decides the end
        {"only the 100th write", {.WriteCode = 102, .FailWrite = 100}, 102, 511},
        // no file exists, so the first close is the one after the writes
        {"close", {.FailClose = 1, .Code = 6}, 6, 512},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        FakeSetFileFault(FileName, Row.Fault);
        EXPECT_EQ(Run("C G"), Row.ExitCode);
        EXPECT_EQ(AfterLastEcho(), (std::vector<std::string>{"", FileWait, RuntimeError(Row.ExitCode, "writing MBR.BIN")}));
        EXPECT_EQ(CountRows(SavedToFile), 0);
        EXPECT_EQ(FakeFileBytes(FileName).size(), Row.BytesOnDisk);
        // The close was still attempted after the failed writes.
        EXPECT_EQ(FakeOpenFileCount(), 0);
    }
}

// ---- H: the copy against MBR.BIN --------------------------------------------------------------------

TEST_F(AdvancedFileFlow, SaveThenCompareFindsAllBytesTheSame) {
    EXPECT_EQ(Run("C G H"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), FileResultBlock({AllBytesSame}));
    EXPECT_EQ(LineColour(AllBytesSame), 2);
    EXPECT_EQ(FakeOpenFileCount(), 0);
    // Saving and comparing work on the copy and the file, so no drive may be written.
    EXPECT_EQ(Writes(), 0);
}

TEST_F(AdvancedFileFlow, CompareCountsTheBytesThatDiffer) {
    // One byte "is not the same", more "are".
    for (int Different : {1, 2, 512}) {
        SCOPED_TRACE(Different);
        Reset();
        std::vector<uint8_t> File = SampleSector(3);
        // Changes bytes from the end of the sector backwards: for 2 these are offsets 511 and 510,
        // and for 512 the loop gets down to offset 0. Flipping one bit makes a byte differ
        // whatever it held, so the expected count is exact.
        for (int Offset = 0; Offset < Different; Offset++) File[511 - Offset] ^= 0x10;
        FakeSetFile(FileName, File);
        EXPECT_EQ(Run("C H"), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), FileResultBlock({NotTheSame(Different)}));
        ExpectRed({NotTheSame(Different)});
    }
}

// ---- The loader's error blocks, through H and through * ---------------------------------------------

TEST_F(AdvancedFileFlow, LoadingABadFileShowsItsErrorBlockAndGoesNoFurther) {
    struct Row {
        const char* Name;
        bool Present;
        size_t Size;
        FakeFileFault Fault;
        std::vector<std::string> Lines;
    };
    // 66,048 is 65,536 + 512, so a size kept in only 16 bits would come out as 512 and pass; the
    // row demands that the full size is compared. The read rows take the first, a middle and the
    // last byte, since the error block names the byte number, counted from 1, along with the code.
    const Row Rows[] = {
        {"missing", false, 0, {}, OpenError(2)},
        {"first open fails", true, 512, {.FailOpen = 1, .Code = 4}, OpenError(4)},
        {"close after the first open fails", true, 512, {.FailClose = 1, .Code = 6}, OpenError(6)},
        {"511 bytes", true, 511, {}, SizeError},
        {"513 bytes", true, 513, {}, SizeError},
        {"66,048 bytes", true, 66048, {}, SizeError},
        {"empty", true, 0, {}, SizeError},
        {"read fails at byte 300", true, 512, {.FailReadAtByte = 300, .ReadCode = 100}, ReadError(300, 100)},
        {"read fails at byte 1", true, 512, {.FailReadAtByte = 1, .ReadCode = 5}, ReadError(1, 5)},
        {"read fails at byte 512", true, 512, {.FailReadAtByte = 512, .ReadCode = 100}, ReadError(512, 100)},
    };
    for (const Row& Row : Rows) {
        // Both keys go through the same loader, but H needs a copy first while * does not.
        for (const std::string Keys : {"C H", "*"}) {
            SCOPED_TRACE(std::string(Row.Name) + " with " + Keys);
            Reset();
            if (Row.Present) FakeSetFile(FileName, std::vector<uint8_t>(Row.Size, 0x3C));
            FakeSetFileFault(FileName, Row.Fault);
            EXPECT_EQ(Run(Keys), FakeEndOfInputExitCode);
            EXPECT_EQ(AfterLastEcho(), FileResultBlock(Row.Lines));
            ExpectRed(Row.Lines);
            EXPECT_EQ(Writes(), 0);
            EXPECT_EQ(FakeOpenFileCount(), 0);
            // For * this is the point of the test: a file that could not be loaded whole must
            // never reach the drive.
            EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
        }
    }
}

TEST_F(AdvancedFileFlow, UnreportedLoaderStepsEndTheProgramWithARunTimeError) {
    struct Row {
        const char* Name;
        FakeFileFault Fault;
        const char* Place;
    };
    // Counting per kind over one H: open, close (existence); open, size, close; open, reads, close.
    const Row Rows[] = {
        {"second open", {.FailOpen = 2, .Code = 4}, "opening MBR.BIN"},
        {"size query", {.FailSize = 1, .Code = 6}, "reading MBR.BIN"},
        {"close after the size", {.FailClose = 2, .Code = 6}, "closing MBR.BIN"},
        {"third open", {.FailOpen = 3, .Code = 4}, "opening MBR.BIN"},
        {"final close", {.FailClose = 3, .Code = 6}, "closing MBR.BIN"},
    };
    for (const Row& Row : Rows) {
        for (const std::string Keys : {"C H", "*"}) {
            SCOPED_TRACE(std::string(Row.Name) + " with " + Keys);
            Reset();
            FakeSetFile(FileName, SampleSector(3));
            FakeSetFileFault(FileName, Row.Fault);
            // The codes 4 and 6 cannot be mistaken for the end of the scripted keys, which gives
            // 1.
            EXPECT_EQ(Run(Keys + " "), Row.Fault.Code);
            EXPECT_EQ(AfterLastEcho(),
                      (std::vector<std::string>{"", FileWait, RuntimeError(Row.Fault.Code, Row.Place)}));
            EXPECT_EQ(Writes(), 0);
        }
    }
}

// A load switches to read-only before its first open, so a load that fails at once switches too;
// a refusal or a save leaves the mode alone.
TEST_F(AdvancedFileFlow, TheFirstLoadMakesEveryLaterOpenReadOnly) {
    struct Row {
        std::string Keys;
        FileMode Mode;
    };
    // No file is set up, so the loads in "C H" and "*" fail at their first open and still leave
    // the mode read-only. The lone H is refused for want of a copy before any load begins.
    const Row Rows[] = {
        {"H", ReadWriteMode}, {"C G", ReadWriteMode}, {"C H", ReadOnlyMode}, {"*", ReadOnlyMode}, {"C G H G", ReadOnlyMode},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Keys);
        Reset();
        EXPECT_EQ(Run(Row.Keys), FakeEndOfInputExitCode);
        // The globals are reset when a run starts, not when it ends, so the mode still holds what
        // this run left.
        EXPECT_EQ(FileOpenMode, Row.Mode);
    }
}

// ---- *: MBR.BIN to the first sector -----------------------------------------------------------------

TEST_F(AdvancedFileFlow, StarWritesTheFileToTheFirstSectorWithoutACopy) {
    // Different contents from the drive's own SampleSector(3), so that the write can be seen.
    FakeSetFile(FileName, SampleSector(40));
    EXPECT_EQ(Run("*"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), FileResultBlock({FileWrittenToSector}));
    EXPECT_EQ(LineColour(FileWrittenToSector), 2);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(40));
    // One write and no read-back.
    ASSERT_EQ(FakeTransfers().size(), 1u);
    // AH 03h is the BIOS function that writes sectors, and DL 80h is the first hard disk.
    EXPECT_EQ(FakeTransfers()[0].AH, 0x03);
    EXPECT_EQ(FakeTransfers()[0].DL, 0x80);
}

TEST_F(AdvancedFileFlow, StarOnDriveOneAndAgain) {
    FakeSetFile(FileName, SampleSector(40));
    // D moves the target to drive 81h and it stays there for both writes, which is why 80h must
    // keep its old sector.
    EXPECT_EQ(Run("D* * "), FakeEndOfInputExitCode);
    EXPECT_EQ(FakeFirstSector(0x81), SampleSector(40));
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
    EXPECT_EQ(Writes(), 2);
    EXPECT_EQ(CountRows(FileWrittenToSector), 2);
}

TEST_F(AdvancedFileFlow, StarWithAFailedWriteShowsOnlyTheBiosReport) {
    FakeSetFile(FileName, SampleSector(40));
    // Loading the file makes no disk transfer, so transfer number 1 is the write itself.
    FakeFailTransfer(1, 0x03);
    EXPECT_EQ(Run("*"), FakeEndOfInputExitCode);
    std::vector<std::string> Shown = AfterLastEcho();
    // Must stop the test when it fails: with fewer than three rows the unsigned subtraction below
    // would wrap round and index far outside the vector.
    ASSERT_GE(Shown.size(), 3u);
    EXPECT_EQ(Shown[Shown.size() - 3], "Aborting ...");
    EXPECT_EQ(CountRows(FileWrittenToSector), 0);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
}

TEST_F(AdvancedFileFlow, TheLoadedFileIsWhatDebugDumpOneShows) {
    std::vector<uint8_t> File(512, 0x00);
    File[0] = 0x4B;
    // Offset 17 is 11h, so this byte belongs in the second column of the dump's row 0010, while
    // offset 0 opens row 0000. The two values are printable, K and z, and stand out among the dots
    // shown for zero bytes.
    File[17] = 0x7A;
    FakeSetFile(FileName, File);
    EXPECT_EQ(Run("C H 1 "), FakeEndOfInputExitCode);
    std::vector<std::string> Shown = AfterLastEcho();
    ASSERT_GE(Shown.size(), 5u);
    EXPECT_EQ(Shown[3], "0000:  4B 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00   K...............");
    EXPECT_EQ(Shown[4], "0010:  00 7A 00 00 00 00 00 00  00 00 00 00 00 00 00 00   .z..............");
}

TEST_F(AdvancedFileFlow, FileOperationsLeaveTheMenuWorking) {
    // Exit code 0 means that Esc ended the program; had a file operation swallowed a key too many,
    // the run would have ended with 1 for want of keys.
    EXPECT_EQ(Run("C G H * " + Esc), 0);
    EXPECT_EQ(FakeKeysLeft(), 0u);
    // The star did write, but the file held the copy of this very sector, so the contents come out
    // unchanged.
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
    EXPECT_EQ(FakeFileBytes(FileName), SampleSector(3));
    EXPECT_EQ(BellCount(), 0);
}

}  // namespace
