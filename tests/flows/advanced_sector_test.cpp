// The copy, its write-back and the six fills, run from the advanced menu over the fake drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advanced/copy.h"
#include "advanced_flow.h"
#include "fake_platform.h"
#include "screens.h"
#include "sector/buffers.h"

namespace {

using namespace advancedflow;
using namespace screens;

// The cast keeps the low eight bits, so the bytes run from 00h to FFh twice: offset 256 starts
// again at 00h and offset 300 holds 2Ch. There is no 55AA signature; the last two bytes are FEh
// and FFh.
std::vector<uint8_t> Incrementing() {
    std::vector<uint8_t> Sector(512);
    for (int Index = 0; Index < 512; Index++) Sector[Index] = static_cast<uint8_t>(Index);
    return Sector;
}

// The inherited Reset puts SampleSector(3) on 80h and SampleSector(11) on 81h. They differ by 8 at
// each offset before the signature, so a sector that lands on the wrong drive shows.
class AdvancedSectorFlow : public AdvancedFlow {};

// ---- C: the copy ------------------------------------------------------------------------------------

TEST_F(AdvancedSectorFlow, CopyReadsTheFirstSectorAndSaysDone) {
    // No key follows the c, so the program ends at the key wait below the result and the
    // transcript stops there. Scripts that go on past a result need a space to answer that wait.
    EXPECT_EQ(Run("c"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), ResultBlock({CopyDone}));
    EXPECT_EQ(LineColour(CopyDone), 2);
    EXPECT_EQ(CurrentColour(), 7);
    EXPECT_TRUE(CopyMade);
    EXPECT_EQ(std::vector<uint8_t>(CopyBuffer.Bytes, CopyBuffer.Bytes + 512), SampleSector(3));
    EXPECT_EQ(Writes(), 0);
}

TEST_F(AdvancedSectorFlow, AFailedFirstCopyLeavesNoCopyToWriteBack) {
    // Transfer 1 is C's own read. The space answers the report's key wait, and the total of one
    // transfer shows that W was refused before it reached the drive.
    FakeFailTransfer(1, 0x80);
    EXPECT_EQ(Run("C W"), FakeEndOfInputExitCode);
    EXPECT_EQ(CountRows(CopyDone), 0);
    EXPECT_EQ(CountRows("Aborting ..."), 1);
    EXPECT_FALSE(CopyMade);
    EXPECT_EQ(AfterLastEcho(), ResultBlock({CopyFirst}));
    EXPECT_EQ(FakeTransfers().size(), 1u);
}

TEST_F(AdvancedSectorFlow, AFailedCopyKeepsTheEarlierCopy) {
    // A good copy of drive 0; a failed read of drive 1; W on drive 1 still writes drive 0's sector.
    FakeFailTransfer(2, 0x80);
    // D waits for no key, so the script is C, space, D, C, space, W. Transfer 1 reads drive 0,
    // transfer 2 is the failing read of drive 1, and W then writes to drive 1. Had the failed read
    // cleared CopyMade, W would have been refused.
    EXPECT_EQ(Run("C DC W"), FakeEndOfInputExitCode);
    EXPECT_TRUE(CopyMade);
    EXPECT_EQ(AfterLastEcho(), ResultBlock({CopyWrittenBack}));
    EXPECT_EQ(FakeFirstSector(0x81), SampleSector(3));
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
}

TEST_F(AdvancedSectorFlow, ASecondCopyReplacesTheFirst) {
    // The second D goes back to drive 0, so the copy taken from drive 1 lands there. Had the first
    // copy survived, drive 0 would still hold SampleSector(3).
    EXPECT_EQ(Run("C DC DW "), FakeEndOfInputExitCode);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(11));
    EXPECT_EQ(CountRows(CopyDone), 2);
    EXPECT_TRUE(CopyMade);
}

// ---- W: the write-back ------------------------------------------------------------------------------

TEST_F(AdvancedSectorFlow, WriteBackWithoutACopyIsRefusedAndTouchesNoSector) {
    EXPECT_EQ(Run("w"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), ResultBlock({CopyFirst}));
    EXPECT_EQ(LineColour(CopyFirst), 12);
    EXPECT_EQ(CurrentColour(), 7);
    EXPECT_TRUE(FakeTransfers().empty());
}

TEST_F(AdvancedSectorFlow, WriteBackWritesReadsBackAndVerifies) {
    // The copy is taken, the sector is overwritten by a fill, and W puts the copy back.
    EXPECT_EQ(Run("C Z W"), FakeEndOfInputExitCode);
    EXPECT_EQ(AfterLastEcho(), ResultBlock({CopyWrittenBack}));
    EXPECT_EQ(LineColour(CopyWrittenBack), 2);
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
    // C reads once, Z writes and reads back, and W does the same, which puts W's write at index 3.
    // These indexes start at 0, while FakeFailTransfer and FakeCorruptRead number the transfers
    // from 1.
    ASSERT_EQ(FakeTransfers().size(), 5u);
    EXPECT_EQ(FakeTransfers()[3].AH, 0x03);
    EXPECT_EQ(FakeTransfers()[3].Data, SampleSector(3));
    EXPECT_EQ(FakeTransfers()[4].AH, 0x02);
}

TEST_F(AdvancedSectorFlow, CopyOfDriveZeroGoesToDriveOneAfterD) {
    EXPECT_EQ(Run("C DW "), FakeEndOfInputExitCode);
    EXPECT_EQ(FakeFirstSector(0x81), SampleSector(3));
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
    ASSERT_EQ(FakeTransfers().size(), 3u);
    // C reads drive 0; W's write and its read-back both go to drive 1. Each must address cylinder
    // 0, head 0, sector 1 and move one sector.
    const uint8_t Drives[] = {0x80, 0x81, 0x81};
    for (int Index = 0; Index < 3; Index++) {
        EXPECT_EQ(FakeTransfers()[Index].DL, Drives[Index]);
        EXPECT_EQ(FakeTransfers()[Index].CH, 0);
        EXPECT_EQ(FakeTransfers()[Index].CL, 1);
        EXPECT_EQ(FakeTransfers()[Index].DH, 0);
        EXPECT_EQ(FakeTransfers()[Index].AL, 1);
    }
}

TEST_F(AdvancedSectorFlow, WriteBackCountsTheBytesThatCameBackWrong) {
    struct Row {
        int Wrong;
        std::string CountLine;
    };
    // One wrong byte takes "is", two is the smallest plural, and 512 means that no byte matched.
    // The flips below start at offset 511 and go down, so the first row also shows that the
    // comparison reaches the last byte.
    const Row Rows[] = {
        {1, "1 of the 512 bytes is not as expected !!!"},
        {2, "2 of the 512 bytes are not as expected !!!"},
        {512, "512 of the 512 bytes are not as expected !!!"},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Wrong);
        Reset();
        // Transfer 3 is the read-back after C's read and W's write.
        for (int Offset = 0; Offset < Row.Wrong; Offset++) FakeCorruptRead(3, 511 - Offset, 0x01);
        EXPECT_EQ(Run("C W"), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), ResultBlock({VerificationFailed, "", Row.CountLine}));
        EXPECT_EQ(LineColour(VerificationFailed), 12);
        EXPECT_EQ(LineColour(Row.CountLine), 12);
        EXPECT_EQ(LineColour(KeyPromptRow), 7);
        EXPECT_EQ(CurrentColour(), 7);
        // A failed verification leaves the copy in memory valid, so W stays possible without
        // another C.
        EXPECT_TRUE(CopyMade);
    }
}

TEST_F(AdvancedSectorFlow, WriteBackStopsAtAFailedTransferWithOnlyTheBiosReport) {
    struct Row {
        const char* Name;
        int Failing;
        size_t Transfers;
    };
    // C's read is transfer 1, so 2 hits W's write and 3 its read-back. The equal numbers mean that
    // nothing follows the failure: no read-back after a failed write and no second try.
    const Row Rows[] = {{"write", 2, 2}, {"read-back", 3, 3}};
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Reset();
        FakeFailTransfer(Row.Failing, 0x20);
        EXPECT_EQ(Run("C W"), FakeEndOfInputExitCode);
        EXPECT_EQ(FakeTransfers().size(), Row.Transfers);
        std::vector<std::string> Shown = AfterLastEcho();
        ASSERT_GE(Shown.size(), 3u);
        EXPECT_EQ(Shown[Shown.size() - 3], "Aborting ...");
        EXPECT_EQ(CountRows(VerificationFailed), 0);
        EXPECT_EQ(CountRows(CopyWrittenBack), 0);
    }
}

// ---- The fills --------------------------------------------------------------------------------------

TEST_F(AdvancedSectorFlow, EachFillWritesItsPatternAndVerifiesIt) {
    struct Row {
        std::string Key;
        std::vector<uint8_t> Sector;  // empty: checked below (random)
    };
    const Row Rows[] = {
        {"Z", std::vector<uint8_t>(512, 0x00)}, {"f", std::vector<uint8_t>(512, 0xFF)},
        {"5", std::vector<uint8_t>(512, 0x55)}, {"A", std::vector<uint8_t>(512, 0xAA)},
        {"i", Incrementing()},                  {"R", {}},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Key);
        // A fresh PC for each row, because the transfer count, the events and the transcript below
        // are checked as totals of a single run.
        Reset();
        EXPECT_EQ(Run(Row.Key), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), ResultBlock({FillDone}));
        EXPECT_EQ(LineColour(FillDone), 2);
        EXPECT_EQ(CurrentColour(), 7);
        ASSERT_EQ(FakeTransfers().size(), 2u);
        EXPECT_EQ(FakeTransfers()[0].AH, 0x03);
        EXPECT_EQ(FakeTransfers()[1].AH, 0x02);
        // Held for the write and its read-back, and let go before the verdict waits for its key
        // (where the keys ran out).
        EXPECT_EQ(FakeEvents(), (std::vector<std::string>{"hold 80h", "write 80h", "release 80h"}));
        EXPECT_EQ(FakeHolds(0x80), 0);
        std::vector<uint8_t> OnDisk = FakeFirstSector(0x80);
        if (!Row.Sector.empty()) {
            EXPECT_EQ(OnDisk, Row.Sector);
        } else {
            EXPECT_EQ(OnDisk, std::vector<uint8_t>(ExpectedBuffer.Bytes, ExpectedBuffer.Bytes + 512));
            int FF = 0, Distinct = 0;
            bool Seen[256] = {};
            for (uint8_t Byte : OnDisk) {
                FF += Byte == 0xFF;
                if (!Seen[Byte]) Distinct++;
                Seen[Byte] = true;
            }
            // R must leave out FFh. If all 256 values were equally likely, 512 draws would miss
            // FFh only about 13 times in 100. Draws from 255 values give about 220 different ones
            // on average, so the bound of 100 leaves room for chance and still catches a constant
            // or a short repeating pattern.
            EXPECT_EQ(FF, 0);
            EXPECT_GT(Distinct, 100);
        }
        EXPECT_FALSE(CopyMade);
    }
}

TEST_F(AdvancedSectorFlow, TwoRandomFillsWriteDifferentPatterns) {
    EXPECT_EQ(Run("R R "), FakeEndOfInputExitCode);
    ASSERT_EQ(FakeTransfers().size(), 4u);
    // Indexes 0 and 2 are the two writes, each followed by its read-back. Both fills belong to one
    // run of the program, so the generator must move on between them.
    EXPECT_NE(FakeTransfers()[0].Data, FakeTransfers()[2].Data);
}

TEST_F(AdvancedSectorFlow, AFillLeavesTheCopyAlone) {
    EXPECT_EQ(Run("C I W"), FakeEndOfInputExitCode);
    EXPECT_TRUE(CopyMade);
    EXPECT_EQ(AfterLastEcho(), ResultBlock({CopyWrittenBack}));
    EXPECT_EQ(FakeFirstSector(0x80), SampleSector(3));
}

TEST_F(AdvancedSectorFlow, AFillReportsTheBytesThatCameBackWrong) {
    struct Row {
        std::string Key;
        int Wrong;
        std::string Line;
    };
    const Row Rows[] = {
        {"5", 3, "Reading the bytes back, 3 of the 512 bytes are not 55h !!!"},
        {"Z", 1, "Reading the bytes back, 1 of the 512 bytes are not 00h !!!"},
        {"F", 512, "Reading the bytes back, 512 of the 512 bytes are not FFh !!!"},
        {"A", 2, "Reading the bytes back, 2 of the 512 bytes are not AAh !!!"},
        {"I", 1, "Reading the bytes back, 1 of the 512 bytes are not as expected !!!"},
        {"R", 40, "Reading the bytes back, 40 of the 512 bytes are not as expected !!!"},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Key);
        Reset();
        for (int Offset = 0; Offset < Row.Wrong; Offset++) FakeCorruptRead(2, Offset, 0x80);
        EXPECT_EQ(Run(Row.Key), FakeEndOfInputExitCode);
        EXPECT_EQ(AfterLastEcho(), ResultBlock({Row.Line}));
        EXPECT_EQ(LineColour(Row.Line), 12);
        EXPECT_EQ(CurrentColour(), 7);
    }
}

TEST_F(AdvancedSectorFlow, AFillStopsAtAFailedTransferWithOnlyTheBiosReport) {
    struct Row {
        std::string Key;
        int Failing;
        size_t Transfers;
    };
    const Row Rows[] = {{"Z", 1, 1}, {"Z", 2, 2}, {"I", 1, 1}, {"R", 2, 2}};
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Key + " failing at " + std::to_string(Row.Failing));
        Reset();
        FakeFailTransfer(Row.Failing, 0x03);
        EXPECT_EQ(Run(Row.Key), FakeEndOfInputExitCode);
        EXPECT_EQ(FakeTransfers().size(), Row.Transfers);
        std::vector<std::string> Shown = AfterLastEcho();
        ASSERT_GE(Shown.size(), 3u);
        EXPECT_EQ(Shown[Shown.size() - 3], "Aborting ...");
        EXPECT_EQ(CountRows(FillDone), 0);
        // With a start position of 0, rfind can match only at the beginning of the line. A sector
        // that was never read back must get no count of wrong bytes.
        for (const std::string& Line : Shown) EXPECT_EQ(Line.rfind("Reading the bytes back", 0), std::string::npos);
    }
}

TEST_F(AdvancedSectorFlow, TheMenuComesBackAfterEachOperationAndEscEnds) {
    // Each result must take exactly one space. One that took none would pass its space to the
    // menu, which rings the bell; one that took two would swallow the next command or the Esc.
    EXPECT_EQ(Run("C W Z 5 " + Esc), 0);
    EXPECT_EQ(FakeKeysLeft(), 0u);
    EXPECT_EQ(FakeFirstSector(0x80), std::vector<uint8_t>(512, 0x55));
    EXPECT_EQ(BellCount(), 0);
}

}  // namespace
