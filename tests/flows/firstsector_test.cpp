// The first-sector test through the whole program: main-menu T on the fake PC, its screens, its
// report file, and what the simulated drive holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "console/output.h"
#include "fake_platform.h"
#include "firstsector/sequence.h"
#include "screens.h"
#include "sector/testdata.h"

namespace {

using namespace screens;

const std::string MenuPromptWithT = PromptRow(MainMenuPrompt, "T");
const uint8_t Drive0 = 0x80;

// What the drive holds before the run: nothing that a fill or the 99h pre-fill could give.
std::vector<uint8_t> OriginalSector() {
    std::vector<uint8_t> Sector(512);
    for (int Index = 0; Index < 512; Index++) Sector[Index] = static_cast<uint8_t>(Index * 7 + 3);
    std::fill(Sector.begin() + 100, Sector.begin() + 104, 0x99);  // a read that moved nothing differs less
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
    return Sector;
}

void StartWithOriginalSector() {
    FakeReset();
    FakeSetFirstSector(Drive0, OriginalSector());
}

std::string TrimRight(std::string Line) {
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    return Line;
}

void DropTrailingEmpty(std::vector<std::string>& Lines) {
    while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
}

// The rows of the screen from the first T at the main menu to the menu's next drawing (or the
// end), with the trailing empty rows dropped.
std::vector<std::string> RunRows() {
    std::vector<std::string> Rows = Transcript();
    auto Start = std::find(Rows.begin(), Rows.end(), MenuPromptWithT);
    if (Start == Rows.end()) return {};
    auto End = std::find_if(Start, Rows.end(), [](const std::string& Row) { return Row.rfind(TargetLine(""), 0) == 0; });
    std::vector<std::string> Block(Start + 1, End);
    DropTrailingEmpty(Block);
    return Block;
}

std::string ReportText() {
    std::vector<uint8_t> Bytes = FakeFileBytes("KELDRON.TXT");
    return std::string(Bytes.begin(), Bytes.end());
}

// The fake's clock stands at 07/03/2024 09:05:03 when the program starts.
const std::string ReportHeader = AsReportFile(ReportFileHeader("07/03/2024 09:05:03"));

// The report's body as lines, each with its trailing blanks dropped (a step left open by a failure
// ends in a blank in the file, where the screen row shows none), trailing empty lines dropped.
std::vector<std::string> ReportBodyLines() {
    std::string Text = ReportText();
    if (Text.compare(0, ReportHeader.size(), ReportHeader) != 0) return {"<header differs>"};
    std::vector<std::string> Lines;
    size_t At = ReportHeader.size();
    while (At < Text.size()) {
        size_t End = Text.find("\r\n", At);
        if (End == std::string::npos) {
            Lines.push_back("<unterminated> " + Text.substr(At));
            break;
        }
        Lines.push_back(TrimRight(Text.substr(At, End - At)));
        At = End + 2;
    }
    DropTrailingEmpty(Lines);
    return Lines;
}

// ---- The expected lines of a run ------------------------------------------------------------------

// How transfer Failing of the run (1 the TEST #1 read, 2 to 13 the writes and read-backs, 14 the
// write-back, 15 its read-back; 0 none) went wrong: a BIOS status (CodeLine) or bytes that read back
// wrong (Bad).
struct Failure {
    int Failing = 0;
    std::string CodeLine;
    int Bad = 0;
};

const int RunTransfers = 15;  // of a full pass: TEST #1's read, 12 of TESTs #2 to #7, the write-back and its check
const std::string KeptLocation = "/state/keldron/80h.kept";

// What the screen adds (not the report) when the write-back did not come back whole.
std::vector<std::string> TestDataLeft() {
    return {"", "The first sector of Hard drive 0 (BIOS drive 80h) still holds test data.",
            "Its kept copy is in " + KeptLocation, ""};
}

// The lines of a run as the screen shows them (Screen) or as the report file has them.
std::vector<std::string> ExpectedRun(const Failure& How, bool Screen = true) {
    std::vector<std::string> Lines = FirstReadAttempt;
    auto Add = [&Lines](const std::vector<std::string>& More) { Lines.insert(Lines.end(), More.begin(), More.end()); };
    if (How.Failing == 1) {
        Lines.push_back("");
        Add(BiosReport(How.CodeLine));
        return Lines;
    }
    Add({FirstReadDone, ""});
    bool Failed = false;
    for (int Test = 0; Test < 6 && !Failed; Test++) {
        const PatternTest& T = PatternTests[Test];
        int Write = 2 + 2 * Test, Read = Write + 1;
        Add(TestHeading(T));
        if (How.Failing == Write && !How.CodeLine.empty()) {
            Lines.push_back(TrimRight(T.Step1));
            Add(BiosReport(How.CodeLine));
            // A refused first write changed nothing: its report is the only one.
            if (Write == 2) return Lines;
            Failed = true;
        } else if (How.Failing == Read && !How.CodeLine.empty()) {
            Add({T.Step1 + "Done", TrimRight(T.Step2)});
            Add(BiosReport(How.CodeLine));
            Failed = true;
        } else if (How.Failing == Write || How.Failing == Read) {
            Add({T.Step1 + "Done", T.Step2 + "Done", T.Step3 + "NO"});
            Add(MismatchReport(How.Bad, T.Expected));
            Failed = true;
        } else {
            Add({T.Step1 + "Done", T.Step2 + "Done", T.Step3 + "Yes", ""});
        }
    }
    Add(RestoreHeading);
    if ((How.Failing == 14 || How.Failing == 15) && !How.CodeLine.empty()) {
        Lines.push_back(TrimRight(WriteBack));
        Add(BiosReport(How.CodeLine));
    } else if (How.Failing == 15) {
        Add({WriteBack + "NO", "",
             std::to_string(How.Bad) + " of the 512 bytes read back are not as kept !!!", "", "Aborting ...", ""});
    } else {
        Add({WriteBack + "Done", ""});
        return Lines;
    }
    if (Screen) Add(TestDataLeft());
    return Lines;
}

std::vector<std::string> Trimmed(std::vector<std::string> Lines) {
    DropTrailingEmpty(Lines);
    return Lines;
}

int CountRows(const std::vector<std::string>& Rows, const std::string& Row) {
    return static_cast<int>(std::count(Rows.begin(), Rows.end(), Row));
}

// The lowest row on the current screen that equals Line, or 0 (TEST #6 and #7 share their Step 2
// and Step 3 texts, and the later one is the one wanted).
int ScreenRowOf(const std::string& Line) {
    for (int Row = 25; Row >= 1; Row--)
        if (ScreenRow(Row) == Line) return Row;
    return 0;
}

// ---- A full pass -------------------------------------------------------------------------------

TEST(FirstSectorTest, AFullPassScreenForScreenWithItsReport) {
    StartWithOriginalSector();
    // The /FILE announcement, Y, T, the eight pauses, then Q.
    FakeKeys(" YT" + std::string(8, ' ') + "Q");
    EXPECT_EQ(RunKeldron("/FILE"), 0);

    const std::vector<std::string> Pass = ExpectedRun(Failure());
    EXPECT_EQ(RunRows(), Trimmed(Pass));
    EXPECT_EQ(ReportText(), ReportHeader + AsReportFile(Pass));
    EXPECT_EQ(FakeKeysLeft(), 0u);
    EXPECT_EQ(PauseCount(), 0);
    EXPECT_TRUE(LastResult);
    EXPECT_FALSE(ReportEcho);

    // One read, the twelve writes and read-backs, the write-back and its read-back: all of the
    // first sector of 80h.
    const std::vector<FakeTransfer>& Done = FakeTransfers();
    ASSERT_EQ(Done.size(), static_cast<size_t>(RunTransfers));
    for (size_t Index = 0; Index < Done.size(); Index++) {
        bool Write = Index % 2 == 1;
        EXPECT_EQ(Done[Index].AH, Write ? 0x03 : 0x02) << Index;
        EXPECT_EQ(Done[Index].DL, Drive0) << Index;
        EXPECT_EQ(Done[Index].CL, 1) << Index;
        EXPECT_EQ(Done[Index].Status, 0) << Index;
        if (Write && Index < 13) {
            EXPECT_EQ(Done[Index + 1].Data, Done[Index].Data) << "read-back of " << Index;
        }
    }
    const uint8_t Constants[] = {0x00, 0xFF, 0x55, 0xAA};
    for (int Test = 0; Test < 4; Test++) EXPECT_EQ(Done[1 + 2 * Test].Data, std::vector<uint8_t>(512, Constants[Test]));
    for (int Index = 0; Index < 512; Index++) ASSERT_EQ(Done[9].Data[Index], Index % 256);
    EXPECT_EQ(std::count(Done[11].Data.begin(), Done[11].Data.end(), 0xFF), 0);
    EXPECT_GT(std::set<uint8_t>(Done[11].Data.begin(), Done[11].Data.end()).size(), 100u);
    EXPECT_EQ(Done[13].Data, OriginalSector());
    EXPECT_EQ(Done[14].Data, OriginalSector());
    EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    // The kept sector was on disk before the first pattern reached the drive, and gone once it was
    // back; the drive was held once, from before TEST #1 read it to the end.
    const std::vector<std::string> Order = {"hold 80h", "store 80h", "write 80h"};
    ASSERT_GE(FakeEvents().size(), Order.size() + 2);
    EXPECT_EQ(std::vector<std::string>(FakeEvents().begin(), FakeEvents().begin() + 3), Order);
    EXPECT_EQ(std::vector<std::string>(FakeEvents().end() - 2, FakeEvents().end()),
              (std::vector<std::string>{"remove 80h", "release 80h"}));
    EXPECT_EQ(std::count(FakeEvents().begin(), FakeEvents().end(), "hold 80h"), 1);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

TEST(FirstSectorTest, EveryPieceOfARunHasItsColour) {
    // Keys for Y, T and this many pauses: the next wait ends the program with the block of the
    // latest test still on the screen. A corrupt read-back gives a mismatch report instead.
    const struct {
        int Pauses;
        int CorruptRead;
        std::string Line;
        int Column;
        uint8_t Colour;
    } Rows[] = {
        {0, 0, "TEST #1 - Test read of first sector", 1, 7},
        {0, 0, "Giving it a try ...", 1, 7},
        {0, 0, FirstReadDone, 1, 2},
        {1, 0, PatternTests[0].Heading, 1, 7},
        {1, 0, PatternTests[0].Step1 + "Done", 1, 7},
        {1, 0, PatternTests[0].Step1 + "Done", 54, 7},
        {1, 0, PatternTests[0].Step2 + "Done", 54, 7},
        {1, 0, PatternTests[0].Step3 + "Yes", 1, 7},
        {1, 0, PatternTests[0].Step3 + "Yes", 54, 2},
        {6, 0, PatternTests[4].Step1 + "Done", 56, 7},
        {6, 0, PatternTests[5].Step1 + "Done", 56, 7},
        {6, 0, PatternTests[5].Step2 + "Done", 56, 7},
        {6, 0, PatternTests[5].Step3 + "Yes", 1, 7},
        {6, 0, PatternTests[5].Step3 + "Yes", 56, 2},
        {7, 0, "Restoring first sector to what it was originally.", 1, 7},
        {7, 0, WriteBack + "Done", 1, 7},
        {7, 0, WriteBack + "Done", 33, 2},
        {1, 3, PatternTests[0].Step2 + "Done", 54, 7},
        {1, 3, PatternTests[0].Step3 + "NO", 1, 7},
        {1, 3, PatternTests[0].Step3 + "NO", 54, 12},
        {1, 3, "1 of the 512 bytes are not 00h !!!", 1, 12},
        {1, 3, "Aborting ...", 1, 7},
        {4, 9, PatternTests[3].Step3 + "NO", 54, 12},  // the read-back of TEST #5
        {4, 9, "1 of the 512 bytes are not AAh !!!", 1, 12},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(::testing::Message() << Row.Pauses << " pauses, corrupt read " << Row.CorruptRead << ": "
                                          << Row.Line << " column " << Row.Column);
        StartWithOriginalSector();
        if (Row.CorruptRead) FakeCorruptRead(Row.CorruptRead, 100, 0x01);
        FakeKeys("YT" + std::string(Row.Pauses, ' '));
        EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
        int At = ScreenRowOf(Row.Line);
        ASSERT_NE(At, 0);
        EXPECT_EQ(ScreenColour(At, Row.Column), Row.Colour);
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    }
}

// ---- Whole sessions, as the screen shows them ------------------------------------------------------

// The whole session of one T: the start-up screens and the menu, the run as the screen shows it
// (Tail), and the menu drawn again for Q.
struct TranscriptCase {
    const char* Name;
    int CorruptRead;   // the transfer whose read-back comes back with one byte wrong; 0 for none
    std::string Keys;  // after Y and T, up to Q
    std::vector<std::string> Tail;
};

std::vector<std::string> Session(const std::vector<std::string>& Tail) {
    const std::string Wired = "/images/hd0.img (1.0 MiB, image file)";
    return Join({Banner(Wired), Warning, {PromptRow(QuestionPrompt, "Y"), ""}, MainMenu(HardDrive0, "off", Wired),
                 {PromptRow(MainMenuPrompt, "T")}, Tail, MainMenu(HardDrive0, "off", Wired),
                 {PromptRow(MainMenuPrompt, "Q")}});
}

TEST(FirstSectorTranscript, AFullPassAndAReadBackMismatchInTest4) {
    const std::vector<std::string> FirstTests = {
        "",
        "---------------------------------------------------------------",
        "TEST #1 - Test read of first sector",
        "---------------------------------------------------------------",
        "Can I even read the first sector ?",
        "Giving it a try ...",
        "YES, first sector successfully read.",
        "",
        "---------------------------------------------------------------",
        "TEST #2 - Read/write using 00",
        "---------------------------------------------------------------",
        "Step 1: Writing 00h to all bytes in first sector ... Done",
        "Step 2: Reading back first sector .................. Done",
        "Step 3: Are all read back bytes 00h ? .............. Yes",
        "",
        "---------------------------------------------------------------",
        "TEST #3 - Read/write using FF",
        "---------------------------------------------------------------",
        "Step 1: Writing FFh to all bytes in first sector ... Done",
        "Step 2: Reading back first sector .................. Done",
        "Step 3: Are all read back bytes FFh ? .............. Yes",
        "",
        "---------------------------------------------------------------",
        "TEST #4 - Read/write using 55",
        "---------------------------------------------------------------",
        "Step 1: Writing 55h to all bytes in first sector ... Done",
        "Step 2: Reading back first sector .................. Done",
    };
    const std::vector<std::string> Restore = {
        "---------------------------------------------------------------",
        "Restoring first sector to what it was originally.",
        "---------------------------------------------------------------",
        "Writing back first sector ..... Done",
        "",
    };
    const TranscriptCase Cases[] = {
        // A key at each of the eight pauses.
        {"a full pass", 0, std::string(8, ' '),
         Join({FirstTests,
               {
                   "Step 3: Are all read back bytes 55h ? .............. Yes",
                   "",
                   "---------------------------------------------------------------",
                   "TEST #5 - Read/write using AA",
                   "---------------------------------------------------------------",
                   "Step 1: Writing AAh to all bytes in first sector ... Done",
                   "Step 2: Reading back first sector .................. Done",
                   "Step 3: Are all read back bytes AAh ? .............. Yes",
                   "",
                   "---------------------------------------------------------------",
                   "TEST #6 - Read/write using incrementing numbers",
                   "---------------------------------------------------------------",
                   "Step 1: Writing incrementing bytes to first sector ... Done",
                   "Step 2: Reading back first sector .................... Done",
                   "Step 3: Are all read back bytes as expected ? ........ Yes",
                   "",
                   "---------------------------------------------------------------",
                   "TEST #7 - Read/write using random numbers",
                   "---------------------------------------------------------------",
                   "Step 1: Writing random bytes to first sector ......... Done",
                   "Step 2: Reading back first sector .................... Done",
                   "Step 3: Are all read back bytes as expected ? ........ Yes",
                   "",
               },
               Restore})},
        // Transfer 7 is the read-back of TEST #4. Keys for the pauses after TESTs #1 to #3, the
        // mismatch report's key wait and the pause after the restore.
        {"a read-back mismatch in TEST #4", 7, std::string(5, ' '),
         Join({FirstTests,
               {
                   "Step 3: Are all read back bytes 55h ? .............. NO",
                   "",
                   "1 of the 512 bytes are not 55h !!!",
                   "",
                   "Aborting ...",
                   "",
               },
               Restore})},
    };
    for (const TranscriptCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        StartWithOriginalSector();
        if (C.CorruptRead != 0) FakeCorruptRead(C.CorruptRead, 100, 0x01);
        FakeKeys("YT" + C.Keys + "Q");
        EXPECT_EQ(RunKeldron(), 0);
        EXPECT_EQ(Transcript(), Session(C.Tail));
        EXPECT_EQ(FakeKeysLeft(), 0u);
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    }
}

// ---- Every transfer of a run, failing every way ---------------------------------------------------

struct StatusKind {
    uint8_t Status;
    const char* CodeLine;
};
const StatusKind Statuses[] = {
    {0x04, "BIOS error code = 04       ('Sector not found')"},
    {0x10, "BIOS error code = 10       ('Uncorrectable read error')"},
    {0x11, "BIOS error code = 11       ('Read error , corrected by ECC')"},
    {0x80, "BIOS error code = 80       ('Time out error')"},
    {0xAA, "BIOS error code = AA       ('??????????" "')"},
};

enum class Kind { Status, CorruptByte, SilentRead, SilentWrite };

int Differing(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    int Count = 0;
    for (size_t Index = 0; Index < A.size() && Index < B.size(); Index++) Count += A[Index] != B[Index];
    return Count;
}

void CheckFailedRun(int Failing, Kind How, const StatusKind* Status) {
    StartWithOriginalSector();
    switch (How) {
        case Kind::Status: FakeFailTransfer(Failing, Status->Status); break;
        case Kind::CorruptByte: FakeCorruptRead(Failing, (Failing * 37) % 512, 0x40); break;
        case Kind::SilentRead:
        case Kind::SilentWrite: FakeSilentTransfer(Failing); break;
    }
    // More keys than any outcome waits for: the rest ring the menu's bell before Q.
    FakeKeys(" YT" + std::string(10, ' ') + "Q");
    ASSERT_EQ(RunKeldron("/FILE"), 0);

    const std::vector<FakeTransfer>& Done = FakeTransfers();
    Failure Expected;
    Expected.Failing = Failing;
    if (How == Kind::Status) {
        Expected.CodeLine = Status->CodeLine;
    } else {
        // The bytes that came back against the bytes that went out.
        ASSERT_GE(Done.size(), static_cast<size_t>(Failing + 1));
        int Write = Failing % 2 == 0 ? Failing : Failing - 1;
        Expected.Bad = Differing(Done[Write - 1].Data, Done[Write].Data);
        if (How == Kind::CorruptByte) {
            EXPECT_EQ(Expected.Bad, 1);
        }
        if (How == Kind::SilentRead) {
            EXPECT_EQ(Done[Write].Data, std::vector<uint8_t>(512, 0x99));
        }
        EXPECT_GT(Expected.Bad, 0);
    }
    EXPECT_EQ(RunRows(), Trimmed(ExpectedRun(Expected)));
    EXPECT_EQ(ReportBodyLines(), Trimmed(ExpectedRun(Expected, false)));
    EXPECT_FALSE(LastResult);
    EXPECT_FALSE(ReportEcho);

    if (Failing == 1) {
        // Nothing was written: the run stopped with the sector untouched, and kept nothing.
        EXPECT_EQ(Done.size(), 1u);
        EXPECT_FALSE(FakeHasRecord(Drive0));
    } else if (Failing == 2 && How == Kind::Status) {
        // The refused first write changed nothing, as the quiet look that follows it shows.
        ASSERT_EQ(Done.size(), 3u);
        EXPECT_EQ(Done[2].AH, 0x02);
    } else if (Failing >= 14) {
        // The write-back did not come back whole: the sector stayed marked, and the way out at Q
        // wrote it once more and read it back.
        ASSERT_EQ(Done.size(), static_cast<size_t>(Failing + 2));
        EXPECT_EQ(Done[Failing].AH, 0x03);
        EXPECT_EQ(Done[Failing].Data, OriginalSector());
        EXPECT_EQ(Done[Failing + 1].AH, 0x02);
        EXPECT_EQ(CountRows(Transcript(), "First sector written back to what it was originally."), 1);
    } else {
        // The kept sector went back right after the failure and was read back; nothing came after
        // it. A silent write is found only by the read-back that follows it, and a failed transfer
        // is followed by a quiet look at what the drive holds.
        size_t Found = How == Kind::SilentWrite ? Failing + 1 : Failing;
        if (How == Kind::Status) Found++;
        ASSERT_EQ(Done.size(), Found + 2);
        EXPECT_EQ(Done[Found].AH, 0x03);
        EXPECT_EQ(Done[Found].Data, OriginalSector());
        EXPECT_EQ(Done.back().AH, 0x02);
    }
    EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(MarkedDrive(), 0);
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

TEST(FirstSectorTest, ABiosFailureOnAnyTransferEndsTheRunWithTheSectorPutBack) {
    for (int Failing = 1; Failing <= RunTransfers; Failing++)
        for (const StatusKind& Status : Statuses) {
            SCOPED_TRACE(::testing::Message() << "transfer " << Failing << " status " << Status.CodeLine);
            CheckFailedRun(Failing, Kind::Status, &Status);
        }
}

TEST(FirstSectorTest, BytesThatReadBackWrongEndTheRunWithTheSectorPutBack) {
    // Every read-back and every write of TESTs #2 to #7. A silent TEST #1 read or write-back would
    // report success; those are the service's word against itself and are not in this table.
    for (int Failing = 2; Failing <= RunTransfers; Failing++) {
        if (Failing == 14) continue;  // a silent write-back is found by its read-back, transfer 15
        bool Read = Failing % 2 == 1;
        const Kind Kinds[] = {Read ? Kind::CorruptByte : Kind::SilentWrite, Kind::SilentRead};
        for (Kind How : Kinds) {
            if (How == Kind::SilentRead && !Read) continue;
            SCOPED_TRACE(::testing::Message() << "transfer " << Failing << " kind " << static_cast<int>(How));
            CheckFailedRun(Failing, How, nullptr);
        }
    }
}

// TEST #1's read is the one that the end of the run writes back: bytes that may not have come from
// the drive (nothing but the pre-fill) never become the kept sector, and no pattern is written.
TEST(FirstSectorTest, ATest1ReadOfNothingButThePreFillFailsWith20hAndWritesNothing) {
    struct Case {
        const char* Name;
        bool ReadMovesNothing;  // else the drive really holds 512 times 99h
    };
    const Case Cases[] = {{"a read that moved nothing", true}, {"a sector of 512 times 99h", false}};
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        FakeReset();
        std::vector<uint8_t> Before = Row.ReadMovesNothing ? OriginalSector() : std::vector<uint8_t>(512, 0x99);
        FakeSetFirstSector(Drive0, Before);
        if (Row.ReadMovesNothing) FakeSilentTransfer(1);
        FakeKeys(" YT" + std::string(10, ' ') + "Q");
        ASSERT_EQ(RunKeldron("/FILE"), 0);

        Failure Expected;
        Expected.Failing = 1;
        Expected.CodeLine = "BIOS error code = 20       ('Disk controller error')";
        EXPECT_EQ(RunRows(), Trimmed(ExpectedRun(Expected)));
        EXPECT_EQ(ReportBodyLines(), Trimmed(ExpectedRun(Expected, false)));
        EXPECT_EQ(FakeTransfers().size(), 1u);
        EXPECT_EQ(FakeFirstSector(Drive0), Before);
        EXPECT_FALSE(FakeHasRecord(Drive0));
        EXPECT_FALSE(LastResult);
        EXPECT_EQ(DriveWithTestData, 0);
    }
}

// ---- Loop mode -------------------------------------------------------------------------------------

TEST(LoopMode, RunsUntilAKeyArrivesAndDiscardsThatKey) {
    // The key arrives after this many transfers; each run makes 15, and asks for keys only after it.
    const struct {
        int KeyAt;
        int Runs;
    } Rows[] = {{1, 1}, {15, 1}, {16, 2}, {30, 2}, {31, 3}};
    for (const auto& Row : Rows) {
        SCOPED_TRACE(::testing::Message() << "key after transfer " << Row.KeyAt);
        StartWithOriginalSector();
        FakeKeys("YLT");
        FakeKeyAfterTransfers(Row.KeyAt, 'x');
        FakeKeyAfterTransfers(Row.KeyAt, 'Q');
        ASSERT_EQ(RunKeldron(), 0);  // the x was taken by the loop, so Q reached the menu
        EXPECT_EQ(FakeKeysLeft(), 0u);
        EXPECT_EQ(FakeTransfers().size(), static_cast<size_t>(RunTransfers * Row.Runs));
        EXPECT_EQ(PauseCount(), 8 * Row.Runs);
        EXPECT_EQ(PausedMilliseconds(), 8 * Row.Runs * 200);
        EXPECT_TRUE(LastResult);
        std::vector<std::string> Rows = Transcript();
        EXPECT_EQ(CountRows(Rows, "TEST #1 - Test read of first sector"), Row.Runs);
        EXPECT_EQ(CountRows(Rows, WriteBack + "Done"), Row.Runs);
        // Start-up's menu, the menu after L and the one after the loop: the runs share one screen.
        EXPECT_EQ(ClearScreenCount(), 3);
        EXPECT_EQ(BellCount(), 0);  // the key that stopped the loop never reached the menu
        for (int Run = 1; Run <= Row.Runs; Run++) EXPECT_EQ(FakeTransfers()[RunTransfers * Run - 2].Data, OriginalSector());
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    }
}

TEST(LoopMode, AFailedRunEndsTheLoopAfterPuttingTheSectorBack) {
    StartWithOriginalSector();
    FakeKeys("YLT");
    FakeFailTransfer(RunTransfers + 5, 0x10);      // the second run's read-back of TEST #3
    FakeKeyAfterTransfers(RunTransfers + 5, ' ');  // taken by the status report's prompt
    FakeKeyAfterTransfers(1000, 'Q');              // never arrives: a third run would have to start first
    EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
    EXPECT_FALSE(LastResult);
    // After the failure: a quiet look at the drive, the write-back and its read-back.
    ASSERT_EQ(FakeTransfers().size(), static_cast<size_t>(RunTransfers + 8));
    EXPECT_EQ(FakeTransfers()[RunTransfers + 6].AH, 0x03);
    EXPECT_EQ(FakeTransfers()[RunTransfers + 6].Data, OriginalSector());
    EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    // Eight pauses of the first run; after TEST #1, TEST #2 and the write-back of the second.
    EXPECT_EQ(PauseCount(), 11);
    EXPECT_EQ(PausedMilliseconds(), 11 * 200);
    EXPECT_EQ(FakeKeysLeft(), 1u);
    std::vector<std::string> Rows = Transcript();
    EXPECT_EQ(CountRows(Rows, "BIOS error code = 10       ('Uncorrectable read error')"), 1);
    EXPECT_EQ(CountRows(Rows, "TEST #4 - Read/write using 55"), 1);
    EXPECT_EQ(CountRows(Rows, WriteBack + "Done"), 2);
    EXPECT_EQ(CountRows(Rows, "  Enter option (D,L,V,T,A, or Q):"), 1);  // the menu drawn again, waiting
}

// What became of the record, and of the drive's hold, in the order the program did it: the
// record events and the writes to drive 80h only.
std::vector<std::string> RecordAndWriteEvents() {
    std::vector<std::string> Kept;
    for (const std::string& Event : FakeEvents())
        if (Event == "store 80h" || Event == "rewrite 80h" || Event == "remove 80h" || Event == "write 80h") Kept.push_back(Event);
    return Kept;
}

// True when the last hold of drive 80h was given back before its last event.
bool LetGoBeforeTheLastEvent() {
    int Holds = 0;
    for (size_t Index = 0; Index < FakeEvents().size(); Index++) {
        const std::string& Event = FakeEvents()[Index];
        if (Event == "hold 80h") Holds++;
        if (Event == "release 80h" && --Holds == 0 && Index + 1 != FakeEvents().size()) return true;
    }
    return false;
}

TEST(LoopMode, TheRecordIsMadeOnceWrittenOverBeforeEachLaterPassAndRemovedAtTheEnd) {
    const struct {
        int KeyAt;
        int Runs;
    } Rows[] = {{1, 1}, {16, 2}, {31, 3}};
    for (const auto& Row : Rows) {
        SCOPED_TRACE(::testing::Message() << Row.Runs << " runs");
        StartWithOriginalSector();
        FakeKeys("YLT");
        FakeKeyAfterTransfers(Row.KeyAt, 'x');
        FakeKeyAfterTransfers(Row.KeyAt, 'Q');
        ASSERT_EQ(RunKeldron(), 0);
        // Each pass writes its six patterns and the write-back; the record is made before the
        // first, and written over before the first pattern of each pass after it.
        std::vector<std::string> Expected = {"store 80h"};
        for (int Run = 1; Run <= Row.Runs; Run++) {
            if (Run > 1) Expected.push_back("rewrite 80h");
            Expected.insert(Expected.end(), 7, "write 80h");
        }
        Expected.push_back("remove 80h");
        EXPECT_EQ(RecordAndWriteEvents(), Expected);
        // The drive stays held from the first pass to the record's removal: no other program can
        // start on it, or take the standing record for that of an unfinished test, in between.
        EXPECT_FALSE(LetGoBeforeTheLastEvent());
        EXPECT_EQ(FakeEvents().back(), "release 80h");
        EXPECT_EQ(FakeHolds(Drive0), 0);
        EXPECT_FALSE(FakeHasRecord(Drive0));
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    }
}

namespace record_of_a_pass {
FakeRecord Seen;
bool Present = false;
void Look() {
    Present = FakeHasRecord(Drive0);
    Seen = FakeRecordOf(Drive0);
}
}  // namespace record_of_a_pass

TEST(LoopMode, TheRecordOfALaterPassHoldsThatPassesRandomBytes) {
    // The second pass: transfer 16 is its TEST #1 read, 27 its TEST #7 write, 28 that read-back
    // (made to differ), 29 its write-back (made to fail), so that its test data stays.
    StartWithOriginalSector();
    FakeKeys("YLT");
    // For the prompts of the mismatch report, the status report and the lines after it; a key
    // there from the start would end the loop after its first pass.
    for (int Prompt = 0; Prompt < 3; Prompt++) FakeKeyAfterTransfers(28, ' ');
    FakeCorruptRead(28, 5, 0x01);
    FakeFailTransfer(29, 0x20);
    record_of_a_pass::Present = false;
    FakeBeforeKey(4, record_of_a_pass::Look);  // the mismatch report's prompt of the second pass
    RunKeldron();
    ASSERT_TRUE(record_of_a_pass::Present);
    const FakeRecord& Record = record_of_a_pass::Seen;
    const std::vector<FakeTransfer>& Done = FakeTransfers();
    ASSERT_GE(Done.size(), 29u);
    EXPECT_EQ(Record.Bytes, OriginalSector());
    EXPECT_TRUE(Record.HasPatterns);
    EXPECT_EQ(Record.Random, Done[26].Data) << "the random bytes of the second pass";
    EXPECT_NE(Record.Random, Done[11].Data) << "not those of the first pass";
    // After the failed write-back the record still stands for the drive's test data, and the way
    // out puts the sector back and removes it.
    EXPECT_EQ(std::count(FakeEvents().begin(), FakeEvents().end(), "store 80h"), 1);
    EXPECT_EQ(std::count(FakeEvents().begin(), FakeEvents().end(), "rewrite 80h"), 1);
    EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    EXPECT_FALSE(FakeHasRecord(Drive0));
}

namespace rewrite_fails {
const std::string Reason = "cannot write /state/keldron/80h.kept: No space left on device";
void FromNowOn() { FakeFailRecordStore(Reason); }
// What stood at the red block's key prompt.
bool RecordThere = false;
std::vector<uint8_t> RecordBytes;
int HeadColour = -1;
const std::string Head = "The first sector could not be kept safe on disk before the test:";
void Look() {
    RecordThere = FakeHasRecord(Drive0);
    RecordBytes = FakeRecordOf(Drive0).Bytes;
    HeadColour = LineColour(Head);
}
// What stood when the menu came back and waited for its Q.
bool RecordAtTheMenu = true;
int HoldsAtTheMenu = -1;
void LookAtTheMenu() {
    RecordAtTheMenu = FakeHasRecord(Drive0);
    HoldsAtTheMenu = FakeHolds(Drive0);
}
}  // namespace rewrite_fails

TEST(LoopMode, ARecordThatCannotBeWrittenOverEndsTheLoopBeforeThatPassWritesAPattern) {
    using namespace rewrite_fails;
    const struct {
        int Pass;      // the pass whose record cannot be written over
        bool KeysEnd;  // the keys run out at the red block's prompt: the program's way out ends it there
        int ExitCode;
    } Rows[] = {
        {2, false, 0},
        {3, false, 0},
        {2, true, FakeEndOfInputExitCode},
        {3, true, FakeEndOfInputExitCode},
    };
    const std::vector<std::string> Block = {
        "Giving it a try ...",
        "",
        Head,
        Reason,
        "Its copy goes to " + KeptLocation,
        "(set XDG_STATE_HOME to choose another directory). No pattern was written.",
        "",
        "Aborting ...",
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(::testing::Message() << "pass " << Row.Pass << (Row.KeysEnd ? ", keys end at the prompt" : ", then Q"));
        StartWithOriginalSector();
        RecordThere = false;
        RecordBytes.clear();
        HeadColour = -1;
        RecordAtTheMenu = true;
        HoldsAtTheMenu = -1;
        // The pass's TEST #1 read; its record is written over right after it.
        const int ReadOfThePass = RunTransfers * (Row.Pass - 1) + 1;
        FakeAfterTransfers(ReadOfThePass, FromNowOn);
        FakeKeys("YLT");
        if (Row.KeysEnd) {
            FakeKeyAfterTransfers(1000, 'Q');  // never arrives
        } else {
            FakeKeyAfterTransfers(ReadOfThePass, ' ');  // the red block's prompt
            // The fake has no clock: the key after the prompt is waiting already when the loop
            // ends, which takes it as the key that would have stopped it.
            FakeKeyAfterTransfers(ReadOfThePass, 'x');
            FakeKeyAfterTransfers(ReadOfThePass, 'Q');
            FakeBeforeKey(4, Look);
            FakeBeforeKey(6, LookAtTheMenu);
        }
        EXPECT_EQ(RunKeldron(), Row.ExitCode);
        if (Row.KeysEnd) Look();  // the screen still shows the block

        // Nothing reached the drive after the pass's read: it holds its own sector.
        const std::vector<FakeTransfer>& Done = FakeTransfers();
        EXPECT_EQ(Done.size(), static_cast<size_t>(ReadOfThePass));
        long WritesOfThePass = std::count_if(Done.begin() + std::min<long>(ReadOfThePass - 1, static_cast<long>(Done.size())), Done.end(),
                                             [](const FakeTransfer& Transfer) { return Transfer.AH == 0x03; });
        EXPECT_EQ(WritesOfThePass, 0);
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());

        // The screen says why, once, in red, and the pass goes no further.
        std::vector<std::string> All = Transcript();
        EXPECT_NE(std::search(All.begin(), All.end(), Block.begin(), Block.end()), All.end());
        EXPECT_EQ(CountRows(All, Head), 1);
        EXPECT_EQ(HeadColour, LightRed);
        EXPECT_EQ(CountRows(All, "TEST #1 - Test read of first sector"), Row.Pass);
        EXPECT_EQ(CountRows(All, FirstReadDone), Row.Pass - 1);
        EXPECT_EQ(CountRows(All, PatternTests[0].Heading), Row.Pass - 1);
        EXPECT_EQ(CountRows(All, "The first sector of Hard drive 0 (BIOS drive 80h) still holds test data."), 0);
        for (const std::string& Message : FakeMessages()) EXPECT_EQ(Message.find("test data"), std::string::npos) << Message;

        // A record that still stands where the prompt waits names the drive's own sector, which
        // is sound; at the end it is gone, and so is every hold.
        if (RecordThere) {
            EXPECT_EQ(RecordBytes, OriginalSector());
        }
        EXPECT_FALSE(FakeHasRecord(Drive0));
        EXPECT_EQ(FakeHolds(Drive0), 0);
        std::vector<std::string> Expected = {"store 80h"};
        for (int Pass = 1; Pass < Row.Pass; Pass++) {
            if (Pass > 1) Expected.push_back("rewrite 80h");
            Expected.insert(Expected.end(), 7, "write 80h");
        }
        Expected.push_back("remove 80h");
        EXPECT_EQ(RecordAndWriteEvents(), Expected);
        EXPECT_FALSE(LetGoBeforeTheLastEvent());
        EXPECT_EQ(FakeEvents().back(), "release 80h");

        // The loop is over and the menu is back, loop mode still on; Q ends the program there.
        if (!Row.KeysEnd) {
            EXPECT_FALSE(LastResult);
            EXPECT_EQ(FakeKeysLeft(), 0u);
            // The loop's end, not the program's, removed the record and let the drive go.
            EXPECT_FALSE(RecordAtTheMenu);
            EXPECT_EQ(HoldsAtTheMenu, 0);
            EXPECT_EQ(ClearScreenCount(), 3);
            std::vector<std::string> Menu = TranscriptSinceClear();
            std::vector<std::string> Shown = Join({MainMenu(HardDrive0, "on", FakeDescriptionOf(Drive0)), {PromptRow(MainMenuPrompt, "Q")}});
            Menu.resize(std::min(Menu.size(), Shown.size()));
            EXPECT_EQ(Menu, Shown);
        }
    }
}

// ---- The program ending in the middle of a run --------------------------------------------------------

TEST(FirstSectorTest, KeysRunningOutDuringARunPutTheSectorBackOnlyWhileAPatternIsOnTheDrive) {
    // The keys run out at wait number Keys + 1: 0 the pause after TEST #1 (nothing written yet),
    // 1..6 the pauses after TESTs #2 to #7, 7 the pause after the write-back, 8 the menu.
    for (int Keys = 0; Keys <= 8; Keys++) {
        SCOPED_TRACE(::testing::Message() << Keys << " pause keys");
        StartWithOriginalSector();
        FakeKeys("YT" + std::string(Keys, ' '));
        EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
        const std::vector<FakeTransfer>& Done = FakeTransfers();
        std::vector<std::string> Rows = Transcript();
        bool PatternWasOnDrive = Keys >= 1 && Keys <= 6;
        size_t Made = Keys == 0 ? 1 : Keys <= 6 ? 1 + 2 * Keys : RunTransfers;
        if (PatternWasOnDrive) {
            // Written back directly, then read back to be sure, with one line on the screen.
            ASSERT_EQ(Done.size(), Made + 2);
            EXPECT_EQ(Done[Made].AH, 0x03);
            EXPECT_EQ(Done[Made].Data, OriginalSector());
            EXPECT_EQ(Done[Made + 1].AH, 0x02);
            EXPECT_EQ(CountRows(Rows, PutBack), 1);
        } else {
            EXPECT_EQ(Done.size(), Made);
            EXPECT_EQ(CountRows(Rows, PutBack), 0);
        }
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
    }
}

TEST(FirstSectorTest, KeysRunningOutAtAFailureReportPutTheSectorBack) {
    // Transfers 2 to 13 are the writes and read-backs of TESTs #2 to #7, 14 the write-back. The keys
    // answer Y, T and the pauses before the failure; the next wait ends the program.
    enum class Fault { Status, Corrupt };
    const struct {
        const char* Name;
        int Transfer;
        Fault How;
        int Keys;
        size_t RunTransfers;  // made by the run before its end
        bool WayOutWrites;
    } Rows[] = {
        {"at the status report of a failed write", 6, Fault::Status, 3, 6, true},
        {"at the status report of a failed read-back", 5, Fault::Status, 2, 5, true},
        {"at the mismatch report", 5, Fault::Corrupt, 2, 5, true},
        {"at the status report of a failed write-back", 14, Fault::Status, 7, 14, true},
        // The failed write, a quiet look at the drive, the write-back and its read-back.
        {"at the pause after the restore that follows a failure", 6, Fault::Status, 4, 9, false},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        StartWithOriginalSector();
        if (Row.How == Fault::Status)
            FakeFailTransfer(Row.Transfer, 0x20);
        else
            FakeCorruptRead(Row.Transfer, 7, 0x10);
        FakeKeys("YT" + std::string(Row.Keys, ' '));
        EXPECT_EQ(RunKeldron(), FakeEndOfInputExitCode);
        const std::vector<FakeTransfer>& Done = FakeTransfers();
        if (Row.WayOutWrites) {
            ASSERT_EQ(Done.size(), Row.RunTransfers + 2);
            EXPECT_EQ(Done[Row.RunTransfers].AH, 0x03);
            EXPECT_EQ(Done[Row.RunTransfers].Data, OriginalSector());
            EXPECT_EQ(CountRows(Transcript(), PutBack), 1);
        } else {
            ASSERT_EQ(Done.size(), Row.RunTransfers);
            EXPECT_EQ(Done[Done.size() - 2].AH, 0x03);
            EXPECT_EQ(CountRows(Transcript(), PutBack), 0);
        }
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
        EXPECT_EQ(MarkedDrive(), 0);
    }
}

TEST(FirstSectorTest, ThePutBackAtTheEndSaysWhenItDidNotWork) {
    // The keys run out at the pause after TEST #3 (transfer 5); the way out writes (6) and reads (7).
    const std::vector<uint8_t> Original = OriginalSector();
    int Not99 = static_cast<int>(512 - std::count(Original.begin(), Original.end(), 0x99));
    enum class Fault { Status, Corrupt, Silent };
    const struct {
        const char* Name;
        int Transfer;
        Fault How;
        uint8_t Status;
        std::string Line;
        bool Restored;
    } Rows[] = {
        {"write refused", 6, Fault::Status, 0x03, "First sector NOT written back: BIOS error code = 03h", false},
        {"read-back failed", 7, Fault::Status, 0x10,
         "First sector written back, but reading it back failed: BIOS error code = 10h", true},
        {"read-back differs", 7, Fault::Corrupt, 0, "First sector written back, but 1 of the 512 bytes read back differ !!!",
         true},
        {"read-back moved nothing", 7, Fault::Silent, 0,
         "First sector written back, but " + std::to_string(Not99) + " of the 512 bytes read back differ !!!", true},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        StartWithOriginalSector();
        switch (Row.How) {
            case Fault::Status: FakeFailTransfer(Row.Transfer, Row.Status); break;
            case Fault::Corrupt: FakeCorruptRead(Row.Transfer, 0, 0x80); break;
            case Fault::Silent: FakeSilentTransfer(Row.Transfer); break;
        }
        FakeKeys("YT  ");
        // The end of the keys ends the program with 1, unless a drive still holds test data.
        EXPECT_EQ(RunKeldron(), 3);
        const std::vector<std::string> Messages = {FakeEndOfInputLine,
                                                   "keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.",
                                                   "keldron: its kept copy is in /state/keldron/80h.kept"};
        EXPECT_EQ(FakeMessages(), Messages);
        EXPECT_EQ(FakeTransfers().size(), Row.Status == 0x03 ? 6u : 7u);
        std::vector<std::string> Rows = Transcript();
        EXPECT_EQ(CountRows(Rows, Row.Line), 1);
        EXPECT_EQ(CountRows(Rows, PutBack), 0);
        EXPECT_EQ(LineColour(Row.Line), 12);
        EXPECT_EQ(FakeFirstSector(Drive0) == OriginalSector(), Row.Restored);
    }
}

TEST(FirstSectorTest, AReportWriteFailureEndsTheProgramWithTheSectorPutBack) {
    // The header is 256 bytes and the report reaches the disk 128 bytes at a time, so these limits
    // make the failing write fall at different points: 256 before the first pattern write, the
    // last one at the closing, after the write-back.
    long Body = 0;
    for (const std::string& Line : ExpectedRun(Failure())) Body += static_cast<long>(Line.size()) + 2;
    for (long Limit : {256L, 1024L, 2048L, 256L + Body - 1}) {
        SCOPED_TRACE(::testing::Message() << "disk full after " << Limit << " bytes");
        StartWithOriginalSector();
        FakeFileFault Full;
        Full.FailWriteAfterBytes = Limit;
        FakeSetFileFault("KELDRON.TXT", Full);
        FakeKeys(" YT" + std::string(10, ' ') + "Q");
        EXPECT_EQ(RunKeldron("/FILE"), 101);
        std::vector<std::string> Rows = Transcript();
        auto Error = std::find_if(Rows.begin(), Rows.end(), [](const std::string& Row) {
            return Row.rfind("Runtime error 101 at ", 0) == 0 && Row.back() == '.';
        });
        ASSERT_NE(Error, Rows.end());
        const std::vector<FakeTransfer>& Done = FakeTransfers();
        bool Wrote = std::any_of(Done.begin(), Done.end(), [](const FakeTransfer& T) { return T.AH == 0x03; });
        EXPECT_EQ(Wrote, Limit != 256);
        auto Said = std::find(Rows.begin(), Error, PutBack);
        // A run that ended in the middle is followed by the way out's write and read-back; one that
        // got to its end made exactly its own transfers, the last of them the write-back's check.
        EXPECT_EQ(Said != Error, Wrote && Done.size() != static_cast<size_t>(RunTransfers))
            << "the way out said it put the sector back";
        EXPECT_EQ(FakeFirstSector(Drive0), OriginalSector());
        EXPECT_EQ(MarkedDrive(), 0);
    }
}

}  // namespace
