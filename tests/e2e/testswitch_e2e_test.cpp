// The real binary under --test: no terminal, stdout and stderr in files, on images and a read-only
// loop device, with faults injected by strace, a killed run's record, signals, a full stdout, paths
// with control and non-UTF-8 bytes, and twenty runs at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace {

using namespace e2e;
using Json = nlohmann::json;

// One run of the binary with no terminal: stdin from /dev/null (or closed), stdout and stderr
// into files of WorkDir (or stdout into StdoutPath), under Under.
struct Outcome {
    // Out stays empty when the run was given a StdoutPath of its own, so a check on Out means
    // something only for runs that keep the default file.
    std::string Out, Err;
    ExitStatus Status;
};

// The defaults describe a plain text run with no drive wired: Env is empty, so a test must add
// KELDRON_HD0 itself or start from With().
struct RunOptions {
    std::vector<std::string> Arguments = {"--test"};
    // Laid over Spawn's own variables, so an entry here replaces the default of the same name,
    // XDG_STATE_HOME for example.
    Environment Env;
    // Words put in front of the binary, such as strace and its options; empty runs the binary
    // directly.
    Wrapper Under;
    bool CloseStdin = false;
    std::string StdoutPath;  // "" for a file of the run's own
    bool CloseStdout = false;
    bool OwnGroup = false;   // a process group of its own, which job control can stop
    // Read by RunTest alone. A test that calls Spawn directly passes its own limit to Wait.
    int TimeoutMs = 30000;
};

// A file that is missing or cannot be opened reads as "", the same as an empty one, so the checks
// on the text have to tell the two apart.
std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream All;
    All << In.rdbuf();
    return All.str();
}

// The monotonic clock does not jump when the system time is set, so deadlines and measured waits
// hold. 12 s and 345678901 ns give 12345.
long long NowMs() {
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return Now.tv_sec * 1000LL + Now.tv_nsec / 1000000;
}

// Starts the program and returns its process id without waiting; the caller must reap it with
// Wait. The argument and environment texts are put together before the fork, and the child then
// arranges its descriptors and turns into the program.
pid_t Spawn(const std::string& WorkDir, const RunOptions& Options, const std::string& OutPath, const std::string& ErrPath) {
    std::vector<std::string> Words = Options.Under;
    Words.push_back(KELDRON_BINARY);
    for (const std::string& Argument : Options.Arguments) Words.push_back(Argument);
    // The program gets this list and nothing of the test process's own environment, so a
    // KELDRON_HD1 set in the developer's shell cannot reach a run.
    Environment All = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
                       {"HOME", "/tmp"},
                       {"XDG_STATE_HOME", WorkDir + "/state"},
                       {"LC_ALL", "C.UTF-8"}};
    // The leak check of a sanitizer build does not work in a process that is being traced, and
    // would fail a run under strace for no fault of the program. It is set before Options.Env is
    // applied, so a test can still replace it.
    if (!Options.Under.empty()) All["ASAN_OPTIONS"] = "detect_leaks=0";
    for (const auto& [Name, Value] : Options.Env) All[Name] = Value;
    std::vector<std::string> EnvList;
    for (const auto& [Name, Value] : All) EnvList.push_back(Name + "=" + Value);
    pid_t Child = fork();
    if (Child != 0) return Child;
    // A failed start shows as status 126 here or 127 below, the numbers a shell uses. _exit leaves
    // without running the exit handlers or flushing the buffers copied from the test process,
    // which would print its pending output twice.
    if (chdir(WorkDir.c_str()) != 0) _exit(126);
    int In = open("/dev/null", O_RDONLY);
    dup2(In, 0);
    if (Options.CloseStdin) close(0);
    int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    dup2(Out, 1);
    dup2(Err, 2);
    // Closed after the dup2 calls: had descriptor 1 been closed before the files were opened, an
    // open could have been given that number again.
    if (Options.CloseStdout) close(1);
    // The default action of SIGTSTP is dropped in an orphaned process group, which the test's own
    // group may be under a build server. A new group whose parent sits in another group of the
    // same session is not orphaned, so the stop takes effect.
    if (Options.OwnGroup) setpgid(0, 0);
    // The pointers lead into Words and EnvList, which must stay unchanged until the exec. Both
    // lists end in a null pointer, as exec requires.
    std::vector<char*> Argv, Envp;
    for (std::string& Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    for (std::string& Pair : EnvList) Envp.push_back(Pair.data());
    Envp.push_back(nullptr);
    // The first word is looked up in the PATH of the test process, not in the one put into Envp;
    // that one serves the program once it runs.
    execvpe(Argv[0], Argv.data(), Envp.data());
    _exit(127);
}

// Polls every 5 ms until Child ends or the time is up, and reaps it in both cases, so no zombie
// stays behind. Child is the process Spawn started: with a wrapper, the status and the kill
// concern the wrapper.
ExitStatus Wait(pid_t Child, int TimeoutMs) {
    ExitStatus Status;
    long long Deadline = NowMs() + TimeoutMs;
    for (;;) {
        int Raw = 0;
        pid_t Done = waitpid(Child, &Raw, WNOHANG);
        if (Done == Child) {
            Status.Exited = WIFEXITED(Raw);
            // -1 is no possible exit status, so a run ended by a signal cannot match an expected
            // code.
            Status.Code = Status.Exited ? WEXITSTATUS(Raw) : -1;
            Status.Signalled = WIFSIGNALED(Raw);
            Status.Signal = Status.Signalled ? WTERMSIG(Raw) : 0;
            return Status;
        }
        // Looked at after waitpid, so a child that ended during the last sleep is reported with
        // its own status and not as timed out.
        if (NowMs() > Deadline) {
            kill(Child, SIGKILL);
            waitpid(Child, &Raw, 0);
            Status.TimedOut = true;
            return Status;
        }
        usleep(5000);
    }
}

// Runs the program to its end and collects what it wrote. The counter goes on across the tests of
// the process, so a second run in the same directory gets run2.out and run2.err and does not
// overwrite the first one's files.
Outcome RunTest(const std::string& WorkDir, const RunOptions& Options) {
    static int Counter = 0;
    std::string Base = WorkDir + "/run" + std::to_string(++Counter);
    std::string OutPath = Options.StdoutPath.empty() ? Base + ".out" : Options.StdoutPath;
    pid_t Child = Spawn(WorkDir, Options, OutPath, Base + ".err");
    Outcome Result;
    Result.Status = Wait(Child, Options.TimeoutMs);
    // A path given by the test is not read back: /dev/full delivers zero bytes without end, and
    // reading it would never finish.
    if (Options.StdoutPath.empty()) Result.Out = ReadText(OutPath);
    Result.Err = ReadText(Base + ".err");
    return Result;
}

// False for a run that was ended by a signal, even when the shell would report that signal as
// Code.
bool ExitedWith(const Outcome& Done, int Code) { return Done.Status.Exited && Done.Status.Code == Code; }

// The last line without its line end. For "a\nb\n" the search starts at index 2, finds the line
// end at 1 and returns "b"; for "ok\n" it finds none and returns "ok". Output that stops in
// mid-line comes back marked, so that a comparison with the expected verdict fails and shows the
// text.
std::string LastLine(const std::string& Out) {
    if (Out.empty() || Out.back() != '\n') return "(no line end) " + Out;
    size_t Start = Out.rfind('\n', Out.size() - 2);
    return Out.substr(Start == std::string::npos ? 0 : Start + 1, Out.size() - (Start == std::string::npos ? 0 : Start + 1) - 1);
}

Json Parsed(const Outcome& Done) {
    // The false turns off exceptions: text that is no JSON gives a discarded value, which the next
    // line reports along with the text.
    Json Doc = Json::parse(Done.Out, nullptr, false);
    EXPECT_FALSE(Doc.is_discarded()) << Done.Out;
    // The first line end must also be the last byte. For empty output both sides wrap to the same
    // largest value and agree, so it is the check above that catches that case.
    EXPECT_EQ(Done.Out.find('\n'), Done.Out.size() - 1) << "one document on one line";
    return Doc;
}

// One image wired as hard drive 0. The helpers work from Image as it stands, so a test that
// renames the image or points KELDRON_HD0 elsewhere has to spell out the path and description it
// expects.
class TestSwitchE2e : public ImageFixture {
protected:
    Environment Wired() { return {{"KELDRON_HD0", Image}}; }
    // The options come back by value, so a test can change the arguments or the wiring for its
    // next run without touching another test's.
    RunOptions With(std::vector<std::string> Arguments, const Wrapper& Under = {}) {
        RunOptions Options;
        Options.Arguments = std::move(Arguments);
        Options.Env = Wired();
        Options.Under = Under;
        return Options;
    }
    std::string Described() { return ImageDescription(Image); }
    // Follows from the XDG_STATE_HOME that Spawn sets by default; a test that replaces the
    // variable cannot find its record through this path.
    std::string Record() { return Dir.Path() + "/state/keldron/" + KeptRecordName(Image); }
    // strace with Injections counted over the image's own calls only: the loader's reads of the
    // libraries (and a sanitizer's) never count.
    Wrapper OnImage(const std::string& Log, const std::vector<std::string>& Injections = {}) {
        // Spawn appends the binary after these words, so -P and the path are still read as
        // strace's options. With the calls narrowed to the image, "pwrite64:...:when=3" means the
        // third write to the drive.
        Wrapper Words = Strace(Log, Injections);
        Words.push_back("-P");
        Words.push_back(Image);
        return Words;
    }
};

// ---- Passing runs ---------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, PassingRunWithoutATerminalOrKeysPassesAndLeavesTheImageAsItWas) {
    RunOptions Options = With({"--test"});
    Options.CloseStdin = true;
    // The second drive is never looked at: a path that does not exist refuses nothing here.
    Options.Env["KELDRON_HD1"] = Dir.File("no-such.img");
    Outcome Done = RunTest(Dir.Path(), Options);
    EXPECT_TRUE(ExitedWith(Done, 0)) << Describe(Done.Status) << Done.Err;
    EXPECT_EQ(LastLine(Done.Out), "PASSED: " + Described());
    EXPECT_NE(Done.Out.find("Writing back first sector ..... Done\n"), std::string::npos);
    EXPECT_EQ(Done.Out.find('\x1b'), std::string::npos);
    EXPECT_EQ(Done.Out.find('\r'), std::string::npos);
    EXPECT_EQ(Done.Out.find("Press a key"), std::string::npos);
    EXPECT_EQ(Done.Err, "");
    ExpectImageUnchanged("after --test");
    // The runN.out and runN.err files of RunTest are let through by their prefix. no-such.img is
    // not on the list, so this also shows that the missing second drive was not created.
    for (const std::string& Entry : Dir.Entries())
        EXPECT_TRUE(Entry == "hd0.img" || Entry == "state" || Entry.rfind("run", 0) == 0) << "no report, no MBR.BIN: " << Entry;
}

TEST_F(TestSwitchE2e, NeverTouchesTheTerminalsModesNorReadsStdin) {
    SKIP_WITHOUT_STRACE();
    std::string Log = Dir.File("strace.log");
    // Strace is used without the image filter here: the calls looked for concern the terminal and
    // descriptor 0, and OnImage would hide them from the log.
    Outcome Done = RunTest(Dir.Path(), With({"--test", "--json"}, Strace(Log)));
    EXPECT_TRUE(ExitedWith(Done, 0)) << Describe(Done.Status) << Done.Err;
    EXPECT_EQ(Parsed(Done)["verdict"], "passed");
    for (const std::string& Call : StraceLines(Log)) {
        // TCSETS is also the start of TCSETSW and TCSETSF, so the waiting and flushing ways of
        // setting the modes are found too.
        EXPECT_EQ(Call.find("TCSETS"), std::string::npos) << Call;
        // rfind with position 0 can match nowhere but at the very start, so this asks whether the
        // logged call begins with a read of descriptor 0.
        EXPECT_NE(Call.rfind("read(0,", 0), 0u) << Call;
        EXPECT_EQ(Call.find("poll([{fd=0"), std::string::npos) << Call;
    }
}

// ---- Faults injected at the drive's transfers ---------------------------------------------------------

struct InjectedCase {
    const char* Name;
    std::string Injection;  // on the image's pwrite64/pread64
    int Exit;
    const char* Verdict;     // the last line's start
    // The number of tests expected in the document. TEST #1 just reads and the later ones write
    // once each, so a fault at the third write ends the run in TEST #4.
    int LastTest;
    // The drive status of the last listed test, not the exit status of the process. It is 0 when
    // that test passed and the failure came afterwards, in the write-back.
    int LastStatus;
};

class InjectedFault : public TestSwitchE2e, public ::testing::WithParamInterface<InjectedCase> {};

TEST_P(InjectedFault, EndsWithItsVerdictAndTheSectorBack) {
    SKIP_WITHOUT_STRACE();
    const InjectedCase& Case = GetParam();
    // The case runs twice, as text and as JSON. A fresh strace counts from one again, so the same
    // injection hits the same transfer both times; the logs have separate names.
    Outcome Done = RunTest(Dir.Path(), With({"--test"}, OnImage(Dir.File("a.log"), {Case.Injection})));
    EXPECT_TRUE(ExitedWith(Done, Case.Exit)) << Describe(Done.Status) << Done.Err;
    EXPECT_EQ(LastLine(Done.Out), std::string(Case.Verdict) + ": " + Described()) << Done.Out;
    ExpectImageUnchanged(Case.Name);
    Outcome AsJson = RunTest(Dir.Path(), With({"--json", "--test"}, OnImage(Dir.File("b.log"), {Case.Injection})));
    EXPECT_TRUE(ExitedWith(AsJson, Case.Exit)) << Describe(AsJson.Status) << AsJson.Err;
    Json Doc = Parsed(AsJson);
    EXPECT_EQ(Doc["exit_status"], Case.Exit);
    // An assertion that ends the test, because back() below must not be called on an empty array.
    ASSERT_EQ(Doc["tests"].size(), static_cast<size_t>(Case.LastTest)) << Doc.dump();
    EXPECT_EQ(Doc["tests"].back()["status"], Case.LastStatus);
    EXPECT_EQ(Doc["sector_back"], true);
    EXPECT_TRUE(Doc["record"].is_null());
    ExpectImageUnchanged(Case.Name);
    EXPECT_FALSE(access(Record().c_str(), F_OK) == 0) << "the record is gone";
}

// Writes 1 to 6 belong to TEST #2 to TEST #7 and write 7 is the write-back. Reads start one test
// earlier: the third read is TEST #3 reading back. A change in the number of transfers a test
// makes moves these counts. The names become part of the test names, so they may hold letters and
// digits but no spaces.
INSTANTIATE_TEST_SUITE_P(
    Strace, InjectedFault,
    ::testing::Values(InjectedCase{"ThirdWriteFails", "pwrite64:error=EIO:when=3", 1, "FAILED", 4, 0x20},
                      InjectedCase{"FirstWriteRefused", "pwrite64:error=EROFS:when=1", 1, "FAILED", 2, 0x03},
                      InjectedCase{"ThirdReadFails", "pread64:error=EIO:when=3", 1, "FAILED", 3, 0x10},
                      // TEST #7 passes; the write-back fails once and the way out puts it back.
                      InjectedCase{"WriteBackFailsOnce", "pwrite64:error=EIO:when=7", 1, "FAILED", 7, 0x00}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TestSwitchE2e, WriteBackThatNeverWorksLeavesTestDataAndNamesTheRecord) {
    SKIP_WITHOUT_STRACE();
    // The plus makes the seventh write and those after it fail, so the second attempt on the way
    // out fails as well. With when=7, as in WriteBackFailsOnce, that attempt succeeds and the exit
    // status is 1 instead of 3.
    Outcome Done = RunTest(Dir.Path(), With({"--test", "--json"}, OnImage(Dir.File("a.log"), {"pwrite64:error=EIO:when=7+"})));
    EXPECT_TRUE(ExitedWith(Done, 3)) << Describe(Done.Status) << Done.Err;
    Json Doc = Parsed(Done);
    EXPECT_EQ(Doc["verdict"], "test data left");
    EXPECT_EQ(Doc["sector_back"], false);
    EXPECT_EQ(Doc["record"], Record());
    EXPECT_NE(Done.Err.find("its kept copy is in " + Record()), std::string::npos) << Done.Err;
    // The record holds the sector as it was, at its very end.
    std::string Kept = ReadText(Record());
    // Guards the step back of 512 bytes from the end in the next comparison.
    ASSERT_GE(Kept.size(), 512u);
    EXPECT_EQ(Bytes(Kept.end() - 512, Kept.end()), Bytes(Original.begin(), Original.begin() + 512));
}

// ---- A read-only loop device -------------------------------------------------------------------------

TEST_F(TestSwitchE2e, ReadOnlyLoopDeviceFailsWithStatusThreeAndIsNeverWritten) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image, true);
    // Attach returns why it failed, or "" on success; a machine where no loop device can be had
    // skips the test instead of failing it.
    if (!Why.empty()) SKIP_WITHOUT(Why);
    RunOptions Options = With({"--test", "--json"});
    Options.Env["KELDRON_HD0"] = Loop.Device();
    Outcome Done = RunTest(Dir.Path(), Options);
    // The three in the test's name is the drive status checked below; the process itself ends with
    // 1, as for other failed tests.
    EXPECT_TRUE(ExitedWith(Done, 1)) << Describe(Done.Status) << Done.Err;
    Json Doc = Parsed(Done);
    EXPECT_EQ(Doc["verdict"], "failed");
    EXPECT_EQ(Doc["drive"]["path"], Loop.Device());
    EXPECT_EQ(Doc["drive"]["read_only"], true);
    EXPECT_EQ(Doc["drive"]["size_bytes"], 1 << 20);
    EXPECT_EQ(Doc["drive"]["logical_sector_bytes"], 512);
    // TEST #1 reads and passes, TEST #2 is the first to write and is refused, so the list stops
    // there and index 1 is the failure.
    ASSERT_EQ(Doc["tests"].size(), 2u);
    EXPECT_EQ(Doc["tests"][1]["status"], 3);
    EXPECT_EQ(Doc["tests"][1]["status_text"], "Write attempt on protected disk");
    // Nothing reached the drive, so there is no write-back to report, yet the sector counts as
    // back because it holds what it held before.
    EXPECT_TRUE(Doc["restore"].is_null());
    EXPECT_EQ(Doc["sector_back"], true);
    Options.Arguments = {"--test"};
    Outcome Plain = RunTest(Dir.Path(), Options);
    EXPECT_TRUE(ExitedWith(Plain, 1));
    // Described() would name the image, but the program was given the device. The line is
    // therefore checked by its start and, below, by its read-only ending.
    EXPECT_EQ(LastLine(Plain.Out).rfind("FAILED: " + Loop.Device() + " (1.0 MiB, loop device of " + Image, 0), 0u) << Plain.Out;
    EXPECT_NE(LastLine(Plain.Out).find(", read-only)"), std::string::npos);
    Loop.Detach();
    ExpectImageUnchanged("read-only loop device");
}

// ---- A killed run, and the record it left -----------------------------------------------------------------

TEST_F(TestSwitchE2e, KilledRunsRecordStandsAndTheNextRunWritesNothing) {
    SKIP_WITHOUT_STRACE();
    // Killed as TEST #4 begins its write: the image holds TEST #3's FFh.
    Outcome Killed = RunTest(Dir.Path(), With({"--test"}, OnImage(Dir.File("k.log"), {"pwrite64:signal=SIGKILL:when=3"})));
    // How the tracer reports a killed program does not matter here, so long as it is no success.
    // What the kill left behind is what the next lines establish.
    EXPECT_FALSE(ExitedWith(Killed, 0)) << Describe(Killed.Status);
    Bytes AfterKill = ReadFileBytes(Image);
    // The rest of the test rests on this state: a sector full of test data and a record that holds
    // the original. Without it the next run would have nothing to refuse.
    ASSERT_EQ(Bytes(AfterKill.begin(), AfterKill.begin() + 512), Bytes(512, 0xFF));
    ASSERT_EQ(access(Record().c_str(), F_OK), 0);

    Outcome Next = RunTest(Dir.Path(), With({"--test"}));
    EXPECT_TRUE(ExitedWith(Next, 3)) << Describe(Next.Status) << Next.Err;
    EXPECT_EQ(LastLine(Next.Out), "TEST DATA LEFT: " + Described());
    EXPECT_NE(Next.Err.find("still holds the FFh pattern of that test; nothing was written."), std::string::npos) << Next.Err;
    EXPECT_NE(Next.Err.find(Record() + "; start keldron without --test to look at it."), std::string::npos) << Next.Err;
    // The refusal before it changed neither image nor record, so the JSON run meets the same state
    // and must reach the same verdict.
    Outcome AsJson = RunTest(Dir.Path(), With({"--test", "--json"}));
    EXPECT_TRUE(ExitedWith(AsJson, 3));
    Json Doc = Parsed(AsJson);
    EXPECT_EQ(Doc["verdict"], "test data left");
    EXPECT_EQ(Doc["record"], Record());
    EXPECT_EQ(Doc["passes"], 0);
    EXPECT_EQ(Doc["sector_back"], false);
    EXPECT_EQ(ReadFileBytes(Image), AfterKill) << "nothing was written";

    // Once the sector is back by other means, the record goes and the test runs.
    Bytes Fixed = AfterKill;
    // Just the first sector is put back; the rest of Fixed is what the killed run left, which the
    // check at the end compares too.
    std::copy(Original.begin(), Original.begin() + 512, Fixed.begin());
    WriteFileBytes(Image, Fixed);
    Outcome Again = RunTest(Dir.Path(), With({"--test"}));
    EXPECT_TRUE(ExitedWith(Again, 0)) << Describe(Again.Status) << Again.Err;
    // The notice goes to stderr although the run passes with status 0, so a passing run may have
    // something in Err when it settles an old record.
    EXPECT_NE(Again.Err.find("its first sector is already back; its kept copy " + Record() + " is removed."), std::string::npos)
        << Again.Err;
    EXPECT_NE(access(Record().c_str(), F_OK), 0);
    ExpectImageUnchanged("after the record was settled");
}

TEST_F(TestSwitchE2e, RecordOfSomethingElseRefusesWithTwo) {
    SKIP_WITHOUT_STRACE();
    // The outcome is not looked at, since the run serves to leave a record; the next line confirms
    // that it did.
    RunTest(Dir.Path(), With({"--test"}, OnImage(Dir.File("k.log"), {"pwrite64:signal=SIGKILL:when=3"})));
    ASSERT_EQ(access(Record().c_str(), F_OK), 0);
    Bytes Other = ReadFileBytes(Image);
    // Neighbouring bytes differ (5Ah, 5Bh, 58h, ...), so the sector is not the one-value pattern
    // the killed run left. The cast cuts the index to a byte, and the sequence starts again at
    // 256.
    for (int Index = 0; Index < 512; Index++) Other[Index] = static_cast<uint8_t>(Index ^ 0x5A);
    WriteFileBytes(Image, Other);
    Outcome Done = RunTest(Dir.Path(), With({"--test", "--json"}));
    // 2 and not 3: the sector no longer holds that run's test data, so the program cannot say what
    // it is and refuses, leaving record and image alone.
    EXPECT_TRUE(ExitedWith(Done, 2)) << Describe(Done.Status) << Done.Err;
    Json Doc = Parsed(Done);
    EXPECT_EQ(Doc["verdict"], "refused");
    EXPECT_EQ(Doc["record"], Record());
    EXPECT_EQ(ReadFileBytes(Image), Other);
}

// ---- Signals ------------------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, SigtermBetweenTestsPutsTheSectorBackAndEndsByTheSignal) {
    SKIP_WITHOUT_STRACE();
    // Sent as TEST #3 writes: that write and its read-back finish, TEST #4 never begins.
    std::string Log = Dir.File("t.log");
    Outcome Done = RunTest(Dir.Path(), With({"--test"}, OnImage(Log, {"pwrite64:signal=SIGTERM:when=2"})));
    // The program runs under strace here, so its end by SIGTERM may arrive as the signal itself or
    // as 128 + 15 = 143.
    EXPECT_TRUE(Done.Status.Signalled || ExitedWith(Done, 143)) << Describe(Done.Status) << Done.Err;
    if (Done.Status.Signalled) {
        EXPECT_EQ(Done.Status.Signal, SIGTERM);
    }
    EXPECT_EQ(LastLine(Done.Out), "STOPPED (signal SIGTERM): " + Described());
    EXPECT_EQ(Done.Out.find("TEST #4"), std::string::npos) << Done.Out;
    EXPECT_NE(Done.Out.find("Writing back first sector ..... Done\n"), std::string::npos);
    ExpectImageUnchanged("after SIGTERM");
    EXPECT_NE(access(Record().c_str(), F_OK), 0);
    int Writes = 0;
    // Adds one for each logged call that begins with pwrite64; the comparison counts as 0 or 1.
    for (const std::string& Call : StraceLines(Log)) Writes += Call.rfind("pwrite64(", 0) == 0;
    EXPECT_EQ(Writes, 3) << "TEST #2, TEST #3, the write-back";

    Outcome AsJson = RunTest(Dir.Path(), With({"--test", "--json"}, OnImage(Dir.File("u.log"), {"pwrite64:signal=SIGTERM:when=2"})));
    Json Doc = Parsed(AsJson);
    EXPECT_EQ(Doc["verdict"], "stopped");
    // The document gives the status as a shell would see it, even where the process really ends by
    // the signal.
    EXPECT_EQ(Doc["exit_status"], 143);
    EXPECT_EQ(Doc["reason"], "stopped by signal SIGTERM");
    EXPECT_EQ(Doc["sector_back"], true);
}

TEST_F(TestSwitchE2e, SignalOfTheShellEndsTheRunWith143) {
    // Without a tracer: a shell sees the program end by SIGTERM, which it reports as 143.
    std::string Script = "exec 2>/dev/null; " + std::string(KELDRON_BINARY) +
                         " --test --passes 1000000 >out 2>err & sleep 0.5; kill -TERM $!; wait $!; echo $? > status";
    // Forked by hand and not through Spawn, because the program must be the child of a shell. The
    // shell works in the test's directory, where out, err and status land, and its own message
    // about the terminated job goes to /dev/null.
    pid_t Child = fork();
    if (Child == 0) {
        if (chdir(Dir.Path().c_str()) != 0) _exit(126);
        setenv("KELDRON_HD0", Image.c_str(), 1);
        setenv("XDG_STATE_HOME", (Dir.Path() + "/state").c_str(), 1);
        execlp("sh", "sh", "-c", Script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // This is the shell's own end, which follows from its echo; the status of the program is the
    // number in the file "status".
    ExitStatus Status = Wait(Child, 30000);
    EXPECT_TRUE(Status.Exited) << Describe(Status);
    EXPECT_EQ(ReadText(Dir.File("status")), "143\n");
    std::string Out = ReadText(Dir.File("out"));
    EXPECT_EQ(LastLine(Out), "STOPPED (signal SIGTERM): " + Described()) << Out.substr(0, 200);
    EXPECT_EQ(Out.rfind("Pass ", 0), 0u);
    ExpectImageUnchanged("after kill -TERM");
    EXPECT_NE(access(Record().c_str(), F_OK), 0);
}

// ---- The standard output ----------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, VerdictThatCannotBeWrittenIsFourAfterTheWholeTest) {
    struct Case {
        const char* Name;
        bool Full, Closed;
        const char* Line;
    } Cases[] = {{"stdout on /dev/full", true, false, "keldron: standard output: No space left on device\n"},
                 {"stdout closed", false, true, "keldron: standard output: Bad file descriptor\n"}};
    // Four runs, each way of losing stdout as text and as JSON. The test itself must still run to
    // its end, which the unchanged image and the missing record show.
    for (const Case& Each : Cases)
        for (bool AsJson : {false, true}) {
            RunOptions Options = With(AsJson ? std::vector<std::string>{"--test", "--json"} : std::vector<std::string>{"--test"});
            if (Each.Full) Options.StdoutPath = "/dev/full";
            Options.CloseStdout = Each.Closed;
            Outcome Done = RunTest(Dir.Path(), Options);
            EXPECT_TRUE(ExitedWith(Done, 4)) << Each.Name << ": " << Describe(Done.Status) << Done.Err;
            // Compared whole, so nothing but this one line may appear on stderr.
            EXPECT_EQ(Done.Err, Each.Line) << Each.Name;
            ExpectImageUnchanged(Each.Name);
            EXPECT_NE(access(Record().c_str(), F_OK), 0) << Each.Name;
        }
}

// ---- Sharing the drive --------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, SecondRunOnAHeldDriveIsRefusedAfterTheWaitAndTheFirstGoesOn) {
    RunOptions Long = With({"--test", "--passes", "1000000"});
    // Started with Spawn, as this run has to go on while the second one tries; its million passes
    // keep it busy until the signal below.
    pid_t First = Spawn(Dir.Path(), Long, Dir.File("first.out"), Dir.File("first.err"));
    // The record stands while a pass runs, and between passes.
    long long Deadline = NowMs() + 10000;
    while (access(Record().c_str(), F_OK) != 0 && NowMs() < Deadline) usleep(2000);
    // The record shows that the first run has begun its test on the drive. Starting the second run
    // before that could let it take the drive first.
    ASSERT_EQ(access(Record().c_str(), F_OK), 0);
    long long Began = NowMs();
    Outcome Second = RunTest(Dir.Path(), With({"--test", "--json"}));
    long long Waited = NowMs() - Began;
    EXPECT_TRUE(ExitedWith(Second, 2)) << Describe(Second.Status) << Second.Err;
    // Half a second under the 5 seconds that the reason names, which leaves room for rounding and
    // timing.
    EXPECT_GE(Waited, 4500) << "the other program's hold is waited for";
    Json Doc = Parsed(Second);
    EXPECT_EQ(Doc["verdict"], "refused");
    EXPECT_EQ(Doc["reason"], "Hard drive 0 (BIOS drive 80h) stayed in use by another program for 5 seconds; nothing was written.");
    kill(First, SIGTERM);
    ExitStatus Status = Wait(First, 30000);
    // There is no strace around this run, so the signal must be seen directly and 143 is not
    // accepted in its place.
    EXPECT_TRUE(Status.Signalled && Status.Signal == SIGTERM) << Describe(Status);
    EXPECT_EQ(LastLine(ReadText(Dir.File("first.out"))), "STOPPED (signal SIGTERM): " + Described());
    ExpectImageUnchanged("two runs on one image");
    EXPECT_NE(access(Record().c_str(), F_OK), 0);
}

// ---- Job control ----------------------------------------------------------------------------------------

// Waits for Child to stop (true) or to end (false, its status in Ended).
bool WaitForStop(pid_t Child, int TimeoutMs) {
    long long Deadline = NowMs() + TimeoutMs;
    while (NowMs() < Deadline) {
        int Raw = 0;
        // WUNTRACED makes waitpid report a stop as well as an end. An end is reaped right here and
        // its status is not handed on, so the caller cannot Wait for that child afterwards; a
        // timeout returns false too.
        pid_t Done = waitpid(Child, &Raw, WNOHANG | WUNTRACED);
        if (Done == Child) return WIFSTOPPED(Raw);
        usleep(1000);
    }
    return false;
}

TEST_F(TestSwitchE2e, StopTakesEffectOnlyWhileTheDriveHoldsItsOwnSector) {
    RunOptions Long = With({"--test", "--passes", "1000000"});
    Long.OwnGroup = true;
    pid_t Child = Spawn(Dir.Path(), Long, Dir.File("long.out"), Dir.File("long.err"));
    long long Deadline = NowMs() + 10000;
    while (access(Record().c_str(), F_OK) != 0 && NowMs() < Deadline) usleep(2000);
    for (int Round = 0; Round < 5; Round++) {
        // Pauses of 20, 27, 34, 41 and 48 ms, so that the stops do not keep falling on the same
        // point of a pass.
        usleep(20000 + Round * 7000);
        ASSERT_EQ(kill(Child, SIGTSTP), 0);
        ASSERT_TRUE(WaitForStop(Child, 10000)) << "round " << Round;
        // Stopped: the drive holds its own sector, not a pattern.
        Bytes Now = ReadFileBytes(Image);
        // The process is stopped while the image is read, so the sector cannot change under the
        // comparison.
        EXPECT_EQ(FirstDifference(Bytes(Original.begin(), Original.begin() + 512), Bytes(Now.begin(), Now.begin() + 512)), "")
            << "round " << Round;
        // A stopped process does not act on SIGTERM before it goes on, so each round must end with
        // it running again, the last one included.
        ASSERT_EQ(kill(Child, SIGCONT), 0);
    }
    kill(Child, SIGTERM);
    ExitStatus Status = Wait(Child, 30000);
    EXPECT_TRUE(Status.Signalled && Status.Signal == SIGTERM) << Describe(Status);
    ExpectImageUnchanged("after five stops");
}

// ---- The progress line --------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, ProgressLineOnATerminalIsRedrawnAtMostTenTimesASecondAndErasedBeforeTheVerdict) {
    // Terminal gives the program a terminal to draw on, where RunTest would send stderr to a file
    // and get no progress line.
    Terminal Term;
    long long Began = NowMs();
    ASSERT_TRUE(Term.Start(Dir.Path(), Wired(), {"--test", "--passes", "400"}));
    ExitStatus Status = Term.WaitForExit(60000);
    long long Elapsed = NowMs() - Began;
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    const std::string& Raw = Term.RawOutput();
    const std::string Drawn = "\rkeldron: pass ";
    int Draws = 0;
    for (size_t At = Raw.find(Drawn); At != std::string::npos; At = Raw.find(Drawn, At + 1)) Draws++;
    EXPECT_GE(Draws, 1);
    // One draw per 100 ms and one more for the first: a run of 1250 ms may draw 13 times. Elapsed
    // also covers start and end, so the limit is on the generous side.
    EXPECT_LE(Draws, Elapsed / 100 + 1) << "in " << Elapsed << " ms";
    // The first draw must be that of pass 1, ended by the sequence that erases to the end of the
    // line, so that a shorter text leaves no rest of a longer one.
    EXPECT_EQ(Raw.find("\rkeldron: pass 1 of 400\x1b[K"), Raw.find(Drawn));
    // Erased before the lines: nothing of it stands beside "Pass 400 of 400".
    size_t Lines = Raw.find("Pass 400 of 400");
    ASSERT_NE(Lines, std::string::npos);
    // The erasing sequence is 4 bytes long (CR, Esc, "[", "K"). Found at Lines - 4, it ends
    // exactly where the "Pass" line begins.
    EXPECT_EQ(Raw.rfind("\r\x1b[K", Lines), Lines - 4) << Raw.substr(Lines > 40 ? Lines - 40 : 0, 60);
    EXPECT_NE(Raw.find("PASSED (400 passes): " + Described()), std::string::npos);
    ExpectImageUnchanged("400 passes");
}

// ---- Outside text -------------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, PathWithControlAndNonUtf8BytesIsEscapedInTheDocumentAndCleanedInTheLine) {
    std::string Name = "e\x1b[31m\x07 \xc3\xa9\xff.img";
    std::string Odd = Dir.File(Name);
    // From here on Image names a file that is gone, so the expected path and description are
    // written out below.
    ASSERT_EQ(rename(Image.c_str(), Odd.c_str()), 0);
    RunOptions Options = With({"--test", "--json"});
    Options.Env["KELDRON_HD0"] = Odd;
    Outcome Done = RunTest(Dir.Path(), Options);
    EXPECT_TRUE(ExitedWith(Done, 0)) << Describe(Done.Status) << Done.Err;
    // The last byte is left out because it is the line end. Everything else must be printable
    // ASCII, which means the document has to escape even the valid UTF-8 letter.
    for (char Byte : Done.Out.substr(0, Done.Out.size() - 1))
        ASSERT_TRUE(Byte >= 0x20 && Byte < 0x7F) << "byte " << int(static_cast<uint8_t>(Byte)) << " in " << Done.Out;
    EXPECT_NE(Done.Out.find("e\\u001b[31m\\u0007 \\u00e9\\ufffd.img"), std::string::npos) << Done.Out;
    Json Doc = Parsed(Done);
    // After parsing, the escapes are bytes again: the letter and the control codes come back as
    // they were, but the stray FFh has become U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(Doc["drive"]["path"], Dir.Path() + "/e\x1b[31m\x07 \xc3\xa9\xef\xbf\xbd.img");

    Options.Arguments = {"--test"};
    Outcome Plain = RunTest(Dir.Path(), Options);
    EXPECT_TRUE(ExitedWith(Plain, 0));
    // Plain text has no escapes: Esc, 07h and the stray FFh each turn into "?", while the valid
    // two-byte letter stays.
    EXPECT_EQ(LastLine(Plain.Out), "PASSED: " + Dir.Path() + "/e?[31m? \xc3\xa9?.img (1.0 MiB, image file)");
}

TEST_F(TestSwitchE2e, DescriptionIsNeverShortened) {
    std::string Deep = Dir.Path();
    for (int Level = 0; Level < 6; Level++) {
        // Six names of 60 characters and their slashes add 366 characters to the path. Each name
        // stays below the usual limit of 255, so it is the whole path that is long.
        Deep += "/" + std::string(60, static_cast<char>('a' + Level));
        ASSERT_EQ(mkdir(Deep.c_str(), 0700), 0);
    }
    std::string Long = Deep + "/disk.img";
    ASSERT_EQ(rename(Image.c_str(), Long.c_str()), 0);
    RunOptions Options = With({"--test"});
    Options.Env["KELDRON_HD0"] = Long;
    Outcome Done = RunTest(Dir.Path(), Options);
    EXPECT_TRUE(ExitedWith(Done, 0)) << Done.Err;
    EXPECT_EQ(LastLine(Done.Out), "PASSED: " + Long + " (1.0 MiB, image file)");
}

// ---- Refusals at start --------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, RefusalsAtStartAreOneDocumentToo) {
    // Unset and empty count alike as no drive, with a null path in the document. A path that leads
    // nowhere was at least given, so it is reported.
    struct Case {
        Environment Env;
        const char* Reason;
        bool PathNull;
    } Cases[] = {
        {{}, "no drive wired: set KELDRON_HD0", true},
        {{{"KELDRON_HD0", ""}}, "no drive wired: set KELDRON_HD0", true},
        {{{"KELDRON_HD0", Dir.File("missing.img")}}, "KELDRON_HD0=", false},
    };
    for (const Case& Each : Cases) {
        // Built without With(), which would wire the image and leave the first case with a drive.
        RunOptions Options;
        Options.Arguments = {"--test", "--json"};
        Options.Env = Each.Env;
        Outcome Done = RunTest(Dir.Path(), Options);
        EXPECT_TRUE(ExitedWith(Done, 2)) << Describe(Done.Status) << Done.Err;
        Json Doc = Parsed(Done);
        EXPECT_EQ(Doc["verdict"], "refused");
        EXPECT_EQ(Doc["reason"].get<std::string>().rfind(Each.Reason, 0), 0u) << Doc["reason"];
        EXPECT_EQ(Doc["drive"]["path"].is_null(), Each.PathNull);
        EXPECT_EQ(Doc["tests"], Json::array());
        Options.Arguments = {"--test"};
        Outcome Plain = RunTest(Dir.Path(), Options);
        EXPECT_TRUE(ExitedWith(Plain, 2));
        // Without --json a refusal has no verdict line: stdout stays empty and the reason goes to
        // stderr.
        EXPECT_EQ(Plain.Out, "");
        EXPECT_EQ(Plain.Err.rfind(std::string("keldron: ") + Each.Reason, 0), 0u) << Plain.Err;
    }
}

TEST_F(TestSwitchE2e, UsageErrorWritesOneLineAndNothingElse) {
    // Pairs of words, where "" stands for no second word and is not passed on, since an empty
    // argument would be a different mistake.
    const char* const Lines[][2] = {{"--test", "/FILE"}, {"--json", ""}, {"--test", "--passes=abc"}, {"--TEST", "--Bogus"}};
    for (const auto& Words : Lines) {
        RunOptions Options = With({Words[0]});
        if (Words[1][0] != '\0') Options.Arguments.push_back(Words[1]);
        Outcome Done = RunTest(Dir.Path(), Options);
        EXPECT_TRUE(ExitedWith(Done, 2)) << Words[0] << " " << Words[1];
        // This holds for the lines with --json too: a command line that cannot be understood gets
        // no document.
        EXPECT_EQ(Done.Out, "");
        EXPECT_EQ(Done.Err.rfind("keldron: ", 0), 0u);
        EXPECT_EQ(std::count(Done.Err.begin(), Done.Err.end(), '\n'), 1) << Done.Err;
    }
    ExpectImageUnchanged("usage errors");
}

// ---- Passes ---------------------------------------------------------------------------------------------

TEST_F(TestSwitchE2e, PassesWithStderrInAFileShowNoProgress) {
    Outcome Done = RunTest(Dir.Path(), With({"--test", "--passes", "5"}));
    EXPECT_TRUE(ExitedWith(Done, 0)) << Done.Err;
    // Output that starts with the fifth pass shows that the four before it printed nothing to
    // stdout.
    EXPECT_EQ(Done.Out.rfind("Pass 5 of 5\n", 0), 0u);
    EXPECT_EQ(LastLine(Done.Out), "PASSED (5 passes): " + Described());
    EXPECT_EQ(Done.Err, "");
    ExpectImageUnchanged("five passes");
}

// ---- Twenty at once ----------------------------------------------------------------------------------------

TEST(TestSwitchE2eStorm, TwentyRunsAtOnceOnTwentyImagesAllPassAndPutEverySectorBack) {
    TempDir Dir("storm");
    const int Count = 20;
    std::vector<Bytes> Images;
    std::vector<pid_t> Children;
    for (int Index = 0; Index < Count; Index++) {
        Bytes First = SampleMbr();
        // The first byte makes each image different (image 3 starts with 03h), so a sector put
        // back on the wrong image would show.
        First[0] = static_cast<uint8_t>(Index);
        MakeImage(Dir.File("d" + std::to_string(Index) + ".img"), First);
        Images.push_back(ReadFileBytes(Dir.File("d" + std::to_string(Index) + ".img")));
    }
    // All are started before the first is waited for, so that they overlap. They share one state
    // directory, where their records must not get in each other's way.
    for (int Index = 0; Index < Count; Index++) {
        RunOptions Options;
        Options.Arguments = {"--test", "--json"};
        Options.Env = {{"KELDRON_HD0", Dir.File("d" + std::to_string(Index) + ".img")}};
        Children.push_back(Spawn(Dir.Path(), Options, Dir.File("o" + std::to_string(Index)), Dir.File("e" + std::to_string(Index))));
    }
    for (int Index = 0; Index < Count; Index++) {
        ExitStatus Status = Wait(Children[Index], 60000);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Index << ": " << Describe(Status) << "\nstdout: "
                                                       << ReadText(Dir.File("o" + std::to_string(Index)))
                                                       << "\nstderr: " << ReadText(Dir.File("e" + std::to_string(Index)));
        // Parsed directly and not through Parsed(), so that a failure names the index of the run.
        Json Doc = Json::parse(ReadText(Dir.File("o" + std::to_string(Index))), nullptr, false);
        ASSERT_FALSE(Doc.is_discarded()) << Index;
        EXPECT_EQ(Doc["verdict"], "passed") << Index;
        EXPECT_EQ(Doc["sector_back"], true) << Index;
        EXPECT_EQ(FirstDifference(Images[Index], ReadFileBytes(Dir.File("d" + std::to_string(Index) + ".img"))), "") << Index;
    }
}

}  // namespace

// A record that cannot be made refuses with the store's whole reason, however long the paths in it.
TEST_F(TestSwitchE2e, ARefusalForTheRecordNamesItsLongPathsWhole) {
    std::string Home = Dir.Path();
    // Twelve names of 120 characters and their slashes add 1452 characters: far longer than a
    // short fixed buffer would hold, yet within what Linux accepts as a path.
    for (int Level = 0; Level < 12; Level++) Home += "/" + std::string(120, 'a');
    std::filesystem::create_directories(Home);
    WriteFileBytes(Home + "/keldron", {'x'});  // a file where the state directory should be
    RunOptions Options = With({"--test", "--json"});
    Options.Env["XDG_STATE_HOME"] = Home;
    Outcome Done = RunTest(Dir.Path(), Options);
    EXPECT_TRUE(ExitedWith(Done, 2)) << Describe(Done.Status) << "\n" << Done.Err;
    Json Doc = Parsed(Done);
    EXPECT_EQ(Doc["verdict"], "refused");
    // get on a null value would throw; with "" in its place the two searches below fail and show
    // what was there.
    const std::string Reason = Doc["reason"].is_string() ? Doc["reason"].get<std::string>() : "";
    EXPECT_NE(Reason.find("the state directory " + Home + "/keldron is"), std::string::npos) << Reason;
    EXPECT_NE(Reason.find("mkdir -m 700 " + Home + "/keldron"), std::string::npos) << Reason;
    ExpectImageUnchanged("after the refusal");
}
