// The report file KELDRON.TXT through the fake PC: its header, and a disk that fills up during a test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "screens.h"

namespace {

// The header as the file holds it, for a program started at Stamp on drive 80h.
std::string Header(const std::string& Stamp) { return screens::AsReportFile(screens::ReportFileHeader(Stamp)); }

std::string ReportText() {
    std::vector<uint8_t> Bytes = FakeFileBytes("KELDRON.TXT");
    return std::string(Bytes.begin(), Bytes.end());
}

struct HeaderCase {
    const char* Name;
    uint16_t Year;
    uint8_t Month, Day, Hour, Minute, Second, Hundredths;
    std::string Keys;  // after the key of the announcement
    const char* Stamp;
};

class ReportHeader : public ::testing::TestWithParam<HeaderCase> {
protected:
    void SetUp() override { FakeReset(); }
};

// The header is all the report holds when no test ran, whether the program ends at the question or
// after the menu; a drive chosen in the menu comes too late for it.
TEST_P(ReportHeader, ByteForByte) {
    const HeaderCase& Case = GetParam();
    FakeSetClock(Case.Year, Case.Month, Case.Day, Case.Hour, Case.Minute, Case.Second, Case.Hundredths);
    FakeKeys(" " + Case.Keys);
    EXPECT_EQ(RunKeldron("/file"), 0);
    EXPECT_EQ(ReportText(), Header(Case.Stamp));
    EXPECT_EQ(FakeOpenFileCount(), 0);
    EXPECT_EQ(FakeFileNames(), std::vector<std::string>{"KELDRON.TXT"});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReportHeader,
    ::testing::Values(HeaderCase{"AnswerN", 2024, 3, 7, 9, 5, 3, 0, "n", "07/03/2024 09:05:03"},
                      HeaderCase{"MenuQ", 1999, 12, 31, 23, 59, 59, 99, "yq", "31/12/1999 23:59:59"},
                      HeaderCase{"DriveChanged", 2025, 1, 1, 0, 0, 0, 0, "ydq", "01/01/2025 00:00:00"},
                      HeaderCase{"MenuEsc", 2107, 10, 9, 10, 1, 9, 50, "y\x1B", "09/10/2107 10:01:09"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ReportFile, SecondRunReplacesTheFirst) {
    FakeReset();
    FakeKeys(" yq");
    ASSERT_EQ(RunKeldron("/FILE"), 0);
    FakeSetClock(2024, 3, 8, 17, 30, 0, 0);
    FakeKeys(" n");
    ASSERT_EQ(RunKeldron("/FILE"), 0);
    EXPECT_EQ(ReportText(), Header("08/03/2024 17:30:00"));
}

TEST(ReportFile, UntouchedWithoutTheSwitch) {
    FakeReset();
    FakeSetFile("KELDRON.TXT", {'k', 'e', 'e', 'p'});
    FakeKeys("yq");
    ASSERT_EQ(RunKeldron(), 0);
    EXPECT_EQ(ReportText(), "keep");
}

// A sector with a recognisable pattern, so that a test pattern left on the drive shows.
std::vector<uint8_t> KeptSector() {
    std::vector<uint8_t> Sector(512);
    for (size_t Index = 0; Index < Sector.size(); Index++) Sector[Index] = static_cast<uint8_t>(Index * 13 + 1);
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
    return Sector;
}

const std::string TestKeys = " yt" + std::string(40, ' ') + "q";

TEST(ReportFile, FullDiskDuringATestEndsWithRuntimeError101AndPutsTheSectorBack) {
    // A clean pass first, to learn how long its report grows.
    FakeReset();
    FakeSetFirstSector(0x80, KeptSector());
    FakeKeys(TestKeys);
    ASSERT_EQ(RunKeldron("/FILE"), 0);
    const std::string Clean = ReportText();
    ASSERT_GT(Clean.size(), Header("07/03/2024 09:05:03").size() + 256);

    // The same pass on a disk that holds only half of it.
    const long Room = static_cast<long>(Clean.size() / 2);
    FakeReset();
    FakeSetFirstSector(0x80, KeptSector());
    FakeFileFault Fault;
    Fault.FailWriteAfterBytes = Room;
    FakeSetFileFault("KELDRON.TXT", Fault);
    FakeKeys(TestKeys);
    EXPECT_EQ(RunKeldron("/FILE"), 101);

    std::vector<std::string> Rows = Transcript();
    ASSERT_FALSE(Rows.empty());
    EXPECT_EQ(Rows.back(), "Runtime error 101 at writing KELDRON.TXT.");

    // The run had put a pattern on the drive before the disk filled up; the kept sector went back.
    bool PatternWritten = false;
    for (const FakeTransfer& Transfer : FakeTransfers())
        if (Transfer.AH == 0x03 && Transfer.Data != KeptSector()) PatternWritten = true;
    EXPECT_TRUE(PatternWritten);
    EXPECT_EQ(FakeFirstSector(0x80), KeptSector());

    // What fitted is on the disk, as far as it went, and the file is closed.
    EXPECT_EQ(ReportText(), Clean.substr(0, static_cast<size_t>(Room)));
    EXPECT_EQ(FakeOpenFileCount(), 0);
}

// The report's last steps at the end of a run: the rest of its buffer going to the disk, and the
// close. Each failure is named for what it was doing.
TEST(ReportFile, AFailedClosingIsNamedForItsStep) {
    struct Row {
        const char* Name;
        FakeFileFault Fault;
        const char* Report;
    };
    FakeFileFault Close;
    Close.FailClose = 1;
    Close.Code = 6;
    FakeFileFault LastBytes;
    LastBytes.FailWriteAfterBytes = 200;  // the header fits in the buffer's first 128 bytes only
    const Row Rows[] = {
        {"close", Close, "Runtime error 6 at closing KELDRON.TXT."},
        {"the header's rest", LastBytes, "Runtime error 101 at writing KELDRON.TXT."},
    };
    for (const Row& Case : Rows) {
        SCOPED_TRACE(Case.Name);
        FakeReset();
        FakeSetFileFault("KELDRON.TXT", Case.Fault);
        FakeKeys(" yq");
        EXPECT_EQ(RunKeldron("/FILE"), Case.Fault.FailClose ? 6 : 101);
        std::vector<std::string> Rows = Transcript();
        ASSERT_FALSE(Rows.empty());
        EXPECT_EQ(Rows.back(), Case.Report);
        EXPECT_EQ(FakeOpenFileCount(), 0);
    }
}

}  // namespace
