// The BIOS primitives, the first-sector operations and the status report, over the fake drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/output.h"
#include "console/report.h"
#include "fake_platform.h"
#include "pc/console.h"
#include "screens.h"
#include "sector/buffers.h"
#include "sector/status.h"
#include "sector/transfer.h"

namespace {

using namespace screens;

// The length decides where the string ends, so the result does not depend on a terminating zero.
std::string Str(const Text& Value) { return std::string(Value.Chars, Value.Length); }

// Copies the whole sector out, so the result can be compared as one value and a later transfer
// into the buffer does not change it.
std::vector<uint8_t> Bytes(const SectorBuffer& Buffer) { return std::vector<uint8_t>(Buffer.Bytes, Buffer.Bytes + SectorSize); }

// The parentheses matter: with braces the 10 would be taken as a character, giving a string of two
// characters instead of ten question marks.
const std::string Unknown(10, '?');

std::vector<uint8_t> Filled(uint8_t Value) { return std::vector<uint8_t>(SectorSize, Value); }

// A first sector that no fill or pre-fill of the program could produce by accident.
std::vector<uint8_t> SampleSector(uint8_t Seed) {
    std::vector<uint8_t> Sector(SectorSize);
    // The cast keeps the low byte: with Seed 3 the bytes run 3, 10, 17 and so on, and index 37
    // gives 262, stored as 6. As 7 is odd, 256 neighbouring bytes of this pattern are all
    // different, so data shifted within the sector shows.
    for (int Index = 0; Index < SectorSize; Index++) Sector[Index] = static_cast<uint8_t>(Index * 7 + Seed);
    // The boot signature, the same for every seed; sectors of different seeds differ only before
    // it.
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
    return Sector;
}

// The transcript with the rows that only the prompt of a key wait ever held removed, so that the
// lines read as the block printed them.
std::vector<std::string> ShownRows() {
    // Only empty rows at the end go; those between printed lines stay and must appear in an
    // expected list. A list that ends in an empty line has to drop it before the comparison.
    std::vector<std::string> Rows = Transcript();
    while (!Rows.empty() && Rows.back().empty()) Rows.pop_back();
    return Rows;
}

class Transfers : public ::testing::Test {
protected:
    // Tests that loop over cases also call this by hand before each case, so it must restore
    // everything a case can change: the fake PC, the program's globals, the three buffers and both
    // drives.
    void SetUp() override {
        FakeReset();
        // These tests call the operations directly instead of through RunKeldron, so the program's
        // globals are set here; otherwise they would carry over from an earlier test in the same
        // process.
        FileSwitch = false;
        ReportEcho = false;
        RecordBufferAddresses();
        TargetDrive = 0x80;
        BiosStatus = 0;
        std::memset(&WorkBuffer, 0, sizeof WorkBuffer);
        std::memset(&BackupBuffer, 0, sizeof BackupBuffer);
        std::memset(&CopyBuffer, 0, sizeof CopyBuffer);
        // Different seeds for the two drives, so a transfer that goes to the wrong one changes or
        // delivers recognisably different bytes.
        FakeSetFirstSector(0x80, SampleSector(3));
        FakeSetFirstSector(0x81, SampleSector(11));
    }
};

// ---- The primitives: the request they build ------------------------------------------------------

TEST_F(Transfers, PrimitivesBuildTheRequestFromTheirArguments) {
    struct Row {
        bool Write;
        uint8_t Drive, Head;
        uint16_t Cylinder, Sector;
        uint8_t AH, CH, CL;
    };
    // CH takes the low eight bits of the cylinder; CL takes cylinder bits 8 and 9 as its bits 6
    // and 7, above six bits of sector. Cylinder 2ABh, sector 07h: CH is ABh, the upper bits 10b
    // become 80h, and with the sector CL is 87h.
    const Row Rows[] = {
        {false, 0x80, 0, 0x3FF, 0x3F, 0x02, 0xFF, 0xFF},  // every bit of both fields in use
        {true, 0x81, 0, 0x100, 1, 0x03, 0x00, 0x41},      // cylinder bit 8 goes to CL bit 6
        {false, 0x80, 5, 0x2AB, 0x07, 0x02, 0xAB, 0x87},  // cylinder bit 9 goes to CL bit 7
        {true, 0x80, 0, 0x4FF, 0x41, 0x03, 0xFF, 0x01},   // cylinder bit 10 and sector bit 6 dropped
        {false, 0x81, 0, 0, 1, 0x02, 0x00, 0x01},         // the first sector
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(::testing::Message() << "cylinder " << std::hex << Row.Cylinder << " sector " << Row.Sector);
        // There is no reset between rows, so the list of transfers keeps growing; each row checks
        // that exactly one was added and then looks at the last.
        size_t Before = FakeTransfers().size();
        if (Row.Write)
            BiosWriteSector(Row.Drive, Row.Head, Row.Cylinder, Row.Sector, WorkAddress);
        else
            BiosReadSector(Row.Drive, Row.Head, Row.Cylinder, Row.Sector, WorkAddress);
        ASSERT_EQ(FakeTransfers().size(), Before + 1);
        const FakeTransfer& Request = FakeTransfers().back();
        EXPECT_EQ(Request.AH, Row.AH);
        EXPECT_EQ(Request.AL, 1);
        EXPECT_EQ(Request.CH, Row.CH);
        EXPECT_EQ(Request.CL, Row.CL);
        EXPECT_EQ(Request.DH, Row.Head);
        EXPECT_EQ(Request.DL, Row.Drive);
    }
}

TEST_F(Transfers, PrimitivesReturnTheStatusAndReportNothing) {
    // 77h is neither of the two statuses returned below, so a primitive that stored its result
    // here would be noticed.
    BiosStatus = 0x77;
    FakeFailTransfer(1, 0x42);
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, WorkAddress), 0x42);
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, WorkAddress), 0x00);
    EXPECT_EQ(BiosStatus, 0x77);
    EXPECT_TRUE(ShownRows().empty());
}

// ---- The seven first-sector operations --------------------------------------------------------

struct Operation {
    const char* Name;
    uint8_t (*Run)();
    SectorBuffer* Buffer;
    bool Write;
};

// Gives the one operation that takes an argument the signature of the table. The tests also
// compare Run with this function to recognise the operation that overwrites its buffer before
// writing.
uint8_t FillAndWrite55() { return FillAndWriteWork(0x55); }

const Operation Operations[] = {
    {"FillAndWriteWork(55h)", FillAndWrite55, &WorkBuffer, true},
    {"WriteWork", WriteWork, &WorkBuffer, true},
    {"ReadIntoWork", ReadIntoWork, &WorkBuffer, false},
    {"ReadIntoBackup", ReadIntoBackup, &BackupBuffer, false},
    {"ReadIntoCopy", ReadIntoCopy, &CopyBuffer, false},
    {"WriteBackup", WriteBackup, &BackupBuffer, true},
    {"WriteCopy", WriteCopy, &CopyBuffer, true},
};

TEST_F(Transfers, EachOperationMovesItsOwnBufferToOrFromTheFirstSectorOfTheTargetDrive) {
    for (uint8_t Drive : {0x80, 0x81}) {
        for (const Operation& Op : Operations) {
            // The cast to int prints the drive as a number; a uint8_t would be streamed as a
            // character.
            SCOPED_TRACE(::testing::Message() << Op.Name << " on drive " << std::hex << int(Drive));
            // Empties the list of transfers for each operation, which the count of one and the
            // index 0 below rely on.
            SetUp();
            TargetDrive = Drive;
            // Every buffer holds something different, so a transfer through the wrong one shows.
            FillBuffer(WorkBuffer, 0x11);
            FillBuffer(BackupBuffer, 0x22);
            FillBuffer(CopyBuffer, 0x33);
            std::vector<uint8_t> Other = FakeFirstSector(Drive == 0x80 ? 0x81 : 0x80);
            std::vector<uint8_t> Before = FakeFirstSector(Drive);

            EXPECT_EQ(Op.Run(), 0);
            EXPECT_EQ(BiosStatus, 0);
            ASSERT_EQ(FakeTransfers().size(), 1u);
            const FakeTransfer& Request = FakeTransfers()[0];
            EXPECT_EQ(Request.AH, Op.Write ? 0x03 : 0x02);
            EXPECT_EQ(Request.AL, 1);
            EXPECT_EQ(Request.CH, 0);
            EXPECT_EQ(Request.CL, 1);
            EXPECT_EQ(Request.DH, 0);
            EXPECT_EQ(Request.DL, Drive);
            if (Op.Write) {
                // The fill must have replaced the 11h put into the work buffer above; the other
                // writes must leave on the drive what their buffer holds.
                std::vector<uint8_t> Expected = Op.Run == FillAndWrite55 ? Filled(0x55) : Bytes(*Op.Buffer);
                EXPECT_EQ(Bytes(*Op.Buffer), Expected);
                EXPECT_EQ(FakeFirstSector(Drive), Expected);
            } else {
                EXPECT_EQ(Bytes(*Op.Buffer), Before);
                EXPECT_EQ(FakeFirstSector(Drive), Before);
            }
            EXPECT_EQ(FakeFirstSector(Drive == 0x80 ? 0x81 : 0x80), Other);
            EXPECT_TRUE(ShownRows().empty());
        }
    }
}

TEST_F(Transfers, EveryReadPreFillsItsBufferWith99h) {
    for (const Operation& Op : Operations) {
        if (Op.Write) continue;
        SCOPED_TRACE(Op.Name);
        SetUp();
        FillBuffer(*Op.Buffer, 0x00);
        FakeSilentTransfer(1);
        // The kept sector of a test must have come from the drive: nothing but the pre-fill is
        // reported as a failed read there (its report takes a key).
        bool Kept = Op.Run == ReadIntoBackup;
        FakeKeys("k");
        EXPECT_EQ(Op.Run(), Kept ? 0x20 : 0);
        EXPECT_EQ(BiosStatus, Kept ? 0x20 : 0);
        EXPECT_EQ(Bytes(*Op.Buffer), Filled(0x99));
    }
}

TEST_F(Transfers, AFailedTransferIsStoredReportedAndLeavesTheDriveAlone) {
    for (const Operation& Op : Operations) {
        // 11h stands for a read that was corrected, yet it is returned, stored and reported just
        // as the time-out is.
        for (uint8_t Status : {0x11, 0x80}) {
            SCOPED_TRACE(::testing::Message() << Op.Name << " status " << std::hex << int(Status));
            SetUp();
            // 5Ah differs from both 55h and 99h, so the buffer's contents afterwards tell a fill,
            // a pre-fill and an untouched buffer apart.
            FillBuffer(*Op.Buffer, 0x5A);
            FakeFailTransfer(1, Status);
            // The error report waits for a key, so each failing operation needs one ready.
            FakeKeys("k");
            std::vector<uint8_t> Before = FakeFirstSector(0x80);

            EXPECT_EQ(Op.Run(), Status);
            EXPECT_EQ(BiosStatus, Status);
            EXPECT_EQ(FakeFirstSector(0x80), Before);
            // A failed read leaves the pre-fill; a failed write leaves the buffer as it was written from.
            std::vector<uint8_t> Left = Op.Write ? (Op.Run == FillAndWrite55 ? Filled(0x55) : Filled(0x5A)) : Filled(0x99);
            EXPECT_EQ(Bytes(*Op.Buffer), Left);
            // The report was shown and its key wait took the key.
            std::vector<std::string> Shown = ShownRows();
            std::string Code = Status == 0x11 ? BiosCodeLine(0x11, "Read error , corrected by ECC")
                                              : BiosCodeLine(0x80, "Time out error");
            EXPECT_NE(std::find(Shown.begin(), Shown.end(), Code), Shown.end());
            EXPECT_EQ(FakeKeysLeft(), 0u);
        }
    }
}

// ---- The status report --------------------------------------------------------------------------

TEST(BiosStatusTextTable, EveryStatusHasItsText) {
    // Besides the known codes the rows take gaps between them, such as 07h and 0Ah, and values
    // above the last one, such as FFh; these give the ten question marks.
    const struct {
        uint8_t Status;
        std::string Words;
    } Rows[] = {
        {0x00, "NONE"},
        {0x01, "Invalid function number"},
        {0x02, "Address marking not found"},
        {0x03, "Write attempt on protected disk"},
        {0x04, "Sector not found"},
        {0x05, "Reset failed"},
        {0x06, "Diskette changed"},
        {0x07, Unknown},
        {0x08, "DMA overrun"},
        {0x09, "DMA crossed 64k boundary"},
        {0x0A, Unknown},
        {0x0C, "Media type not available"},
        {0x10, "Uncorrectable read error"},
        {0x11, "Read error , corrected by ECC"},
        {0x12, Unknown},
        {0x20, "Disk controller error"},
        {0x40, "Seek failed"},
        {0x80, "Time out error"},
        {0xAA, Unknown},
        {0xFF, Unknown},
    };
    for (const auto& Row : Rows) EXPECT_EQ(Str(BiosStatusText(Row.Status)), Row.Words) << std::hex << int(Row.Status);
}

// Reuses the fixture's set-up under a suite name of its own.
class StatusReport : public Transfers {};

TEST_F(StatusReport, ShowsSevenLinesInTheirColoursThenWaitsForAKey) {
    const struct {
        uint8_t Status;
        std::string CodeLine;
    } Rows[] = {
        {0x04, "BIOS error code = 04       ('Sector not found')"},
        {0x07, "BIOS error code = 07       ('" + Unknown + "')"},
        {0xAA, "BIOS error code = AA       ('" + Unknown + "')"},
        {0x11, "BIOS error code = 11       ('Read error , corrected by ECC')"},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.CodeLine);
        SetUp();
        // Leaves the cursor at the start of row 2. The report begins by ending the current line,
        // so that row stays empty, which is the empty string after "before" in the expected list.
        ConsoleWriteLn(Text("before"));
        FakeKeys("xy");
        ShowBiosError(Row.Status);
        // The report's last line (row 7) is empty and the prompt's row is blanked once the key has
        // come: the cursor waits at the start of row 9.
        Lines Expected = Join({{"before", ""}, BiosReport(Row.CodeLine)});
        // ShownRows cuts empty rows off the end, so the expected list must lose its own.
        Expected.pop_back();
        EXPECT_EQ(ShownRows(), Expected);
        EXPECT_EQ(CursorRow(), 9);
        EXPECT_EQ(CursorColumn(), 1);
        EXPECT_EQ(FakeKeysLeft(), 1u);  // one key taken, the next left alone
        EXPECT_EQ(ScreenColour(4, 1), LightRed);
        EXPECT_EQ(ScreenColour(5, 1), LightRed);
        EXPECT_EQ(ScreenColour(7, 1), LightGray);
        // The red must not outlast the report, or the caller's next text would be red too.
        EXPECT_EQ(CurrentColour(), LightGray);
    }
}

TEST_F(StatusReport, FirstLineEndsALineLeftOpenByTheCaller) {
    // Without a line end the cursor stays behind this text, so the report's first line break only
    // finishes the row and no empty row comes between, unlike in the test above.
    ConsoleWrite(Text(PatternTests[0].Step2.c_str()));
    FakeKeys(" ");
    ShowBiosError(0x10);
    Lines Expected = Join({{"Step 2: Reading back first sector .................."},
                           BiosReport(BiosCodeLine(0x10, "Uncorrectable read error"))});
    Expected.pop_back();  // the report's last line is empty
    EXPECT_EQ(ShownRows(), Expected);
}

}  // namespace
