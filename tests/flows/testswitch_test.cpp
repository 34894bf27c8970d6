// keldron --test over the fake PC: the long options, the lines and the verdict on the standard
// output, the JSON document, the exit status, signals and stops, earlier runs' records, and every
// fault a run can meet on the way.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_platform.h"
#include "program_state.h"
#include "screens.h"
#include "console/verdict.h"
#include "shell/longoptions.h"

namespace {

using namespace screens;
using Json = nlohmann::json;

const uint8_t Drive0 = 0x80;
// This text is also pasted into a JSON literal further down, so it must not hold a quote or a
// backslash.
const std::string Description0 = "/images/hd0.img (1.0 MiB, image file)";

// Byte Index is Index * 7 + Seed, cut to eight bits: Sector(3) begins 3, 10, 17. Two different
// seeds give sectors that differ at every index, and no result is a block of one repeated value,
// so it cannot pass for a pattern such as 55h.
std::vector<uint8_t> Sector(uint8_t Seed) {
    std::vector<uint8_t> Bytes(512);
    for (int Index = 0; Index < 512; Index++) Bytes[Index] = static_cast<uint8_t>(Index * 7 + Seed);
    return Bytes;
}
// The drive's own sector: SetUp puts it on the fake drive, and the tests compare against it to see
// that a run brought it back.
const std::vector<uint8_t> Original = Sector(3);

// Every line gets its line end, the last one too, so a verdict line can be added straight after
// the result.
std::string AsStdout(const Lines& Shown) {
    std::string Bytes;
    for (const std::string& Line : Shown) Bytes += Line + "\n";
    return Bytes;
}

// Joins the blocks of PassingRun in their order with nothing between them, which is what the
// standard output holds ahead of the verdict.
std::string PassingLines() {
    Lines All;
    for (const Lines& Block : PassingRun()) All.insert(All.end(), Block.begin(), Block.end());
    return AsStdout(All);
}

// Counts the transfers whose BIOS function number in AH is 03h, write sectors; each comparison
// adds 1 or 0. Reads are left out, so a run may look at the drive and still count 0.
int Writes() {
    int Count = 0;
    for (const FakeTransfer& Transfer : FakeTransfers()) Count += Transfer.AH == 0x03;
    return Count;
}

// The base of the run tests, parameterized ones included. A test that makes a second run calls
// FakeReset and SetUp itself in between, so SetUp must give a complete fresh start on its own.
class TestSwitch : public ::testing::Test {
protected:
    // The reset comes first, so that it cannot wipe the sector and the keys set after it. The
    // number of keys is tied to ExpectNothingOfTheScreens, which looks for all three still
    // waiting.
    void SetUp() override {
        FakeReset();
        FakeSetFirstSector(Drive0, Original);
        // Keys are there, and must stay there: the run reads none.
        FakeKeys("yyy");
    }
    // A run without a screen leaves the program's state so; the next test in this process may
    // call its procedures without a run of its own.
    void TearDown() override {
        ResetProgramState();
        FakeReset();
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, and the failure
    // shows the output itself. The whole output is parsed, so a stray line before or after the
    // document fails too.
    Json Document() {
        Json Parsed = Json::parse(FakeStandardOutput(), nullptr, false);
        EXPECT_FALSE(Parsed.is_discarded()) << FakeStandardOutput();
        return Parsed;
    }
    // The 3 is the length of the "yyy" that SetUp lays out. The drives' ordinary start must not be
    // called either; a --test run goes through the start that FakeStartTestDriveCalls counts.
    void ExpectNothingOfTheScreens() {
        EXPECT_TRUE(Transcript().empty());
        EXPECT_EQ(FakeKeysLeft(), 3u);
        EXPECT_TRUE(FakeFileNames().empty()) << "no report file, no MBR.BIN";
        EXPECT_EQ(FakeStartDrivesCalls(), 0);
    }
};

// ---- The command line ---------------------------------------------------------------------------

struct OptionsCase {
    const char* Line;
    bool Json;
    // 0 stands for a line without --passes. It cannot be mixed up with a number asked for, because
    // --passes=0 is a usage error.
    uint32_t Passes;
};

class LongOptionLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(LongOptionLine, ReadsTheOptionsInAnyOrderAndLetterCase) {
    LongOptions Options;
    Text Error;
    const OptionsCase& Case = GetParam();
    // An ASSERT, since the options mean nothing once the line was refused.
    ASSERT_TRUE(ReadLongOptions(Text(Case.Line), Options, Error));
    EXPECT_EQ(std::string(Error.Chars, Error.Length), "");
    EXPECT_TRUE(Options.Test);
    EXPECT_EQ(Options.Json, Case.Json);
    EXPECT_EQ(Options.Passes, Case.Passes);
    EXPECT_FALSE(Options.Help || Options.Version);
}

// The value of --passes may follow after '=', a space or several blanks, and tabs part words as
// spaces do. "007" is read as decimal 7, and 1000000 is the highest number allowed, so this row
// tests the limit from inside.
INSTANTIATE_TEST_SUITE_P(Lines, LongOptionLine,
                         ::testing::Values(OptionsCase{"--test", false, 0}, OptionsCase{"--TEST", false, 0},
                                           OptionsCase{"--json --test", true, 0}, OptionsCase{"--Test --JSON", true, 0},
                                           OptionsCase{"--passes 3 --test", false, 3},
                                           OptionsCase{"--test --passes=1000000 --json", true, 1000000},
                                           OptionsCase{"--PASSES=1 --test", false, 1},
                                           OptionsCase{" --test\t--passes  007 ", false, 7}));

struct UsageCase {
    // Becomes the end of the test's name, so it must be unique within the list and made of letters
    // and digits; gtest takes no blanks or dashes there.
    const char* Name;
    const char* Line;
    // The middle of the error line: the test puts "keldron: " before it and " (try --help)" after
    // it.
    const char* Message;
};

// Does not build on TestSwitch: no sector is set, and one key waits instead of three, which the
// test expects to find unread.
class UsageError : public ::testing::TestWithParam<UsageCase> {
protected:
    void SetUp() override {
        FakeReset();
        FakeKeys("y");
    }
};

// Neither way of starting the drives may have been called and no transfer made, so a bad command
// line has to be found before any drive is touched.
TEST_P(UsageError, IsOneLineOnTheErrorOutputAndExitTwo) {
    const UsageCase& Case = GetParam();
    EXPECT_EQ(RunKeldron(Case.Line), 2);
    EXPECT_EQ(FakeMessages(), std::vector<std::string>{std::string("keldron: ") + Case.Message + " (try --help)"});
    EXPECT_EQ(FakeStandardOutput(), "");
    EXPECT_TRUE(Transcript().empty());
    EXPECT_EQ(FakeStartDrivesCalls() + FakeStartTestDriveCalls(), 0);
    EXPECT_TRUE(FakeTransfers().empty());
    EXPECT_EQ(FakeKeysLeft(), 1u);
}

// Messages quote the word as it was typed: "--test --TEST" names '--TEST', the second spelling.
// --passes takes the next word as its value whatever it looks like, so '-1' and '--test' are
// reported as bad numbers. The twenty nines exceed 64 bits and must be refused, not wrapped into
// the range.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageError,
    ::testing::Values(UsageCase{"DosSwitch", "--test /FILE", "'/FILE' cannot go with long options"},
                      UsageCase{"DosSwitchFirst", "/file --json", "'/file' cannot go with long options"},
                      UsageCase{"Unknown", "--test --tset", "unknown option '--tset'"},
                      UsageCase{"UnknownAlone", "--helpme", "unknown option '--helpme'"},
                      UsageCase{"PassesTwice", "--test --passes 2 --passes=3", "'--passes' given twice"},
                      UsageCase{"TestTwice", "--test --TEST", "'--TEST' given twice"},
                      UsageCase{"PassesMissing", "--test --passes", "'--passes' wants a number of passes, 1 to 1000000"},
                      UsageCase{"PassesZero", "--test --passes=0", "'--passes' wants a number of passes, 1 to 1000000, not '0'"},
                      UsageCase{"PassesTooMany", "--test --passes 1000001",
                                "'--passes' wants a number of passes, 1 to 1000000, not '1000001'"},
                      UsageCase{"PassesNegative", "--test --passes -1", "'--passes' wants a number of passes, 1 to 1000000, not '-1'"},
                      UsageCase{"PassesHuge", "--test --passes=99999999999999999999",
                                "'--passes' wants a number of passes, 1 to 1000000, not '99999999999999999999'"},
                      UsageCase{"PassesEatsTheNextOption", "--passes --test", "'--passes' wants a number of passes, 1 to 1000000, not '--test'"},
                      UsageCase{"JsonAlone", "--json", "'--json' goes only with --test"},
                      UsageCase{"PassesAlone", "--passes 3", "'--passes' goes only with --test"},
                      UsageCase{"HelpWithTest", "--help --test", "'--help' stands alone on the command line"},
                      UsageCase{"ShortHelpWithTest", "--test -h", "'-h' stands alone on the command line"},
                      UsageCase{"VersionTwice", "--version --version", "'--version' stands alone on the command line"},
                      UsageCase{"ExtraWord", "--test now", "'now' cannot go with long options"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- A run --------------------------------------------------------------------------------------

TEST_F(TestSwitch, PassingRunWritesTheReportLinesAndTheVerdictAndTouchesNothingElse) {
    EXPECT_EQ(RunKeldron("--test"), 0);
    // The whole output is compared, so an additional line anywhere fails, not just a wrong
    // verdict.
    EXPECT_EQ(FakeStandardOutput(), PassingLines() + "PASSED: " + Description0 + "\n");
    EXPECT_EQ(FakeStandardOutput().find("Press a key"), std::string::npos);
    // A finished run leaves three things as they were: the sector is back, the record that guarded
    // it is removed, and the hold is given up.
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeHolds(Drive0), 0);
    EXPECT_EQ(FakeStartTestDriveCalls(), 1);
    EXPECT_TRUE(FakeConsoleSilenced());
    EXPECT_EQ(PauseCount(), 0);
    EXPECT_TRUE(FakeMessages().empty());
    EXPECT_TRUE(FakeProgressLines().empty()) << "no progress line without --passes";
    ExpectNothingOfTheScreens();
}

TEST_F(TestSwitch, PassingRunAsJsonHasEveryMember) {
    EXPECT_EQ(RunKeldron("--test --json"), 0);
    Json Doc = Document();
    EXPECT_EQ(Doc["program"], "keldron");
    EXPECT_EQ(Doc["version"], KELDRON_VERSION);
    EXPECT_EQ(Doc["verdict"], "passed");
    EXPECT_EQ(Doc["exit_status"], 0);
    EXPECT_TRUE(Doc["reason"].is_null());
    // The whole object is compared at once, so a member added to or dropped from "drive" fails
    // here and has to be entered in this literal.
    EXPECT_EQ(Doc["drive"], Json::parse(R"({"bios":"80h","path":"/images/hd0.img","description":")" + Description0 +
                                        R"(","size_bytes":32768,"logical_sector_bytes":512,"read_only":false})"));
    EXPECT_EQ(Doc["passes"], 1);
    // Both times can be given in full and are equal, because the clock that the document reads
    // does not move on by a second during the run.
    EXPECT_EQ(Doc["began"], "2024-03-07T09:05:03+00:00");
    EXPECT_EQ(Doc["ended"], "2024-03-07T09:05:03+00:00");
    // Index 0 belongs to TEST #1, which reads the sector and writes no pattern; its pattern and
    // its differing_bytes are therefore null. Index 3 is TEST #4 with 55h.
    const char* Patterns[] = {nullptr, "00h", "FFh", "55h", "AAh", "incrementing", "random"};
    // An ASSERT, because the loop below reads seven entries and must not run past what the
    // document holds.
    ASSERT_EQ(Doc["tests"].size(), 7u);
    for (int Index = 0; Index < 7; Index++) {
        const Json& Test = Doc["tests"][Index];
        EXPECT_EQ(Test["number"], Index + 1);
        // Json must not build a string from a null pointer, so the null entry is turned into a
        // JSON null by hand.
        EXPECT_EQ(Test["pattern"], Patterns[Index] ? Json(Patterns[Index]) : Json(nullptr));
        EXPECT_EQ(Test["status"], 0);
        EXPECT_TRUE(Test["status_text"].is_null());
        EXPECT_EQ(Test["differing_bytes"], Index == 0 ? Json(nullptr) : Json(0));
        EXPECT_FALSE(Test.contains("sense") || Test.contains("nvme_status")) << "the fake's drive says nothing more";
    }
    EXPECT_EQ(Doc["restore"], Json::parse(R"({"status":0,"status_text":null,"differing_bytes":0})"));
    EXPECT_EQ(Doc["sector_back"], true);
    EXPECT_TRUE(Doc["record"].is_null());
    // One document and a line end, nothing else; no byte that could steer a terminal.
    const std::string& Out = FakeStandardOutput();
    // The first line end found must also be the last byte, which proves a single line and a
    // closing line end in one check.
    EXPECT_EQ(Out.find('\n'), Out.size() - 1);
    // Where char is signed, a byte of 80h or more is negative and fails the lower bound; where it
    // is unsigned, it fails the upper one.
    for (char Byte : Out.substr(0, Out.size() - 1)) EXPECT_TRUE(Byte >= 0x20 && Byte < 0x7F) << int(Byte);
    ExpectNothingOfTheScreens();
}

// A fault at transfer Index: a read or write status, a corrupted read (Corrupt), and the outcome.
// The transfers of a passing run: 1 TEST #1's read, 2k and 2k+1 the write and read-back of TEST
// #k+1, 14 and 15 the write-back and its read-back.
struct FaultCase {
    const char* Name;
    int Transfer;
    uint8_t Status;  // 0: a corrupted read instead
    int Exit;
    // The word that opens the last line of the plain output. The document's verdict is not taken
    // from here: the test expects "failed" for every case.
    const char* Verdict;
    int LastTest;            // the number of the last test in the document
    int LastStatus;          // its status
    int LastDiffering;       // its differing_bytes, -1 for null
    bool Restore;            // a write-back was made
    const char* BlockLine;   // a line that the failure's block holds
};

class FaultInRun : public TestSwitch, public ::testing::WithParamInterface<FaultCase> {};

// Makes the same fault twice, once for the plain output and once for the document, and expects the
// sector back both times.
TEST_P(FaultInRun, EndsWithTheVerdictAndTheStatusAndTheSectorBack) {
    const FaultCase& Case = GetParam();
    // Status 0 would be no failure, so it picks the corrupted read: the transfer succeeds, but one
    // byte arrives changed. That is why those cases expect "1 of the 512 bytes" and a differing
    // count of 1.
    if (Case.Status != 0)
        FakeFailTransfer(Case.Transfer, Case.Status);
    else
        FakeCorruptRead(Case.Transfer, 100, 0x01);
    EXPECT_EQ(RunKeldron("--test"), Case.Exit);
    const std::string& Out = FakeStandardOutput();
    // The line ends on both sides make BlockLine match a whole line of the output, not a part of a
    // longer one.
    EXPECT_NE(Out.find(std::string("\n") + Case.BlockLine + "\n"), std::string::npos) << Out;
    // Takes the last line. The search starts at size - 2 to step over the closing line end: in
    // "a\nb\n", four bytes, it starts at 2, finds the line end at 1, and the line begins at 2.
    EXPECT_EQ(Out.substr(Out.rfind('\n', Out.size() - 2) + 1), std::string(Case.Verdict) + ": " + Description0 + "\n");
    EXPECT_EQ(Out.find("Press a key"), std::string::npos);
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    ExpectNothingOfTheScreens();

    // The document needs a run of its own. The reset drops the first run's fault and transfers, so
    // the fault is set anew and Case.Transfer counts from 1 again.
    FakeReset();
    SetUp();
    if (Case.Status != 0)
        FakeFailTransfer(Case.Transfer, Case.Status);
    else
        FakeCorruptRead(Case.Transfer, 100, 0x01);
    EXPECT_EQ(RunKeldron("--json --test"), Case.Exit);
    Json Doc = Document();
    EXPECT_EQ(Doc["verdict"], "failed");
    EXPECT_EQ(Doc["exit_status"], Case.Exit);
    // An ASSERT, because back() on an empty array is undefined.
    ASSERT_EQ(Doc["tests"].size(), static_cast<size_t>(Case.LastTest));
    const Json& Last = Doc["tests"].back();
    EXPECT_EQ(Last["number"], Case.LastTest);
    EXPECT_EQ(Last["status"], Case.LastStatus);
    EXPECT_EQ(Last["status_text"].is_null(), Case.LastStatus == 0);
    // A read or write that failed leaves nothing to compare, hence null and not 0. Zero means that
    // the bytes were compared and all agreed, as for TEST #7 when it is the write-back that fails.
    EXPECT_EQ(Last["differing_bytes"], Case.LastDiffering < 0 ? Json(nullptr) : Json(Case.LastDiffering));
    // There is no write-back where no write succeeded: with a fault at transfer 1 or 2 the drive
    // still holds its own sector. The document says sector_back true in those cases as well.
    EXPECT_EQ(Doc["restore"].is_null(), !Case.Restore);
    EXPECT_EQ(Doc["sector_back"], true);
}

// The transfer gives the test: 9 is 2k+1 with k = 4, the read-back of TEST #5, whose pattern is
// AAh. In the same way 5 is TEST #3's read-back, 6 is TEST #4's write, and 13 is TEST #7's
// read-back, where random bytes have no pattern to name.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInRun,
    ::testing::Values(
        FaultCase{"FirstReadFails", 1, 0x10, 1, "FAILED", 1, 0x10, -1, false, "BIOS error code = 10       ('Uncorrectable read error')"},
        FaultCase{"WriteProtected", 2, 0x03, 1, "FAILED", 2, 0x03, -1, false, "BIOS error code = 03       ('Write attempt on protected disk')"},
        FaultCase{"ReadBackFails", 5, 0x10, 1, "FAILED", 3, 0x10, -1, true, "BIOS error code = 10       ('Uncorrectable read error')"},
        FaultCase{"WriteFailsMidway", 6, 0x20, 1, "FAILED", 4, 0x20, -1, true, "BIOS error code = 20       ('Disk controller error')"},
        FaultCase{"OneByteDiffers", 9, 0, 1, "FAILED", 5, 0, 1, true, "1 of the 512 bytes are not AAh !!!"},
        FaultCase{"RandomDiffers", 13, 0, 1, "FAILED", 7, 0, 1, true, "1 of the 512 bytes are not as expected !!!"},
        // The checked write-back fails once; the way out puts the sector back at its next try.
        FaultCase{"WriteBackFailsOnce", 14, 0x20, 1, "FAILED", 7, 0, 0, true, "BIOS error code = 20       ('Disk controller error')"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TestSwitch, SectorThatStaysTestDataIsTestDataLeftWithItsRecordNamed) {
    FakeFailWritesTo(Drive0, 0);
    // Every write from the write-back on fails: the sector keeps TEST #7's random bytes.
    FakeAfterTransfers(13, [] { FakeFailWritesTo(0x80, 0x20); });
    // The exit status is 3 and not the 1 of a failed test: a sector that still holds test data
    // matters more than which check failed.
    EXPECT_EQ(RunKeldron("--test --json"), 3);
    Json Doc = Document();
    EXPECT_EQ(Doc["verdict"], "test data left");
    EXPECT_EQ(Doc["exit_status"], 3);
    EXPECT_EQ(Doc["sector_back"], false);
    EXPECT_EQ(Doc["record"], "/state/keldron/80h.kept");
    EXPECT_EQ(Doc["restore"]["status"], 0x20);
    EXPECT_EQ(Doc["restore"]["status_text"], "Disk controller error");
    // The record must outlive the run here, as it holds the copy from which the sector can still
    // be restored. The document and the last message both name its path.
    EXPECT_TRUE(FakeHasRecord(Drive0));
    EXPECT_NE(FakeFirstSector(Drive0), Original);
    std::vector<std::string> Messages = FakeMessages();
    // Guards the index below, as size() - 1 wraps around on an empty list, and asks for at least
    // one message before the one that names the record.
    ASSERT_GE(Messages.size(), 2u);
    EXPECT_EQ(Messages[Messages.size() - 1], "keldron: its kept copy is in /state/keldron/80h.kept");
}

// Two faults at once: the sector stays test data and the verdict cannot be written. Status 3 wins
// over 4, but the output error must still be told on the error output.
TEST_F(TestSwitch, TestDataLeftWinsOverAVerdictThatCouldNotBeWritten) {
    FakeAfterTransfers(13, [] { FakeFailWritesTo(0x80, 0x20); });
    FakeFailResultOutput("No space left on device");
    EXPECT_EQ(RunKeldron("--test"), 3);
    EXPECT_NE(std::find(FakeMessages().begin(), FakeMessages().end(), "keldron: standard output: No space left on device"),
              FakeMessages().end());
}

TEST_F(TestSwitch, VerdictThatCannotBeWrittenIsFourAfterTheWholeTest) {
    FakeFailResultOutput("No space left on device");
    // Status 4 says that the result was lost, not that the drive failed. With the standard output
    // gone, the error output is the one place that tells why.
    EXPECT_EQ(RunKeldron("--test --json"), 4);
    EXPECT_EQ(FakeMessages(), std::vector<std::string>{"keldron: standard output: No space left on device"});
    // The failed output ended nothing early: every test ran and the sector is back.
    EXPECT_EQ(FakeTransfers().size(), 15u);
    // The write-back and the removal of the record do not depend on the output, so they are
    // complete even though no verdict came out.
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
    EXPECT_FALSE(FakeHasRecord(Drive0));
}

// ---- Refusals -----------------------------------------------------------------------------------

struct RefusalCase {
    const char* Name;
    // A plain function pointer, so the lambdas in the list can capture nothing. It is called
    // twice, after each reset, and must set up the same refusal both times.
    void (*Arrange)();
    // Just the beginning of the reason, without "keldron: "; the text may go on after it.
    const char* Reason;  // the document's reason
};

class Refusal : public TestSwitch, public ::testing::WithParamInterface<RefusalCase> {};

// Runs each refusal without and with --json. The two runs must give the same error output, and the
// second adds the document.
TEST_P(Refusal, WritesNoPatternAndEndsWithTwo) {
    const RefusalCase& Case = GetParam();
    Case.Arrange();
    EXPECT_EQ(RunKeldron("--test"), 2);
    EXPECT_EQ(FakeStandardOutput(), "") << "a refusal's reason goes to the error output only";
    ASSERT_FALSE(FakeMessages().empty());
    // rfind with position 0 looks at the start alone, so a result of 0 means that the message
    // begins with the text.
    EXPECT_EQ(FakeMessages()[0].rfind(std::string("keldron: ") + Case.Reason, 0), 0u) << FakeMessages()[0];
    // Writes are counted, not all transfers: a refusal may come after the sector was read, as when
    // its copy cannot be stored.
    EXPECT_EQ(Writes(), 0);

    // Copied before the reset, because the second run's messages are compared with these.
    std::vector<std::string> Messages = FakeMessages();
    FakeReset();
    SetUp();
    Case.Arrange();
    // Taken after Arrange, so it is what the drive holds just before the run, whatever the case
    // has set up.
    const std::vector<uint8_t> Before = FakeFirstSector(Drive0);
    EXPECT_EQ(RunKeldron("--test --json"), 2);
    EXPECT_EQ(FakeMessages(), Messages) << "the error output is the same with --json";
    Json Doc = Document();
    EXPECT_EQ(Doc["verdict"], "refused");
    EXPECT_EQ(Doc["exit_status"], 2);
    EXPECT_EQ(Doc["reason"].get<std::string>().rfind(Case.Reason, 0), 0u) << Doc["reason"];
    EXPECT_EQ(Doc["passes"], 0);
    EXPECT_EQ(Doc["tests"], Json::array());
    EXPECT_TRUE(Doc["restore"].is_null());
    // Null, not true or false: no test began, so there was nothing to put back. A failed run that
    // wrote nothing says true instead.
    EXPECT_TRUE(Doc["sector_back"].is_null());
    EXPECT_EQ(FakeFirstSector(Drive0), Before);
    EXPECT_EQ(Writes(), 0);
}

// The cases stop the run at different points: no drive, a drive that cannot be started, a hold
// that is not given, a copy that cannot be stored. RefusedAtStart hands over a text that already
// has "keldron: " in front; the error output must show it once and the document's reason not at
// all.
INSTANTIATE_TEST_SUITE_P(
    Starts, Refusal,
    ::testing::Values(
        RefusalCase{"NoDriveWired", [] { FakeSetDrive(0x80, false); }, "no drive wired: set KELDRON_HD0"},
        RefusalCase{"RefusedAtStart", [] { FakeRefuseTestDrive("keldron: KELDRON_HD0=/images/hd0.img: No such file or directory."); },
                    "KELDRON_HD0=/images/hd0.img: No such file or directory."},
        RefusalCase{"HeldByAnotherProgram", [] { FakeHoldElsewhere(0x80, true); },
                    "Hard drive 0 (BIOS drive 80h) stayed in use by another program"},
        RefusalCase{"RecordNotDurable", [] { FakeFailRecordStore("No space left on device"); },
                    "the first sector could not be kept safe on disk before the test: No space left on device"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TestSwitch, NoDriveWiredNamesNoPath) {
    FakeSetDrive(Drive0, false);
    EXPECT_EQ(RunKeldron("--test --json"), 2);
    // The path is null rather than an empty string, so a reader of the document can tell that no
    // drive was wired.
    EXPECT_TRUE(Document()["drive"]["path"].is_null());
}

// A second drive is wired as 81h, yet each transfer must carry 80h in DL, and no event, such as a
// hold or a store, may mention 81h.
TEST_F(TestSwitch, DriveOneIsNeverLookedAt) {
    FakeSetDrive(0x81, true);
    EXPECT_EQ(RunKeldron("--test"), 0);
    for (const FakeTransfer& Transfer : FakeTransfers()) EXPECT_EQ(Transfer.DL, Drive0);
    for (const std::string& Event : FakeEvents()) EXPECT_EQ(Event.find("81h"), std::string::npos) << Event;
}

// ---- An earlier run's record ---------------------------------------------------------------------

FakeRecord EarlierRecord() {
    // The record's copy is Original, so what the test puts on the drive decides the outcome. Began
    // is plain text that the messages repeat unchanged.
    FakeRecord Record;
    Record.Bytes = Original;
    Record.Began = "22/12/2026 23:59:58";
    return Record;
}

struct EarlierCase {
    const char* Name;
    // The first sector as the run finds it, set against the copy in the record.
    std::vector<uint8_t> OnDrive;
    bool Intact;
    int Exit;
    const char* Verdict;
    // Also picks the half of the test that applies: a record that stays means no write at all, and
    // one that goes means a whole test was run.
    bool RecordStays;
    const char* FirstMessage;
};

class EarlierRun : public TestSwitch, public ::testing::WithParamInterface<EarlierCase> {};

// Without --test keys could settle an earlier record; here the run must decide by itself from the
// sector and the record, and tell its decision first.
TEST_P(EarlierRun, IsSettledWithoutAQuestion) {
    const EarlierCase& Case = GetParam();
    FakeSetFirstSector(Drive0, Case.OnDrive);
    FakeRecord Record = EarlierRecord();
    Record.Intact = Case.Intact;
    FakeSetRecord(Drive0, Record);
    EXPECT_EQ(RunKeldron("--test --json"), Case.Exit);
    Json Doc = Document();
    EXPECT_EQ(Doc["verdict"], Case.Verdict);
    EXPECT_EQ(FakeHasRecord(Drive0), Case.RecordStays);
    ASSERT_FALSE(FakeMessages().empty());
    EXPECT_EQ(FakeMessages()[0], Case.FirstMessage);
    if (Case.RecordStays) {
        EXPECT_EQ(Writes(), 0) << "nothing is written while the record stands in the way";
        EXPECT_EQ(FakeFirstSector(Drive0), Case.OnDrive);
        EXPECT_EQ(Doc["record"], "/state/keldron/80h.kept");
        EXPECT_EQ(Doc["passes"], 0);
        // The hint may stand in any message after the first, so all are searched and one hit is
        // enough.
        bool Named = false;
        for (const std::string& Message : FakeMessages())
            Named |= Message.find("start keldron without --test to look at it") != std::string::npos;
        EXPECT_TRUE(Named);
    } else {
        // The full test ran here after the old record was removed, so this checks that run's own
        // write-back, and the null below says that its own record is gone too.
        EXPECT_EQ(FakeFirstSector(Drive0), Original);
        EXPECT_TRUE(Doc["record"].is_null());
    }
}

// The sector is judged against the record: equal to the copy, the record goes and the test runs; a
// pattern of the test gives 3; anything else gives 2. DamagedRecord has the same sector as
// SectorBackAlready and differs in Intact alone, so a damaged record is not removed even when the
// drive's bytes look right.
INSTANTIATE_TEST_SUITE_P(
    Records, EarlierRun,
    ::testing::Values(
        EarlierCase{"SectorBackAlready", Original, true, 0, "passed", false,
                    "keldron: Hard drive 0 (BIOS drive 80h): a test that began 22/12/2026 23:59:58 did not finish, but its "
                    "first sector is already back; its kept copy /state/keldron/80h.kept is removed."},
        EarlierCase{"PatternLeft", std::vector<uint8_t>(512, 0x55), true, 3, "test data left", true,
                    "keldron: Hard drive 0 (BIOS drive 80h): a test that began 22/12/2026 23:59:58 did not finish, and its "
                    "first sector still holds the 55h pattern of that test; nothing was written."},
        EarlierCase{"SomethingElse", Sector(9), true, 2, "refused", true,
                    "keldron: Hard drive 0 (BIOS drive 80h): the kept copy /state/keldron/80h.kept of an unfinished test "
                    "stands in the way: the first sector is not that test's data, or it could not be read."},
        EarlierCase{"DamagedRecord", Original, false, 2, "refused", true,
                    "keldron: Hard drive 0 (BIOS drive 80h): the kept copy /state/keldron/80h.kept of an unfinished test "
                    "stands in the way: the first sector is not that test's data, or it could not be read."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A record made for another medium says nothing about this drive's sector, so it is reported in a
// single message and the test runs to a pass.
TEST_F(TestSwitch, RecordForAnotherMediumIsNamedAndDoesNotStandInTheWay) {
    FakeRecord Record = EarlierRecord();
    Record.SameMedium = false;
    Record.WiredPath = "/srv/old.img";
    FakeSetRecord(Drive0, Record);
    EXPECT_EQ(RunKeldron("--test"), 0);
    ASSERT_EQ(FakeMessages().size(), 1u);
    EXPECT_EQ(FakeMessages()[0].rfind("keldron: a kept copy from 22/12/2026 23:59:58, made for /srv/old.img", 0), 0u)
        << FakeMessages()[0];
}

// ---- Signals and stops ---------------------------------------------------------------------------

struct SignalCase {
    const char* Name;
    int AfterTransfer;   // the signal comes right after this transfer
    // The transfers up to the end of the test under way, plus two for the write-back and its
    // read-back.
    int Transfers;       // all transfers of the run
    int LastTest;        // tests in the document
};

class SignalInRun : public TestSwitch, public ::testing::WithParamInterface<SignalCase> {};

// A signal does not cut a test short: the run finishes the test under way, restores the sector and
// then ends with 128 plus the signal's number, the shell's way of showing a death by signal.
TEST_P(SignalInRun, PutsTheSectorBackBeforeTheNextWriteAndEndsByTheSignal) {
    const SignalCase& Case = GetParam();
    FakeSignalAfterTransfers(Case.AfterTransfer, SIGTERM);
    EXPECT_EQ(RunKeldron("--test"), 128 + SIGTERM);
    const std::string& Out = FakeStandardOutput();
    // 27 is the 26 characters of "STOPPED (signal SIGTERM): " and the closing line end, so the
    // piece compared is exactly the last line. Another signal name in this text would need another
    // number.
    EXPECT_EQ(Out.substr(Out.size() - Description0.size() - 27), "STOPPED (signal SIGTERM): " + Description0 + "\n") << Out;
    EXPECT_NE(Out.find(WriteBack + "Done\n"), std::string::npos) << "the restore lines";
    // The test under way finished; the next write was the write-back, and nothing after it.
    EXPECT_EQ(static_cast<int>(FakeTransfers().size()), Case.Transfers);
    EXPECT_EQ(FakeFirstSector(Drive0), Original);
    EXPECT_FALSE(FakeHasRecord(Drive0));

    FakeReset();
    SetUp();
    FakeSignalAfterTransfers(Case.AfterTransfer, SIGTERM);
    EXPECT_EQ(RunKeldron("--test --json"), 128 + SIGTERM);
    Json Doc = Document();
    EXPECT_EQ(Doc["verdict"], "stopped");
    EXPECT_EQ(Doc["exit_status"], 128 + SIGTERM);
    EXPECT_EQ(Doc["reason"], "stopped by signal SIGTERM");
    EXPECT_EQ(Doc["tests"].size(), static_cast<size_t>(Case.LastTest));
    EXPECT_EQ(Doc["sector_back"], true);
    EXPECT_EQ(Doc["restore"]["differing_bytes"], 0);
}

// After transfer 6, TEST #4's write, its read-back is 7 and the restore 8 and 9, so 9 in all.
// After 13 the last test is complete and the restore ends at 15. A signal after the first read
// still brings a write-back, as transfers 2 and 3, though no pattern was written.
INSTANTIATE_TEST_SUITE_P(Signals, SignalInRun,
                         ::testing::Values(SignalCase{"AfterTheFirstRead", 1, 3, 1},
                                           SignalCase{"DuringTheFourthTestsWrite", 6, 9, 4},
                                           SignalCase{"DuringTheLastTestsReadBack", 13, 15, 7}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The sector is already back when this signal comes, so no further transfer is made and 15 remains
// the total. The pass counts as done, but the verdict is "stopped" because four were still to
// come. The record and the hold, which last from pass to pass, must both be given up here.
TEST_F(TestSwitch, SignalBetweenPassesEndsWithTheRecordGone) {
    // Transfer 15 is the first pass's last read-back.
    FakeSignalAfterTransfers(15, SIGINT);
    EXPECT_EQ(RunKeldron("--test --passes 5 --json"), 128 + SIGINT);
    Json Doc = Document();
    EXPECT_EQ(Doc["verdict"], "stopped");
    EXPECT_EQ(Doc["passes"], 1);
    EXPECT_EQ(FakeTransfers().size(), 15u);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeHolds(Drive0), 0);
}

// The first stop is asked for after transfer 4 and taken at 15. The second is arranged at transfer
// 20, once the first is over, for transfer 21: that is 15 + 6, TEST #4's write in pass 2, and it
// is taken at 30. The run then goes on to a normal pass.
TEST_F(TestSwitch, StopTakesEffectOnlyWhileTheDriveHoldsItsOwnSector) {
    // Asked for in the middle of the first pass (after TEST #3's write), and again in the second.
    FakeStopAfterTransfers(4);
    FakeAfterTransfers(20, [] { FakeStopAfterTransfers(21); });
    EXPECT_EQ(RunKeldron("--test --passes 3"), 0);
    EXPECT_EQ(FakeStopsTaken(), (std::vector<int>{15, 30})) << "each stop waits for its pass's checked write-back";
}

// ---- Passes ---------------------------------------------------------------------------------------

TEST_F(TestSwitch, PassesShowTheLastPassAndCountTheVerdict) {
    EXPECT_EQ(RunKeldron("--test --passes 3"), 0);
    // The report of the last pass alone is printed, under its heading; the earlier passes show in
    // the progress lines.
    EXPECT_EQ(FakeStandardOutput(), "Pass 3 of 3\n" + PassingLines() + "PASSED (3 passes): " + Description0 + "\n");
    // Three passes of 15 transfers each: every pass reads the sector anew and makes its own
    // checked write-back.
    EXPECT_EQ(FakeTransfers().size(), 45u);
    // The empty entry at the end follows the last pass and leaves no progress text standing.
    EXPECT_EQ(FakeProgressLines(), (std::vector<std::string>{"keldron: pass 1 of 3", "keldron: pass 2 of 3",
                                                             "keldron: pass 3 of 3", ""}));
    // One record for the run, written over between passes, gone at its end.
    int Stores = 0, Rewrites = 0;
    for (const std::string& Event : FakeEvents()) {
        Stores += Event == "store 80h";
        Rewrites += Event == "rewrite 80h";
    }
    EXPECT_EQ(Stores, 1);
    // One rewrite fewer than there are passes, since the first pass makes the store.
    EXPECT_EQ(Rewrites, 2);
    EXPECT_FALSE(FakeHasRecord(Drive0));
    EXPECT_EQ(FakeHolds(Drive0), 0);

    FakeReset();
    SetUp();
    // One pass asked for is not the same as no --passes: the heading and the count appear, with
    // "pass" in the singular.
    EXPECT_EQ(RunKeldron("--test --passes=1"), 0);
    EXPECT_EQ(FakeStandardOutput(), "Pass 1 of 1\n" + PassingLines() + "PASSED (1 pass): " + Description0 + "\n");
}

TEST_F(TestSwitch, FailingPassEndsThePassesAndIsNamed) {
    // Pass 2's TEST #4 reads back one byte wrong: transfers 15 + 7.
    FakeCorruptRead(22, 0, 0x80);
    EXPECT_EQ(RunKeldron("--test --passes 4"), 1);
    const std::string& Out = FakeStandardOutput();
    // The output begins with the failing pass; nothing of pass 1, which passed, is printed.
    EXPECT_EQ(Out.rfind("Pass 2 of 4\n", 0), 0u);
    EXPECT_NE(Out.find("1 of the 512 bytes are not 55h !!!"), std::string::npos);
    // The tests after the failing one are not run, and neither are passes 3 and 4.
    EXPECT_EQ(Out.find("TEST #5"), std::string::npos);
    EXPECT_EQ(Out.substr(Out.rfind('\n', Out.size() - 2) + 1), "FAILED (pass 2 of 4): " + Description0 + "\n");
    EXPECT_EQ(FakeFirstSector(Drive0), Original);

    FakeReset();
    SetUp();
    FakeCorruptRead(22, 0, 0x80);
    EXPECT_EQ(RunKeldron("--test --passes 4 --json"), 1);
    Json Doc = Document();
    // The failing pass is counted, so 2 means one good pass and the one that failed.
    EXPECT_EQ(Doc["passes"], 2);
    EXPECT_EQ(Doc["tests"].size(), 4u) << "the failing pass's tests";
    EXPECT_EQ(Doc["tests"][3]["differing_bytes"], 1);
}

// ---- Outside text in the document ------------------------------------------------------------------

TEST_F(TestSwitch, DocumentEscapesControlAndNonAsciiBytesOfTheDescription) {
    // A path with an escape sequence, a bell, UTF-8 text and a byte that is not UTF-8.
    FakeSetDriveDescription(Drive0, "/img/\x1b[2Jx\x07 \xc3\xa9t\xc3\xa9 \xff.img (1.0 MiB, image file)");
    EXPECT_EQ(RunKeldron("--test --json"), 0);
    const std::string& Out = FakeStandardOutput();
    for (char Byte : Out.substr(0, Out.size() - 1)) ASSERT_TRUE(Byte >= 0x20 && Byte < 0x7F) << int(Byte);
    EXPECT_NE(Out.find(R"J("/img/\u001b[2Jx\u0007 \u00e9t\u00e9 \ufffd.img (1.0 MiB, image file)")J"), std::string::npos) << Out;
    // Parsing gives the text back with its control characters and accents. The invalid byte does
    // not return: EF BF BD is the UTF-8 form of the replacement character.
    EXPECT_EQ(Document()["drive"]["description"], "/img/\x1b[2Jx\x07 \xc3\xa9t\xc3\xa9 \xef\xbf\xbd.img (1.0 MiB, image file)");
}

}  // namespace

// ---- What the drive said ----------------------------------------------------------------------------

namespace {

struct AnswerCase {
    const char* Name;
    DriveAnswer Answer;
    const char* Member;    // the member that carries it, or nullptr for none
    // Parsed only where Member is set, so the empty text of the case without a member never
    // reaches the parser.
    const char* Expected;  // its value as JSON
};

// Works on WriteVerdictDocument directly, with a document filled by hand, as the fake drive gives
// no such answers during a run.
class DriveAnswerInDocument : public ::testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override { FakeReset(); }
    void TearDown() override { FakeReset(); }
};

// HasSense is what marks the three values as given. It must be set even when they are zero, as
// zero is a valid value: MediumError has an ascq of 00h.
DriveAnswer Sense(uint8_t Key, uint8_t Asc, uint8_t Ascq) {
    DriveAnswer Answer;
    Answer.HasSense = true;
    Answer.SenseKey = Key;
    Answer.Asc = Asc;
    Answer.Ascq = Ascq;
    return Answer;
}

// Sets the flag along with the status and leaves the sense fields at their defaults, so an answer
// carries one kind or the other.
DriveAnswer Nvme(uint16_t Status) {
    DriveAnswer Answer;
    Answer.HasNvmeStatus = true;
    Answer.NvmeStatus = Status;
    return Answer;
}

// The same answer is put in the test and in the restore, to show that both are written alike.
TEST_P(DriveAnswerInDocument, IsAMemberOfTheTestAndOfTheRestoreOnlyWhereTheDriveGaveIt) {
    const AnswerCase& Case = GetParam();
    VerdictDocument Document;
    Document.Verdict = "failed";
    Document.ExitStatus = 1;
    Document.TestCount = 1;
    Document.Tests[0].Number = 1;
    Document.Tests[0].Status = 0x10;
    Document.Tests[0].StatusText = "Uncorrectable read error";
    Document.Tests[0].Answer = Case.Answer;
    Document.Restored = true;
    Document.Restore.Answer = Case.Answer;
    const char* Reason = "";
    ASSERT_TRUE(WriteVerdictDocument(Document, Reason));
    Json Doc = Json::parse(FakeStandardOutput());
    // Both checks go through the same expectations: each must hold the expected member and not the
    // other one, and with no answer neither of them.
    for (const Json& Check : {Doc["tests"][0], Doc["restore"]}) {
        EXPECT_EQ(Check.contains("sense"), Case.Member != nullptr && std::string(Case.Member) == "sense");
        EXPECT_EQ(Check.contains("nvme_status"), Case.Member != nullptr && std::string(Case.Member) == "nvme_status");
        // Indexing a const Json with a key that it lacks is undefined, so the case without a
        // member must not get there.
        if (Case.Member != nullptr) {
            EXPECT_EQ(Check[Case.Member], Json::parse(Case.Expected)) << Check.dump();
        }
    }
    EXPECT_EQ(Doc["tests"][0]["status_text"], "Uncorrectable read error");
}

// Sense values are written as two hex digits and the NVMe status as three, padded with zeros: 0x2
// becomes "002h" and 0x281 becomes "281h".
INSTANTIATE_TEST_SUITE_P(
    Answers, DriveAnswerInDocument,
    ::testing::Values(AnswerCase{"None", DriveAnswer(), nullptr, ""},
                      AnswerCase{"MediumError", Sense(0x03, 0x11, 0x00), "sense", R"({"key":"03h","asc":"11h","ascq":"00h"})"},
                      AnswerCase{"DataProtect", Sense(0x07, 0x27, 0x01), "sense", R"({"key":"07h","asc":"27h","ascq":"01h"})"},
                      AnswerCase{"NvmeReadError", Nvme(0x281), "nvme_status", R"("281h")"},
                      AnswerCase{"NvmeSmallStatus", Nvme(0x2), "nvme_status", R"("002h")"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
