// The sector file MBR.BIN: G saves the copy, H compares it, * writes the file to the first sector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advanced/sectorfile.h"
#include "advanced_flow.h"
#include "fake_platform.h"

namespace {

using namespace advancedflow;

const std::string FileName = "MBR.BIN";
const std::string Indent = "           ";

// The screen of a sector file operation: the "Wait ... " line, then its message block.
std::vector<std::string> WaitBlock(const std::vector<std::string>& Lines) {
    std::vector<std::string> Rows = {"", "Wait ...", ""};
    Rows.insert(Rows.end(), Lines.begin(), Lines.end());
    Rows.push_back("");
    Rows.push_back("Press a key to continue");
    return Rows;
}

std::vector<std::string> OpenError(int Code) {
    return {"ERROR ==>  Unable to open the file MBR.BIN", Indent + "Returned DOS error code = " + std::to_string(Code)};
}

const std::vector<std::string> SizeError = {"ERROR ==>  File MBR.BIN is not 512 bytes long."};

std::vector<std::string> ReadError(int Position, int Code) {
    return {"ERROR ==>  File MBR.BIN present and 512 bytes long,", Indent + "but an error whilst reading the file.",
            Indent + "At byte count = " + std::to_string(Position),
            Indent + "Returned DOS error code = " + std::to_string(Code)};
}

const std::vector<std::string> Refusal = {"", "Do a copy first (option C).", "", "Press a key to continue"};

class AdvancedFileFlow : public AdvancedFlow {
protected:
    void ExpectRed(const std::vector<std::string>& Lines) {
        for (const std::string& Line : Lines) EXPECT_EQ(LineColour(Line), 12) << Line;
        EXPECT_EQ(CurrentColour(), 7);
    }
};

// ---- G: the copy to MBR.BIN -------------------------------------------------------------------------

TEST_F(AdvancedFileFlow, SaveWritesTheCopyByteForByte) {
    EXPECT_EQ(Run("C g"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), WaitBlock({"Done. First sector written to file MBR.BIN"}));
    EXPECT_EQ(LineColour("Done. First sector written to file MBR.BIN"), 2);
    EXPECT_EQ(LineColour("Wait ..."), 7);
    EXPECT_EQ(FakeFileBytes(FileName), SampleSector(3));
    EXPECT_EQ(FakeFileNames(), std::vector<std::string>{FileName});
    EXPECT_EQ(FakeOpenFileCount(), 0);
}

TEST_F(AdvancedFileFlow, SaveReplacesAnExistingFileWhole) {
    FakeSetFile(FileName, std::vector<uint8_t>(1000, 0xEE));
    EXPECT_EQ(Run("C G"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), WaitBlock({"Done. First sector written to file MBR.BIN"}));
    EXPECT_EQ(FakeFileBytes(FileName), SampleSector(3));
}

TEST_F(AdvancedFileFlow, SaveAndCompareWithoutACopyAreRefusedAndTouchNoFile) {
    for (const std::string Key : {"G", "H"}) {
        SCOPED_TRACE(Key);
        Reset();
        EXPECT_EQ(Run(Key), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), Refusal);
        EXPECT_EQ(LineColour("Do a copy first (option C)."), 12);
        EXPECT_FALSE(FakeFileExists(FileName));
    }
}

TEST_F(AdvancedFileFlow, SaveOverAReadOnlyFileBeforeAnyLoadCannotCreate) {
    FakeSetFile(FileName, std::vector<uint8_t>(512, 0x11), true);
    EXPECT_EQ(Run("C G"), FakeEndOfInputExitCode);
    std::vector<std::string> Lines = {"ERROR ==>  Can't create output file MBR.BIN", Indent + "Returned DOS error code = 5"};
    EXPECT_EQ(AfterLastEcho(), WaitBlock(Lines));
    ExpectRed(Lines);
    EXPECT_EQ(FakeFileBytes(FileName), std::vector<uint8_t>(512, 0x11));
}

TEST_F(AdvancedFileFlow, SaveOverAReadOnlyFileAfterALoadCannotErase) {
    FakeSetFile(FileName, std::vector<uint8_t>(512, 0x11), true);
    EXPECT_EQ(Run("C H G"), FakeEndOfInputExitCode);
    std::vector<std::string> Lines = {"ERROR ==>  Can't erase existing output file MBR.BIN",
                                      Indent + "Returned DOS error code = 5"};
    EXPECT_EQ(AfterLastEcho(), WaitBlock(Lines));
    ExpectRed(Lines);
    EXPECT_EQ(FakeFileBytes(FileName), std::vector<uint8_t>(512, 0x11));
}

TEST_F(AdvancedFileFlow, SaveReportsAFailedEraseOrCreateWithItsCode) {
    struct Row {
        const char* Name;
        bool Existing;
        FakeFileFault Fault;
        std::vector<std::string> Lines;
    };
    FakeFileFault CloseFails;
    CloseFails.FailClose = 1;
    CloseFails.Code = 6;
    FakeFileFault EraseFails;
    EraseFails.FailErase = 1;
    EraseFails.Code = 5;
    FakeFileFault CreateFails;
    CreateFails.FailCreate = 1;
    CreateFails.Code = 4;
    const Row Rows[] = {
        {"close after the existence test", true, CloseFails,
         {"ERROR ==>  Can't erase existing output file MBR.BIN", Indent + "Returned DOS error code = 6"}},
        {"erase", true, EraseFails,
         {"ERROR ==>  Can't erase existing output file MBR.BIN", Indent + "Returned DOS error code = 5"}},
        {"create", false, CreateFails,
         {"ERROR ==>  Can't create output file MBR.BIN", Indent + "Returned DOS error code = 4"}},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        if (Row.Existing) FakeSetFile(FileName, std::vector<uint8_t>(512, 0x11));
        FakeSetFileFault(FileName, Row.Fault);
        EXPECT_EQ(Run("C G"), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), WaitBlock(Row.Lines));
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
    FakeFileFault FullDisk;
    FullDisk.FailWriteAfterBytes = 100;
    FakeFileFault FirstByte;
    FirstByte.FailWriteAfterBytes = 0;
    FirstByte.WriteCode = 101;
    FakeFileFault CloseFails;
    CloseFails.FailClose = 1;  // no file exists, so the first close is the one after the writes
    CloseFails.Code = 6;
    const Row Rows[] = {
        {"disk full after 100 bytes", FullDisk, 101, 100},
        {"disk full at once", FirstByte, 101, 0},
        {"close", CloseFails, 6, 512},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        FakeSetFileFault(FileName, Row.Fault);
        EXPECT_EQ(Run("C G"), Row.ExitCode);
        EXPECT_EQ(AfterLastEcho(), (std::vector<std::string>{
                                       "", "Wait ...", "Runtime error " + std::to_string(Row.ExitCode) + " at writing MBR.BIN."}));
        EXPECT_EQ(CountRows("Done. First sector written to file MBR.BIN"), 0);
        EXPECT_EQ(FakeFileBytes(FileName).size(), Row.BytesOnDisk);
        // The close was still attempted after the failed writes.
        EXPECT_EQ(FakeOpenFileCount(), 0);
    }
}

// ---- H: the copy against MBR.BIN --------------------------------------------------------------------

TEST_F(AdvancedFileFlow, SaveThenCompareFindsAllBytesTheSame) {
    EXPECT_EQ(Run("C G H"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), WaitBlock({"All 512 bytes are the same."}));
    EXPECT_EQ(LineColour("All 512 bytes are the same."), 2);
    EXPECT_EQ(FakeOpenFileCount(), 0);
    EXPECT_EQ(Writes(), 0);
}

TEST_F(AdvancedFileFlow, CompareCountsTheBytesThatDiffer) {
    struct Row {
        int Different;
        std::string Line;
    };
    const Row Rows[] = {
        {1, "1 of the 512 bytes is not the same !!!"},
        {2, "2 of the 512 bytes are not the same !!!"},
        {512, "512 of the 512 bytes are not the same !!!"},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Different);
        Reset();
        std::vector<uint8_t> File = SampleSector(3);
        for (int Offset = 0; Offset < Row.Different; Offset++) File[511 - Offset] ^= 0x10;
        FakeSetFile(FileName, File);
        EXPECT_EQ(Run("C H"), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), WaitBlock({Row.Line}));
        ExpectRed({Row.Line});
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
    FakeFileFault None;
    FakeFileFault OpenFails;
    OpenFails.FailOpen = 1;
    OpenFails.Code = 4;
    FakeFileFault CloseFails;
    CloseFails.FailClose = 1;
    CloseFails.Code = 6;
    FakeFileFault ReadFails;
    ReadFails.FailReadAtByte = 300;
    ReadFails.ReadCode = 100;
    FakeFileFault FirstReadFails;
    FirstReadFails.FailReadAtByte = 1;
    FirstReadFails.ReadCode = 5;
    FakeFileFault LastReadFails;
    LastReadFails.FailReadAtByte = 512;
    LastReadFails.ReadCode = 100;
    const Row Rows[] = {
        {"missing", false, 0, None, OpenError(2)},
        {"first open fails", true, 512, OpenFails, OpenError(4)},
        {"close after the first open fails", true, 512, CloseFails, OpenError(6)},
        {"511 bytes", true, 511, None, SizeError},
        {"513 bytes", true, 513, None, SizeError},
        {"66,048 bytes", true, 66048, None, SizeError},
        {"empty", true, 0, None, SizeError},
        {"read fails at byte 300", true, 512, ReadFails, ReadError(300, 100)},
        {"read fails at byte 1", true, 512, FirstReadFails, ReadError(1, 5)},
        {"read fails at byte 512", true, 512, LastReadFails, ReadError(512, 100)},
    };
    for (const Row& Row : Rows) {
        for (const std::string Keys : {"C H", "*"}) {
            SCOPED_TRACE(std::string(Row.Name) + " with " + Keys);
            Reset();
            if (Row.Present) FakeSetFile(FileName, std::vector<uint8_t>(Row.Size, 0x3C));
            FakeSetFileFault(FileName, Row.Fault);
            EXPECT_EQ(Run(Keys), FakeEndOfInputExitCode);
            EXPECT_EQ(AfterLastEcho(), WaitBlock(Row.Lines));
            ExpectRed(Row.Lines);
            EXPECT_EQ(Writes(), 0);
            EXPECT_EQ(FakeOpenFileCount(), 0);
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
    FakeFileFault SecondOpen;
    SecondOpen.FailOpen = 2;
    SecondOpen.Code = 4;
    FakeFileFault SizeQuery;
    SizeQuery.FailSize = 1;
    SizeQuery.Code = 6;
    FakeFileFault SizeClose;
    SizeClose.FailClose = 2;
    SizeClose.Code = 6;
    FakeFileFault ThirdOpen;
    ThirdOpen.FailOpen = 3;
    ThirdOpen.Code = 4;
    FakeFileFault FinalClose;
    FinalClose.FailClose = 3;
    FinalClose.Code = 6;
    const Row Rows[] = {
        {"second open", SecondOpen, "opening MBR.BIN"},
        {"size query", SizeQuery, "reading MBR.BIN"},
        {"close after the size", SizeClose, "closing MBR.BIN"},
        {"third open", ThirdOpen, "opening MBR.BIN"},
        {"final close", FinalClose, "closing MBR.BIN"},
    };
    for (const Row& Row : Rows) {
        for (const std::string Keys : {"C H", "*"}) {
            SCOPED_TRACE(std::string(Row.Name) + " with " + Keys);
            Reset();
            FakeSetFile(FileName, SampleSector(3));
            FakeSetFileFault(FileName, Row.Fault);
            EXPECT_EQ(Run(Keys + " "), Row.Fault.Code);
            EXPECT_EQ(AfterLastEcho(), (std::vector<std::string>{
                                           "", "Wait ...", "Runtime error " + std::to_string(Row.Fault.Code) + " at " + Row.Place + "."}));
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
    const Row Rows[] = {
        {"H", ReadWriteMode}, {"C G", ReadWriteMode}, {"C H", ReadOnlyMode}, {"*", ReadOnlyMode}, {"C G H G", ReadOnlyMode},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Keys);
        Reset();
        EXPECT_EQ(Run(Row.Keys), FakeEndOfInputExitCode);
        EXPECT_EQ(FileOpenMode, Row.Mode);
    }
}

// ---- *: MBR.BIN to the first sector -----------------------------------------------------------------

TEST_F(AdvancedFileFlow, StarWritesTheFileToTheFirstSectorWithoutACopy) {
    FakeSetFile(FileName, SampleSector(40));
    EXPECT_EQ(Run("*"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), WaitBlock({"Done. File MBR.BIN written to first sector."}));
    EXPECT_EQ(LineColour("Done. File MBR.BIN written to first sector."), 2);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(40));
    // One write and no read-back.
    ASSERT_EQ(FakeTransfers().size(), 1u);
    EXPECT_EQ(FakeTransfers()[0].AH, 0x03);
    EXPECT_EQ(FakeTransfers()[0].DL, 0x80);
}

TEST_F(AdvancedFileFlow, StarOnDriveOneAndAgain) {
    FakeSetFile(FileName, SampleSector(40));
    EXPECT_EQ(Run("D* * "), FakeEndOfInputExitCode);
    EXPECT_EQ(FakeFirstSector(0x81), SampleSector(40));
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
    EXPECT_EQ(Writes(), 2);
    EXPECT_EQ(CountRows("Done. File MBR.BIN written to first sector."), 2);
}

TEST_F(AdvancedFileFlow, StarWithAFailedWriteShowsOnlyTheBiosReport) {
    FakeSetFile(FileName, SampleSector(40));
    FakeFailTransfer(1, 0x03);
    EXPECT_EQ(Run("*"), FakeEndOfInputExitCode);
    std::vector<std::string> Shown = AfterLastEcho();
    ASSERT_GE(Shown.size(), 3u);
    EXPECT_EQ(Shown[Shown.size() - 3], "Aborting ...");
    EXPECT_EQ(CountRows("Done. File MBR.BIN written to first sector."), 0);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
}

TEST_F(AdvancedFileFlow, TheLoadedFileIsWhatDebugDumpOneShows) {
    std::vector<uint8_t> File(512, 0x00);
    File[0] = 0x4B;
    File[17] = 0x7A;
    FakeSetFile(FileName, File);
    EXPECT_EQ(Run("C H 1 "), FakeEndOfInputExitCode);
    std::vector<std::string> Shown = AfterLastEcho();
    ASSERT_GE(Shown.size(), 5u);
    EXPECT_EQ(Shown[3], "0000:  4B 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00   K...............");
    EXPECT_EQ(Shown[4], "0010:  00 7A 00 00 00 00 00 00  00 00 00 00 00 00 00 00   .z..............");
}

TEST_F(AdvancedFileFlow, FileOperationsLeaveTheMenuWorking) {
    EXPECT_EQ(Run("C G H * " + Esc), 0);
    EXPECT_EQ(FakeKeysLeft(), 0u);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
    EXPECT_EQ(FakeFileBytes(FileName), SampleSector(3));
    EXPECT_EQ(BellCount(), 0);
}

}  // namespace
