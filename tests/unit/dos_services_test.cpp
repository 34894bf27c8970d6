// The DOS services over Linux: error codes, files in the current directory, the clock, the
// command line and the end of the program.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

#include "linux/dos.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/process.h"

namespace {

std::string AsString(const Text& Value) { return std::string(Value.Chars, Value.Length); }

// ---- The error table ----------------------------------------------------------------------

TEST(DosErrorCode, MapsEveryErrnoTheFileCallsCanGive) {
    struct Row {
        int Error;
        uint16_t Code;
    };
    const Row Rows[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},   {EROFS, 5},   {EISDIR, 5},       {ELOOP, 5},   {EBADF, 6},    {ENOSPC, 101},
        {EDQUOT, 101}, {EFBIG, 101}, {EIO, 31},        {EEXIST, 80}, {EINVAL, 12},
        {EPROTO, 31},  // not a file error at all: the general failure
    };
    for (const Row& Entry : Rows) EXPECT_EQ(DosErrorCode(Entry.Error), Entry.Code) << "errno " << Entry.Error;
}

// ---- Files ----------------------------------------------------------------------------------

// Each test runs in a fresh directory of its own, which becomes the current directory.
class DosFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Previous = std::filesystem::current_path();
        Scratch.emplace("dos");
        Directory = Scratch->Path();
        ASSERT_EQ(chdir(Directory.c_str()), 0);
    }
    void TearDown() override {
        std::filesystem::current_path(Previous);
        Scratch.reset();
    }

    static void Put(const std::string& Name, const std::string& Bytes, mode_t Mode = 0644) {
        std::ofstream(Name, std::ios::binary) << Bytes;
        chmod(Name.c_str(), Mode);
    }
    static std::string Get(const std::string& Name) {
        std::ifstream In(Name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    static bool Exists(const std::string& Name) {
        struct stat Status;
        return lstat(Name.c_str(), &Status) == 0;
    }

    std::filesystem::path Previous;
    std::optional<support::TempDir> Scratch;  // the test's own directory, gone with it
    std::string Directory;
};

TEST_F(DosFiles, MissingFileIsCodeTwoForEveryCall) {
    FileHandle Handle = -1;
    EXPECT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 2);
    EXPECT_EQ(FileOpen("MBR.BIN", ReadWriteMode, Handle), 2);
    EXPECT_EQ(FileErase("MBR.BIN"), 2);
    EXPECT_EQ(FileOpen("NOWHERE/MBR.BIN", ReadOnlyMode, Handle), 2);
    EXPECT_EQ(FileCreate("NOWHERE/MBR.BIN", Handle), 2);
}

// Root ignores permission bits, so this is the case that matters most when the suite runs as root.
TEST_F(DosFiles, ReadOnlyFileRefusesWritingCreatingAndErasing) {
    Put("MBR.BIN", "kept", 0444);
    FileHandle Handle = -1;
    EXPECT_EQ(FileOpen("MBR.BIN", ReadWriteMode, Handle), 5);
    EXPECT_EQ(FileCreate("MBR.BIN", Handle), 5);
    EXPECT_EQ(FileErase("MBR.BIN"), 5);
    EXPECT_EQ(Get("MBR.BIN"), "kept");

    ASSERT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 0);
    uint8_t Bytes[4];
    EXPECT_EQ(FileRead(Handle, Bytes, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Bytes), 4), "kept");
    EXPECT_EQ(FileClose(Handle), 0);
}

TEST_F(DosFiles, AnyWriteBitMakesTheFileWritable) {
    Put("MBR.BIN", "old", 0200);
    FileHandle Handle = -1;
    ASSERT_EQ(FileCreate("MBR.BIN", Handle), 0);
    EXPECT_EQ(FileClose(Handle), 0);
    EXPECT_EQ(Get("MBR.BIN"), "");
}

TEST_F(DosFiles, CreateRefusesSymbolicLinksAndWritesNothing) {
    Put("target", "precious");
    ASSERT_EQ(symlink("target", "MBR.BIN"), 0);
    ASSERT_EQ(symlink("absent", "KELDRON.TXT"), 0);
    FileHandle Handle = -1;
    EXPECT_EQ(FileCreate("MBR.BIN", Handle), 5);
    EXPECT_EQ(FileCreate("KELDRON.TXT", Handle), 5);
    EXPECT_EQ(Get("target"), "precious");
    EXPECT_FALSE(Exists("absent"));
}

TEST_F(DosFiles, CreateMakesANewFileOrEmptiesAnOldOne) {
    Put("MBR.BIN", "a much longer earlier content");
    const uint8_t Bytes[] = {0x55, 0xAA, 0x00};
    for (const char* Name : {"MBR.BIN", "KELDRON.TXT"}) {
        FileHandle Handle = -1;
        ASSERT_EQ(FileCreate(Name, Handle), 0) << Name;
        EXPECT_EQ(FileWrite(Handle, Bytes, 3), 0);
        EXPECT_EQ(FileClose(Handle), 0);
        EXPECT_EQ(Get(Name), std::string("\x55\xAA\x00", 3)) << Name;
    }
}

TEST_F(DosFiles, DirectoriesAndFifosAreNoFiles) {
    ASSERT_EQ(mkdir("MBR.BIN", 0755), 0);
    ASSERT_EQ(mkfifo("KELDRON.TXT", 0644), 0);
    alarm(20);  // an open that waited for a writer on the FIFO would hang here
    FileHandle Handle = -1;
    for (const char* Name : {"MBR.BIN", "KELDRON.TXT"}) {
        EXPECT_EQ(FileOpen(Name, ReadOnlyMode, Handle), 5) << Name;
        EXPECT_EQ(FileOpen(Name, ReadWriteMode, Handle), 5) << Name;
        EXPECT_EQ(FileCreate(Name, Handle), 5) << Name;
    }
    EXPECT_EQ(FileErase("MBR.BIN"), 5);
    alarm(0);
}

TEST_F(DosFiles, OpeningNeverTouchesWhatIsNoFile) {
    // The FIFO stands in for a device behind a symbolic link: watching it shows whether the open
    // reached it at all.
    ASSERT_EQ(mkfifo("device", 0644), 0);
    ASSERT_EQ(symlink("device", "MBR.BIN"), 0);
    int Watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(inotify_add_watch(Watch, "device", IN_OPEN), 0);
    FileHandle Handle = -1;
    EXPECT_EQ(FileOpen("MBR.BIN", ReadWriteMode, Handle), 5);
    EXPECT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 5);
    char Events[256];
    EXPECT_LT(read(Watch, Events, sizeof Events), 0) << "the FIFO was opened";
    close(Watch);
}

TEST_F(DosFiles, SizeIsTheWholeLengthAndNeverWrapsRound) {
    struct Row {
        off_t Length;
        uint32_t Size;
    };
    const Row Rows[] = {{0, 0}, {511, 511}, {512, 512}, {66048, 66048}, {0x100000000LL + 512, 0xFFFFFFFFu}};
    for (const Row& Entry : Rows) {
        Put("MBR.BIN", "");
        ASSERT_EQ(truncate("MBR.BIN", Entry.Length), 0);  // sparse: no real space taken
        FileHandle Handle = -1;
        ASSERT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 0);
        uint32_t Size = 1;
        EXPECT_EQ(FileSize(Handle, Size), 0);
        EXPECT_EQ(Size, Entry.Size) << Entry.Length;
        EXPECT_EQ(FileClose(Handle), 0);
    }
}

TEST_F(DosFiles, ReadsExactlyTheCountAndGivesOneHundredAtTheEnd) {
    Put("MBR.BIN", "ABC");
    FileHandle Handle = -1;
    ASSERT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 0);
    std::string Seen;
    uint8_t Byte = 0;
    for (int Index = 0; Index < 3; Index++) {
        ASSERT_EQ(FileRead(Handle, &Byte, 1), 0);
        Seen += static_cast<char>(Byte);
    }
    EXPECT_EQ(Seen, "ABC");
    EXPECT_EQ(FileRead(Handle, &Byte, 1), 100);
    EXPECT_EQ(FileClose(Handle), 0);

    // Fewer bytes left than asked for is a failure too, not a partial success.
    ASSERT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 0);
    uint8_t Four[4];
    EXPECT_EQ(FileRead(Handle, Four, 4), 100);
    EXPECT_EQ(FileClose(Handle), 0);
}

TEST_F(DosFiles, ClosedHandleIsCodeSix) {
    Put("MBR.BIN", "x");
    FileHandle Handle = -1;
    ASSERT_EQ(FileOpen("MBR.BIN", ReadOnlyMode, Handle), 0);
    ASSERT_EQ(FileClose(Handle), 0);
    uint8_t Byte = 0;
    uint32_t Size = 0;
    EXPECT_EQ(FileRead(Handle, &Byte, 1), 6);
    EXPECT_EQ(FileWrite(Handle, &Byte, 1), 6);
    EXPECT_EQ(FileSize(Handle, Size), 6);
    EXPECT_EQ(FileClose(Handle), 6);
}

// A file that reaches its size limit behaves as a full disk: the short write and the refused
// one both give 101.
TEST_F(DosFiles, FullDiskIsCodeOneHundredAndOne) {
    struct rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    struct sigaction Ignore = {}, SavedAction;
    Ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &Ignore, &SavedAction), 0);

    FileHandle Handle = -1;
    ASSERT_EQ(FileCreate("KELDRON.TXT", Handle), 0);
    struct rlimit Small = Saved;
    Small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    const uint8_t Bytes[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    uint16_t First = FileWrite(Handle, Bytes, 8);   // 8 of 10
    uint16_t Second = FileWrite(Handle, Bytes, 8);  // only 2 fit
    uint16_t Third = FileWrite(Handle, Bytes, 1);   // none fits
    setrlimit(RLIMIT_FSIZE, &Saved);
    sigaction(SIGXFSZ, &SavedAction, nullptr);

    EXPECT_EQ(First, 0);
    EXPECT_EQ(Second, 101);
    EXPECT_EQ(Third, 101);
    EXPECT_EQ(FileClose(Handle), 0);
    EXPECT_EQ(Get("KELDRON.TXT"), "1234567812");
}

TEST_F(DosFiles, EraseRemovesTheNameOnly) {
    Put("MBR.BIN", "x");
    EXPECT_EQ(FileErase("MBR.BIN"), 0);
    EXPECT_FALSE(Exists("MBR.BIN"));

    Put("target", "precious", 0444);
    ASSERT_EQ(symlink("target", "MBR.BIN"), 0);
    EXPECT_EQ(FileErase("MBR.BIN"), 0);
    EXPECT_FALSE(Exists("MBR.BIN"));
    EXPECT_EQ(Get("target"), "precious");
}

TEST_F(DosFiles, NameWithAnEmbeddedNulNamesNoFile) {
    Put("MBR", "x");
    FileHandle Handle = -1;
    const Text Name("MBR\0.BIN", 8);
    EXPECT_EQ(FileOpen(Name, ReadOnlyMode, Handle), 2);
    EXPECT_EQ(FileCreate(Name, Handle), 2);
    EXPECT_EQ(FileErase(Name), 2);
    EXPECT_EQ(Get("MBR"), "x");
}

// ---- Clock ----------------------------------------------------------------------------------

// In a zone three hours east of UTC with no daylight saving, the hour must be UTC's plus three:
// a clock read in UTC instead of local time fails this.
TEST(DosClock, DateAndTimeAreLocal) {
    setenv("TZ", "KLD-3", 1);
    tzset();
    // The seconds by the clock that the program reads: time() may lag it by a tick just after a
    // second boundary.
    auto Seconds = [] {
        struct timespec Now;
        clock_gettime(CLOCK_REALTIME, &Now);
        return Now.tv_sec;
    };
    for (int Attempt = 0; Attempt < 5; Attempt++) {
        time_t Before = Seconds();
        uint16_t Year;
        uint8_t Month, Day, Hour, Minute, Second, Hundredths;
        GetDate(Year, Month, Day);
        GetTime(Hour, Minute, Second, Hundredths);
        time_t After = Seconds();
        if (Before != After) continue;  // a second boundary fell between the calls
        time_t Shifted = Before + 3 * 3600;
        struct tm Expected;
        gmtime_r(&Shifted, &Expected);
        EXPECT_EQ(Year, Expected.tm_year + 1900);
        EXPECT_EQ(Month, Expected.tm_mon + 1);
        EXPECT_EQ(Day, Expected.tm_mday);
        EXPECT_EQ(Hour, Expected.tm_hour);
        EXPECT_EQ(Minute, Expected.tm_min);
        EXPECT_EQ(Second, Expected.tm_sec);
        EXPECT_LT(Hundredths, 100);
        return;
    }
    FAIL() << "the clock never held still for one second";
}

TEST(DosClock, HundredthsMove) {
    uint8_t Hour, Minute, Second, Hundredths;
    GetTime(Hour, Minute, Second, Hundredths);
    uint8_t First = Hundredths;
    // Within a second the hundredths must take another value: a constant 0 would never do so.
    for (int Attempt = 0; Attempt < 200; Attempt++) {
        struct timespec Step = {0, 10 * 1000 * 1000};
        nanosleep(&Step, nullptr);
        GetTime(Hour, Minute, Second, Hundredths);
        if (Hundredths != First) return;
    }
    FAIL() << "hundredths stayed at " << int(First);
}

// ---- Command line and the end of the program -------------------------------------------------

Text CommandLineOf(std::vector<std::string> Arguments) {
    std::vector<char*> Pointers;
    for (std::string& Argument : Arguments) Pointers.push_back(Argument.data());
    Pointers.push_back(nullptr);
    StartPlatform(static_cast<int>(Arguments.size()), Pointers.data());
    return CommandLine();
}

TEST(DosCommandLine, ArgumentsJoinedWithSingleBlanksAndCutAt255) {
    struct Row {
        std::vector<std::string> Arguments;
        std::string Line;
    };
    const std::string Long(300, 'x');
    const Row Rows[] = {
        {{"keldron"}, ""},
        {{"keldron", "/FILE"}, "/FILE"},
        {{"keldron", "/FILE "}, "/FILE "},
        {{"keldron", "/file", "/FILE"}, "/file /FILE"},
        {{"keldron", "", "x"}, " x"},
        {{"keldron", Long}, Long.substr(0, 255)},
        {{"keldron", "ab", Long}, "ab " + Long.substr(0, 252)},
    };
    for (const Row& Entry : Rows) EXPECT_EQ(AsString(CommandLineOf(Entry.Arguments)), Entry.Line);
}

void HookThatEndsTheProgramItself() {
    ssize_t Ignored = write(2, "hook\n", 5);
    (void)Ignored;
    Halt(9, "from the hook");
}

class DosHalt : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "fast";
        Scratch.emplace("halt");
        Directory = Scratch->Path();
        Screen = Directory + "/screen";
    }
    void TearDown() override { Scratch.reset(); }

    std::string ScreenText() {
        std::ifstream In(Screen, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    // Sends the console's output to the screen file before ending the program.
    void CaptureScreen() {
        int Fd = open(Screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(Fd, 1);
        close(Fd);
    }

    std::optional<support::TempDir> Scratch;  // the test's own directory, gone with it
    std::string Directory;
    std::string Screen;
};

TEST_F(DosHalt, EndsWithTheCodeAndTheReportOnALineOfItsOwn) {
    EXPECT_EXIT(
        {
            CaptureScreen();
            ExitProc = nullptr;
            HaltWithReport(101, Text("Runtime error 101 at writing KELDRON.TXT."));
        },
        ::testing::ExitedWithCode(101), "^$");
    EXPECT_EQ(ScreenText(), "\r\nRuntime error 101 at writing KELDRON.TXT.\r\n");
}

// Why the program ends is no part of the screen: it goes to stderr, on a line of its own after
// whatever screen row was left open.
TEST_F(DosHalt, AMessageGoesToTheErrorOutputAfterTheScreensLastRow) {
    EXPECT_EXIT(
        {
            CaptureScreen();
            SetColourTextMode();
            ConsoleWrite(Text("Enter option: "));
            Halt(130, "keldron: stopped by Ctrl-C.");
        },
        ::testing::ExitedWithCode(130), "^keldron: stopped by Ctrl-C.\n$");
    EXPECT_EQ(ScreenText(), "Enter option: \r\n");
}

TEST_F(DosHalt, WithoutALastLineWritesNothing) {
    EXPECT_EXIT(
        {
            CaptureScreen();
            Halt(0);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(ScreenText(), "");
}

// The hook runs first and only once, even when it ends the program itself.
TEST_F(DosHalt, HookRunsOnceBeforeTheLastLine) {
    EXPECT_EXIT(
        {
            CaptureScreen();
            ExitProc = HookThatEndsTheProgramItself;
            Halt(3, "outer");
        },
        ::testing::ExitedWithCode(9), "^hook\nfrom the hook\n$");
    EXPECT_EQ(ScreenText(), "");
}

}  // namespace
