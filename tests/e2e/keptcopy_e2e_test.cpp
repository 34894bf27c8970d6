// The kept copy of the first sector through the real program, on an image file and on a loop
// device: a run killed at each of its writes and at each of its key pauses, then started again;
// the record on disk before the first pattern; write-backs that fail or are dropped; records that
// are damaged or belong to another medium; a state directory where no record can be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>

#include "needs.h"
#include "harness.h"

using namespace e2e;

namespace {

const std::string RecoveryQuestion = "Write the kept copy back (Y/N)? ";
const std::string WrittenBack = "First sector written back to what it was originally.";
const std::string StillTestData = "The first sector of Hard drive 0 (BIOS drive 80h) still holds test data.";
const std::string NotKeptSafe = "The first sector could not be kept safe on disk before the test:";
const std::string NoPatternWritten = "(set XDG_STATE_HOME to choose another directory). No pattern was written.";
const std::string NotePrompt = "Press a key to go on, Esc to end. ";
// Y at the start-up question, T, a key for each of the eight pauses of a run, Q.
// Two keys more for the two prompts of a failed write-back; a key left over at the menu only rings.
const std::string WholeRun = "yt          q";
const int Red = 12;
const int Green = 2;

enum class Medium { Image, Loop };

std::string Name(Medium Kind) { return Kind == Medium::Image ? "image" : "loop"; }

Bytes Head(const Bytes& Image) { return Bytes(Image.begin(), Image.begin() + std::min<size_t>(512, Image.size())); }

Bytes Incrementing() {
    Bytes Sector(512);
    for (int I = 0; I < 512; ++I) Sector[I] = static_cast<uint8_t>(I);
    return Sector;
}

// What the first sector holds once the patterns before TEST #(Write + 1) are on it: the sample
// sector before the first one, then 00h, FFh, 55h, AAh, the incrementing bytes. The random
// bytes of TEST #7 are not known: no bytes stand for them.
Bytes AfterWrites(int Writes, const Bytes& Original) {
    switch (Writes) {
    case 0: return Original;
    case 1: return Bytes(512, 0x00);
    case 2: return Bytes(512, 0xFF);
    case 3: return Bytes(512, 0x55);
    case 4: return Bytes(512, 0xAA);
    case 5: return Incrementing();
    default: return Bytes();
    }
}

// Text as a regular expression that matches just it.
std::string Literal(const std::string& Text) {
    static const std::regex Special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(Text, Special, R"(\$&)");
}

// What the program wrote on the terminal, as lines.
std::string Shown(const Terminal& Term) { return Unwrapped(PlainText(Term.RawOutput())); }

std::vector<std::string> TempDirEntries(const std::string& Directory) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Directory)) Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

int CountLinesStartingWith(const std::vector<std::string>& Lines, const std::string& Start) {
    int Count = 0;
    for (const auto& Line : Lines)
        if (Line.rfind(Start, 0) == 0) ++Count;
    return Count;
}

struct KeptCopyFixture : ::testing::TestWithParam<Medium>, SampleDisk {
    LoopDevice Loop;

    void SetUp() override {
        if (GetParam() == Medium::Loop) {
            std::string Why = Loop.Attach(Image);
            if (!Why.empty()) SKIP_WITHOUT(Why);
        }
    }

    // What drive 80h is wired to.
    std::string Wired() const { return GetParam() == Medium::Loop ? Loop.Device() : Image; }
    std::string KeptDirectory() const { return Dir.File("state/keldron"); }
    std::string Record() const { return KeptDirectory() + "/" + KeptRecordName(Wired()); }
    bool RecordExists() const { return access(Record().c_str(), F_OK) == 0; }
    Bytes TailOfRecord() const {
        Bytes Whole = ReadFileBytes(Record());
        return Whole.size() < 512 ? Bytes() : Bytes(Whole.end() - 512, Whole.end());
    }
    Bytes FirstSector() const { return Head(ReadFileBytes(Image)); }

    void ExpectOriginal(const std::string& When) const {
        EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << When;
    }
    // Everything after the first sector as it was, and the size too.
    void ExpectRestUntouched(const std::string& When) const {
        Bytes Now = ReadFileBytes(Image);
        ASSERT_EQ(Now.size(), Original.size()) << When;
        EXPECT_EQ(FirstDifference(Bytes(Original.begin() + 512, Original.end()), Bytes(Now.begin() + 512, Now.end())), "")
            << When;
    }

    // Starts the program on the wired drive and answers Y at the start-up question.
    bool StartAndAnswerYes(Terminal& Term, const Wrapper& Under = {}, const Environment& More = {}) {
        Environment Env = More;
        Env["KELDRON_HD0"] = Wired();
        if (!Term.Start(Dir.Path(), Env, {}, Under)) return false;
        if (!Term.WaitForText(QuestionPrompt)) return false;
        Term.Send("y");
        return true;
    }
    bool StartToMenu(Terminal& Term, const Wrapper& Under = {}, const Environment& More = {}) {
        int Menus = Term.OutputCount(MainMenuPrompt);
        return StartAndAnswerYes(Term, Under, More) && Term.WaitForOutputCount(MainMenuPrompt, Menus + 1);
    }

    // Every row from the one that begins with First to the one that holds Last is red.
    void ExpectRedFrom(const Terminal& Term, const std::string& First, const std::string& Last, const std::string& Label) {
        int From = Term.FindRow(First), To = Term.FindRow(Last);
        ASSERT_TRUE(From != 0 && To >= From) << Label << "\n" << Term.Screen();
        for (int R = From; R <= To; ++R) EXPECT_EQ(Term.Foreground(R, 1), Red) << Label << ": row " << R;
    }

    // A piped run of Keys under strace with Injections, its log in Log.
    PipedRun TracedRun(const std::string& Log, const std::vector<std::string>& Injections,
                       const std::string& Keys = WholeRun) {
        return RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired()}}, Keys, {}, 20000, Strace(Log, Injections));
    }

    // The recovery block at a new start: its red lines, naming Pattern ("FFh", "random"; any when
    // empty), the question, Answer. Leaves the program at the key prompt after the block, with the
    // block on the screen.
    void Recover(Terminal& Term, char Answer, const std::string& Label, const std::string& Pattern = "") {
        ASSERT_TRUE(StartAndAnswerYes(Term)) << Label << "\n" << Term.Screen();
        ASSERT_TRUE(Term.WaitForText(RecoveryQuestion)) << Label << "\n" << Term.Screen();
        int Row = Term.FindRow(RecoveryQuestion);
        ASSERT_GE(Row, 4);
        EXPECT_TRUE(std::regex_match(Term.Row(Row - 3), std::regex("Hard drive 0 \\(BIOS drive 80h\\): a test that began "
                                                                   "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d")))
            << Label << "\n" << Term.Screen();
        EXPECT_EQ(Term.Row(Row - 2), "did not finish, and its first sector still differs from the copy kept then.")
            << Label;
        EXPECT_TRUE(std::regex_match(Term.Row(Row - 1), std::regex("It holds the " + (Pattern.empty() ? std::string("\\S+") : Pattern) +
                                                                   " pattern of that test\\.")))
            << Label << "\n" << Term.Screen();
        for (int R = Row - 3; R <= Row; ++R) EXPECT_EQ(Term.Foreground(R, 1), Red) << Label << ": row " << R;
        Term.Send(std::string(1, Answer));
        ASSERT_TRUE(Term.WaitForText("Press a key to continue")) << Label << "\n" << Term.Screen();
    }
    // From a key prompt to the main menu.
    void ContinueToMenu(Terminal& Term, const std::string& Label) {
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Label << "\n" << Term.Screen();
    }

    // A start where no recovery block may show: Y goes straight to the main menu, and Q ends it.
    void StartWithoutRecovery(const std::string& Label) {
        Terminal Term;
        ASSERT_TRUE(StartToMenu(Term)) << Label << "\n" << Term.Screen();
        EXPECT_EQ(Term.OutputCount(RecoveryQuestion), 0) << Label;
        EXPECT_EQ(Term.OutputCount("kept copy"), 0) << Label << "\n" << Term.Screen();
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Label << ": " << Describe(Status);
    }

    // After a run was killed with Writes pattern writes done: the drive holds the pattern of the
    // last of them and the record holds the sector as it was.
    void ExpectKilledState(int Writes, const std::string& Label) {
        ASSERT_TRUE(RecordExists()) << Label << ": the record must outlive the program";
        EXPECT_EQ(FirstDifference(Head(Original), TailOfRecord()), "") << Label << ": the record's last 512 bytes";
        Bytes Expected = AfterWrites(Writes, Head(Original));
        if (!Expected.empty()) {
            EXPECT_EQ(FirstDifference(Expected, FirstSector()), "") << Label << ": the drive at the kill";
        } else {
            EXPECT_NE(FirstDifference(Head(Original), FirstSector()), "") << Label << ": the random bytes at the kill";
        }
        ExpectRestUntouched(Label);
    }

    // A start where the drive holds what its record kept: a line says so, the record goes without a
    // question, and Q ends with 0.
    void StartWithTheSectorBack(const std::string& Label) {
        Terminal Term;
        ASSERT_TRUE(StartAndAnswerYes(Term)) << Label << "\n" << Term.Screen();
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << Label << "\n" << Term.Screen();
        int Row = Term.FindRow("did not finish, but its first sector is already back; its kept copy is removed.");
        ASSERT_GE(Row, 2) << Label << "\n" << Term.Screen();
        EXPECT_EQ(Term.Row(Row - 1).rfind("Hard drive 0 (BIOS drive 80h): a test that began ", 0), 0u) << Label;
        EXPECT_EQ(Term.OutputCount(RecoveryQuestion), 0) << Label;
        EXPECT_FALSE(RecordExists()) << Label;
        ContinueToMenu(Term, Label);
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Label << ": " << Describe(Status);
    }

    // The start after the kill: with a pattern on the drive the block names it and Y puts the
    // sector back; with the sector as it was the record goes with a line.
    void ExpectPutBackAtNextStart(int Writes, const std::string& Label) {
        static const char* const Patterns[] = {"", "00h", "FFh", "55h", "AAh", "incrementing", "random"};
        if (Writes == 0) {
            StartWithTheSectorBack(Label);
        } else {
            Terminal Term;
            Recover(Term, 'y', Label, Patterns[Writes]);
            int Row = 0;
            for (int R = 1; R <= Rows && Row == 0; ++R)
                if (Term.Row(R) == WrittenBack) Row = R;
            ASSERT_NE(Row, 0) << Label << "\n" << Term.Screen();
            EXPECT_EQ(Term.Foreground(Row, 1), Green) << Label;
            ContinueToMenu(Term, Label);
            ExitStatus Status = QuitFromMainMenu(Term);
            EXPECT_TRUE(Status.Exited && Status.Code == 0) << Label << ": " << Describe(Status);
        }
        ExpectOriginal(Label + ": after the next start");
        EXPECT_FALSE(RecordExists()) << Label << ": the record has done its work";
    }
};

}  // namespace

// strace stops the program with SIGKILL as it enters its Nth pwrite: N = 1 before the first
// pattern, N = 7 before the write-back.
TEST_P(KeptCopyFixture, KilledAtEachWriteOfARunIsPutBackAtTheNextStart) {
    SKIP_WITHOUT_STRACE();
    for (int N = 1; N <= 7; ++N) {
        std::string Label = Name(GetParam()) + ", killed at pwrite " + std::to_string(N);
        WriteFileBytes(Image, Original);
        PipedRun Run = TracedRun(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=" + std::to_string(N)});
        ASSERT_TRUE(Run.Status.Signalled && Run.Status.Signal == SIGKILL) << Label << ": " << Describe(Run.Status);
        ExpectKilledState(N - 1, Label);
        ExpectPutBackAtNextStart(N - 1, Label);
    }
    // Killed as it moves the record away to remove it, after the checked write-back (the second
    // renameat2: the first put the new record into place): the sector is back, and the next start
    // takes the record away with a line.
    WriteFileBytes(Image, Original);
    PipedRun Run = TracedRun(Dir.File("trace.log"), {"renameat2:signal=KILL:when=2"});
    ASSERT_TRUE(Run.Status.Signalled && Run.Status.Signal == SIGKILL) << Describe(Run.Status);
    ExpectKilledState(0, "killed at the record's removal");
    std::vector<std::string> Calls = StraceLines(Dir.File("trace.log"));
    EXPECT_EQ(std::count_if(Calls.begin(), Calls.end(), [](const std::string& Call) { return Call.rfind("pwrite64(", 0) == 0; }), 7)
        << "killed after the write-back";
    ExpectPutBackAtNextStart(0, "killed at the record's removal");
    // Killed once it has moved it, at the removal itself: the record's name is free, and what is
    // left under the run's own name is never read as a record.
    WriteFileBytes(Image, Original);
    std::filesystem::remove_all(KeptDirectory());
    Run = TracedRun(Dir.File("trace.log"), {"unlinkat:signal=KILL:when=1"});
    ASSERT_TRUE(Run.Status.Signalled && Run.Status.Signal == SIGKILL) << Describe(Run.Status);
    ExpectOriginal("killed at the unlink");
    EXPECT_FALSE(RecordExists());
    std::vector<std::string> Left = TempDirEntries(KeptDirectory());
    ASSERT_EQ(Left.size(), 1u);
    EXPECT_EQ(Left[0].rfind(KeptRecordName(Wired()) + ".gone-", 0), 0u) << Left[0];
    StartWithoutRecovery("after a kill at the unlink");
}

// Loop mode keeps one record and writes it over before each pass: killed in a later pass, the
// next start finds the sector that pass kept and that pass's own patterns, the random ones too.
// Each pass makes seven pwrites (six patterns and the write-back): 8 to 14 are the second pass's.
TEST_P(KeptCopyFixture, KilledInALaterPassOfLoopModeIsPutBackAtTheNextStart) {
    std::string Why = StraceMissing();
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const struct {
        int KilledAt;  // the pwrite
        int Writes;    // the patterns of that pass on the drive at the kill
    } Rows[] = {{9, 1}, {14, 6}, {21, 6}};
    for (const auto& Row : Rows) {
        std::string Label = Name(GetParam()) + ", loop mode killed at pwrite " + std::to_string(Row.KilledAt);
        WriteFileBytes(Image, Original);
        {
            Terminal Term;
            ASSERT_TRUE(StartToMenu(Term, Strace(Dir.File("loop.log"), {"pwrite64:signal=KILL:when=" + std::to_string(Row.KilledAt)})))
                << Label << "\n" << Term.Screen();
            int Menus = Term.OutputCount(MainMenuPrompt);
            Term.Send("l");
            ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Label << "\n" << Term.Screen();
            Term.Send("t");
            ExitStatus Status = Term.WaitForExit(30000);
            ASSERT_TRUE(Status.Signalled && Status.Signal == SIGKILL) << Label << ": " << Describe(Status) << "\n" << Term.Screen();
            EXPECT_EQ(Term.OutputCount("TEST #1 - Test read of first sector"), (Row.KilledAt - 1) / 7 + 1) << Label;
        }
        EXPECT_FALSE(std::filesystem::exists(Record() + ".new")) << Label;
        ExpectKilledState(Row.Writes, Label);
        ExpectPutBackAtNextStart(Row.Writes, Label);
    }
}

// Before the second pass of loop mode writes its first pattern (pwrite 8), the record that pass
// wrote over in place is on disk: the record's file (held open since it was made, or opened again
// to be written over) is synced after its last write and before any pattern reaches the drive.
TEST_P(KeptCopyFixture, ASecondPassOfLoopModeHasItsRecordSyncedBeforeItsFirstPattern) {
    std::string Why = StraceMissing();
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Log = Dir.File("pass.log");
    {
        Terminal Term;
        ASSERT_TRUE(StartToMenu(Term, Strace(Log, {"pwrite64:signal=KILL:when=9"}))) << Term.Screen();
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send("l");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Term.Screen();
        Term.Send("t");
        ExitStatus Status = Term.WaitForExit(30000);
        ASSERT_TRUE(Status.Signalled && Status.Signal == SIGKILL) << Describe(Status) << "\n" << Term.Screen();
    }
    const std::vector<std::string> Lines = StraceLines(Log);
    const std::string Name = KeptRecordName(Wired());
    const std::regex OpenForRewrite("^openat\\(.*\"" + Literal(Name) + "\", O_RDWR[^)]*\\) = (\\d+)$");
    const std::regex Made("^openat\\(.*\"" + Literal(Name) + "\\.new\", O_RDWR[^)]*\\) = (\\d+)$");
    const std::regex Pwrite("^pwrite64\\((\\d+), ");
    int Pwrites = 0;
    std::string RecordFd;
    bool WrittenSinceSync = false, Synced = false;
    for (const std::string& Line : Lines) {
        std::smatch Match;
        if (std::regex_search(Line, Match, Pwrite)) {
            if (++Pwrites == 8) break;
            continue;
        }
        if (Pwrites < 7 && std::regex_search(Line, Match, Made)) RecordFd = Match[1];
        if (Pwrites != 7) continue;
        if (std::regex_search(Line, Match, OpenForRewrite)) {
            RecordFd = Match[1];
            Synced = WrittenSinceSync = false;
        } else if (!RecordFd.empty() && (Line.rfind("write(" + RecordFd + ",", 0) == 0 || Line.rfind("ftruncate(" + RecordFd + ",", 0) == 0)) {
            WrittenSinceSync = true;
            Synced = false;
        } else if (!RecordFd.empty() && (Line == "fsync(" + RecordFd + ") = 0" || Line == "fdatasync(" + RecordFd + ") = 0")) {
            Synced = true;
            WrittenSinceSync = false;
        }
    }
    EXPECT_EQ(Pwrites, 8) << "the second pass's first pattern write";
    ASSERT_FALSE(RecordFd.empty()) << "the record of " << Name << " open to be written over between the passes";
    EXPECT_TRUE(Synced && !WrittenSinceSync) << "the record written over and synced before pwrite 8";
}

// The same through the keyboard's pauses: pause 1 follows TEST #1, pauses 2 to 7 follow the six
// patterns, pause 8 follows the write-back.
TEST_P(KeptCopyFixture, KilledAtEachKeyPauseIsPutBackAtTheNextStart) {
    for (int Pause = 1; Pause <= 8; ++Pause) {
        std::string Label = Name(GetParam()) + ", killed at pause " + std::to_string(Pause);
        WriteFileBytes(Image, Original);
        {
            Terminal Term;
            ASSERT_TRUE(StartToMenu(Term)) << Label << "\n" << Term.Screen();
            Term.Send("t");
            for (int Prompt = 1; Prompt <= Pause; ++Prompt) {
                ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, Prompt)) << Label << "\n" << Term.Screen();
                if (Prompt < Pause) Term.Send(" ");
            }
            Term.SendSignal(SIGKILL);
            ExitStatus Status = Term.WaitForExit();
            ASSERT_TRUE(Status.Signalled && Status.Signal == SIGKILL) << Label << ": " << Describe(Status);
        }
        if (Pause == 8) {
            EXPECT_FALSE(RecordExists()) << Label << ": removed once the write-back was read back";
            ExpectOriginal(Label);
            StartWithoutRecovery(Label);
            continue;
        }
        ExpectKilledState(Pause - 1, Label);
        ExpectPutBackAtNextStart(Pause - 1, Label);
    }
}

// N at the recovery question: the record goes aside under a dated name, the drive keeps what it
// holds, and no later start asks again.
TEST_P(KeptCopyFixture, NoAtTheRecoveryQuestionSetsTheRecordAsideAndLeavesTheDrive) {
    {
        Terminal Term;
        ASSERT_TRUE(StartToMenu(Term)) << Term.Screen();
        Term.Send("t");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1));
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 2));
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 3));  // FFh is on the drive now
        Term.SendSignal(SIGKILL);
        Term.WaitForExit();
    }
    ExpectKilledState(2, "before N");
    const Bytes Kept = ReadFileBytes(Record());
    Terminal Term;
    Recover(Term, 'n', "N", "FFh");
    std::smatch Aside;
    std::string Text = Shown(Term);
    ASSERT_TRUE(std::regex_search(Text, Aside, std::regex("\nThe kept copy stays in (" + Literal(KeptDirectory()) +
                                                           "/" + Literal(KeptRecordName(Wired())) + "-\\d{8}-\\d{6})\n")))
        << Text;
    EXPECT_EQ(ReadFileBytes(Aside[1].str()), Kept) << "the record set aside whole";
    EXPECT_FALSE(RecordExists());
    ContinueToMenu(Term, "N");
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), FirstSector()), "") << "N leaves the drive as it was";
    ExpectRestUntouched("after N");
    StartWithoutRecovery("the start after N");
    EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), FirstSector()), "");
}

// The order that makes the record survive a power cut at the first pattern: written, synced,
// renamed into place, its directory synced (and every directory made for it synced into its
// parent), all before the first pwrite to the drive. The program is killed as it enters its
// second pwrite, right after the first pattern has gone out.
TEST_P(KeptCopyFixture, RecordIsDurableBeforeTheFirstPatternWrite) {
    SKIP_WITHOUT_STRACE();
    const std::string Log = Dir.File("order.log");
    PipedRun Run = TracedRun(Log, {"pwrite64:signal=KILL:when=2"});
    ASSERT_TRUE(Run.Status.Signalled && Run.Status.Signal == SIGKILL) << Describe(Run.Status);
    ExpectKilledState(1, "killed after the first pattern");

    std::vector<std::string> Lines = StraceLines(Log);
    auto Find = [&](size_t From, const std::string& Start) {
        for (size_t I = From; I < Lines.size(); ++I)
            if (Lines[I].rfind(Start, 0) == 0) return I;
        return Lines.size();
    };
    auto Descriptor = [&](size_t At) {
        size_t Equals = Lines[At].rfind("= ");
        return Lines[At].substr(Equals + 2);
    };
    const size_t None = Lines.size();
    size_t FirstPattern = Find(0, "pwrite64(");
    ASSERT_NE(FirstPattern, None) << "no pwrite64 in " << Log;
    // The state directory, opened once without following a symbolic link; the record is made in it,
    // by name, relative to that descriptor.
    size_t DirectoryOpened = None;
    for (size_t I = 0; I < FirstPattern && DirectoryOpened == None; ++I)
        if (Lines[I].rfind("openat(AT_FDCWD, \"" + KeptDirectory() + "\", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_DIRECTORY) = ", 0) == 0 &&
            Descriptor(I).rfind("-1", 0) != 0)
            DirectoryOpened = I;
    ASSERT_LT(DirectoryOpened, FirstPattern) << "the directory is never opened";
    const std::string State = Descriptor(DirectoryOpened);
    const std::string Name = KeptRecordName(Wired());
    size_t Create = Find(DirectoryOpened, "openat(" + State + ", \"" + Name + ".new\", O_RDWR|O_CREAT|O_NONBLOCK|O_NOFOLLOW");
    ASSERT_LT(Create, FirstPattern);
    std::string Fd = Descriptor(Create);
    size_t Locked = Find(Create, "flock(" + Fd + ", LOCK_EX|LOCK_NB) = 0");
    size_t Written = Find(Locked, "write(" + Fd + ", \"KELDRON kept first sector\\n");
    // The file is new and empty here: nothing to truncate, and nothing but the lock before the write.
    EXPECT_EQ(Find(Create, "ftruncate(" + Fd + ","), None) << "an empty new record truncated";
    size_t Synced = Find(Written, "fsync(" + Fd + ") = 0");
    // Renamed into place (without replacing a record already there, where the file system can).
    size_t Renamed = std::min(Find(Synced, "renameat(" + State + ", \"" + Name + ".new\", " + State + ", \"" + Name + "\") = 0"),
                              Find(Synced, "renameat2(" + State + ", \"" + Name + ".new\", " + State + ", \"" + Name +
                                               "\", RENAME_NOREPLACE) = 0"));
    size_t DirectorySynced = Find(Renamed, "fsync(" + State + ") = 0");
    size_t Closed = Find(Renamed, "close(" + Fd + ") = 0");
    EXPECT_LT(Locked, Written);
    EXPECT_LT(Written, Synced);
    EXPECT_LT(Synced, Renamed);
    EXPECT_LT(Renamed, Closed) << "the new record stays locked until it has its name";
    EXPECT_GT(Closed, FirstPattern) << "the record stays open, and so locked, for as long as it stands";
    EXPECT_LT(DirectorySynced, FirstPattern) << "the directory must be synced before the first pattern";
    for (size_t I = 0; I < FirstPattern; ++I)
        EXPECT_EQ(Lines[I].find(KeptDirectory() + "/"), std::string::npos) << "a path below the state directory: " << Lines[I];

    // Each directory made on the way (state/ and state/keldron/ did not exist) is synced into its
    // parent before the first pattern as well.
    int Made = 0;
    for (size_t I = 0; I < FirstPattern; ++I) {
        std::smatch Match;
        if (!std::regex_match(Lines[I], Match, std::regex("mkdir\\(\"(.*)/[^/]+\", 0700\\) += 0"))) continue;
        ++Made;
        size_t Parent = Find(I, "openat(AT_FDCWD, \"" + Match[1].str() + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = ");
        ASSERT_LT(Parent, FirstPattern) << Lines[I] << ": its parent is never synced";
        EXPECT_LT(Find(Parent, "fsync(" + Descriptor(Parent) + ") = 0"), FirstPattern) << Lines[I];
    }
    EXPECT_EQ(Made, 2) << "state/ and state/keldron/ were made by this run";
    // The drive's pwrite is the one strace stopped the program at.
    EXPECT_EQ(CountLinesStartingWith(Lines, "pwrite64("), 2);
    ExpectPutBackAtNextStart(1, "after the kill");
}

// The record goes only once the write-back has been read back and matched, and that removal is
// itself synced before the drive is let go.
TEST_P(KeptCopyFixture, RecordIsRemovedOnlyAfterTheCheckedWriteBack) {
    SKIP_WITHOUT_STRACE();
    const std::string Log = Dir.File("end.log");
    PipedRun Run = TracedRun(Log, {});
    ASSERT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << PlainText(Run.Output);
    ExpectOriginal("after a pass");
    EXPECT_FALSE(RecordExists());
    std::vector<std::string> Lines = StraceLines(Log);
    std::vector<size_t> Writes, Reads;
    size_t MovedAway = Lines.size(), Removed = Lines.size(), Unlocked = Lines.size(), DirectorySynced = Lines.size();
    for (size_t I = 0; I < Lines.size(); ++I) {
        if (Lines[I].rfind("pwrite64(", 0) == 0) Writes.push_back(I);
        if (Lines[I].rfind("pread64(", 0) == 0 && Lines[I].find(", 512, 0) = 512") != std::string::npos) Reads.push_back(I);
        // Moved to a name of this run's own, checked there, and only then removed.
        if (Lines[I].rfind("renameat2(", 0) == 0 && Lines[I].find(", \"" + KeptRecordName(Wired()) + "\", ") != std::string::npos &&
            Lines[I].find(", \"" + KeptRecordName(Wired()) + ".gone-") != std::string::npos)
            MovedAway = I;
        if (Lines[I].rfind("unlinkat(", 0) == 0 && Lines[I].find(", \"" + KeptRecordName(Wired()) + ".gone-") != std::string::npos &&
            Lines[I].find(", 0) = 0") != std::string::npos)
            Removed = I;
        if (Removed < I && DirectorySynced == Lines.size() && Lines[I].rfind("fsync(", 0) == 0) DirectorySynced = I;
        if (Lines[I].find("LOCK_UN") != std::string::npos) Unlocked = I;
    }
    ASSERT_EQ(Writes.size(), 7u) << "six patterns and the write-back";
    ASSERT_FALSE(Reads.empty());
    EXPECT_GT(Reads.back(), Writes.back()) << "the write-back is read back";
    EXPECT_GT(MovedAway, Reads.back()) << "the record goes after that read";
    EXPECT_GT(Removed, MovedAway);
    EXPECT_LT(Removed, Lines.size()) << "the record is removed";
    EXPECT_LT(DirectorySynced, Unlocked) << "and its removal is synced before the drive is let go";
}

// The write-back fails once: the screen says where the kept copy is, and the exit hook's retry at
// Q puts the sector back.
TEST_P(KeptCopyFixture, FailedWriteBackIsRetriedAtTheEnd) {
    SKIP_WITHOUT_STRACE();
    Terminal Term;
    ASSERT_TRUE(StartToMenu(Term, Strace(Dir.File("trace.log"), {"pwrite64:error=EIO:when=7"}))) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("t");
    ASSERT_TRUE(Term.AnswerPromptsUntil("Its kept copy is in " + Record(), 1, 30000)) << Term.Screen();
    EXPECT_NE(Shown(Term)
                  .find("Writing back first sector ..... \n\nThe BIOS reported an an error when I attempting that.\n"
                        "BIOS error code = 20       ('Disk controller error')\n"),
              std::string::npos)
        << Shown(Term);
    int Row = Term.FindRow(StillTestData);
    ASSERT_NE(Row, 0) << Term.Screen();
    EXPECT_EQ(Term.Row(Row + 1), "Its kept copy is in " + Record());
    EXPECT_EQ(Term.Foreground(Row, 1), Red);
    EXPECT_EQ(Term.Foreground(Row + 1, 1), Red);
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << Term.Screen();
    EXPECT_TRUE(RecordExists()) << "the record stays while the sector holds test data";
    EXPECT_EQ(FirstDifference(Head(Original), TailOfRecord()), "");
    EXPECT_NE(FirstDifference(Head(Original), FirstSector()), "") << "the random bytes are still on the drive";

    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status) << "\n" << Term.Screen();
    int Back = Term.FindRow(WrittenBack);
    ASSERT_NE(Back, 0) << Term.Screen();
    EXPECT_EQ(Term.Foreground(Back, 1), Green);
    ExpectOriginal("after the retry at Q");
    EXPECT_FALSE(RecordExists());
}

// A write-back that failed is offered again before the next write to that drive: Y before a T
// puts the sector back and lets the run go on; N before a fill sets the record aside, and the
// fill takes the sector over, so that the end has nothing to put back.
TEST_P(KeptCopyFixture, FailedWriteBackIsOfferedAgainBeforeTheNextWrite) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        const char* Keys;  // the operation, from the main menu (T) or the advanced menu
        char Answer;
    };
    // The fill's key comes once the advanced menu is there: one typed with the A is dropped.
    for (const Case C : {Case{"T, then Y", "t", 'y'}, Case{"a fill of 00h, then N", "z", 'n'}}) {
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(KeptDirectory());
        Terminal Term;
        ASSERT_TRUE(StartToMenu(Term, Strace(Dir.File("trace.log"), {"pwrite64:error=EIO:when=7"}))) << C.Name;
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send("t");
        ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, ++Menus, 30000)) << C.Name << "\n" << Term.Screen();
        ASSERT_TRUE(RecordExists()) << C.Name;
        if (C.Keys[0] == 'z') {
            Term.Send("a");
            ASSERT_TRUE(Term.WaitForText(AdvancedMenuPrompt)) << C.Name << "\n" << Term.Screen();
        }
        Term.Send(C.Keys);
        ASSERT_TRUE(Term.WaitForText(RecoveryQuestion)) << C.Name << "\n" << Term.Screen();
        ExpectRedFrom(Term, "Hard drive 0 (BIOS drive 80h): a test that began", RecoveryQuestion, C.Name);
        Term.Send(std::string(1, C.Answer));
        if (C.Answer == 'y') {
            ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, ++Menus, 30000)) << C.Name << "\n" << Term.Screen();
            std::string Text = Shown(Term);
            size_t Back = Text.find("Write the kept copy back (Y/N)? Y\n" + WrittenBack + "\n");
            ASSERT_NE(Back, std::string::npos) << C.Name << "\n" << Text;
            EXPECT_NE(Text.find("TEST #7 - Read/write using random numbers", Back), std::string::npos) << "the run went on";
            EXPECT_NE(Text.find("Writing back first sector ..... Done", Back), std::string::npos) << Text;
        } else {
            ASSERT_TRUE(Term.WaitForText("Done (with verification).")) << C.Name << "\n" << Term.Screen();
            EXPECT_NE(Shown(Term).find("Write the kept copy back (Y/N)? N\nThe kept copy stays in " + Record() + "-"),
                      std::string::npos)
                << C.Name << "\n" << Shown(Term);
            Term.Send(" ");
            ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, 2)) << C.Name << "\n" << Term.Screen();
            Term.Send("m");
            ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus)) << C.Name << "\n" << Term.Screen();
        }
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << C.Name << ": " << Describe(Status);
        EXPECT_EQ(Term.OutputCount("still holds test data"), 1) << C.Name << ": the end has nothing left to say";
        EXPECT_FALSE(RecordExists()) << C.Name;
        if (C.Answer == 'y') {
            ExpectOriginal(C.Name);
        } else {
            EXPECT_EQ(FirstDifference(Bytes(512, 0), FirstSector()), "") << C.Name << ": the fill's 00h";
            ExpectRestUntouched(C.Name);
        }
    }
}

// Each drive has its own record: a run on drive 81h killed leaves the record of its medium, and the next
// start offers that one back, naming drive 81h, with drive 80h untouched.
TEST_P(KeptCopyFixture, SecondDriveHasARecordOfItsOwn) {
    const std::string Second = Dir.File("hd1.img");
    MakeImage(Second, Bytes(512, 0x42));
    const Bytes SecondBefore = ReadFileBytes(Second);
    LoopDevice SecondLoop;
    if (GetParam() == Medium::Loop) {
        ASSERT_EQ(SecondLoop.Attach(Second), "");
    }
    const std::string SecondWired = GetParam() == Medium::Loop ? SecondLoop.Device() : Second;
    {
        Terminal Term;
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Wired(), SecondWired)) << Term.Screen();
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send("d");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1));
        Term.Send("t");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1));
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 2)) << Term.Screen();
        Term.SendSignal(SIGKILL);
        Term.WaitForExit();
    }
    EXPECT_FALSE(RecordExists());
    const std::string SecondRecord = KeptDirectory() + "/" + KeptRecordName(SecondWired);
    ASSERT_TRUE(std::filesystem::exists(SecondRecord));
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"KELDRON_HD1", SecondWired}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt));
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(RecoveryQuestion)) << Term.Screen();
    EXPECT_NE(Term.FindRow("Hard drive 1 (BIOS drive 81h): a test that began "), 0) << Term.Screen();
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(WrittenBack)) << Term.Screen();
    ContinueToMenu(Term, "81h");
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(FirstDifference(SecondBefore, ReadFileBytes(Second)), "");
    EXPECT_FALSE(std::filesystem::exists(SecondRecord));
    ExpectOriginal("drive 80h");
}

// Every write after the patterns fails (strace on pwrite 7 and later) or the write-back is
// dropped (reported as done, nothing written): the run says so, the exit hook's retry fails too,
// the program ends with 3 and the record stays for the next start, which puts the sector back.
TEST_P(KeptCopyFixture, WriteBackThatNeverLandsEndsWithThreeAndKeepsTheRecord) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        const char* Injection;
        const char* RunSays;   // a pattern of a line that the run shows for its write-back
        const char* ExitSays;  // the exit hook's line
    };
    const Case Cases[] = {
        {"failing", "pwrite64:error=EIO:when=7+", "BIOS error code = 20       \\('Disk controller error'\\)",
         "First sector NOT written back: BIOS error code = 20h"},
        {"dropped", "pwrite64:retval=512:when=7+", "\\d+ of the 512 bytes read back are not as kept !!!",
         "First sector written back, but \\d+ of the 512 bytes read back differ !!!"},
    };
    for (const Case& C : Cases) {
        WriteFileBytes(Image, Original);
        PipedRun Run = TracedRun(Dir.File("trace.log"), {C.Injection});
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 3) << C.Name << ": " << Describe(Run.Status) << "\n" << Shown;
        EXPECT_TRUE(std::regex_search(Shown, std::regex(C.RunSays))) << C.Name << "\n" << Shown;
        EXPECT_TRUE(std::regex_search(Shown, std::regex(std::string(C.ExitSays) + "\n" + Literal(StillTestData) +
                                                        "\nIts kept copy is in " + Literal(Record()) + "\n")))
            << C.Name << "\n" << Shown;
        EXPECT_EQ(Shown.find(WrittenBack), std::string::npos) << C.Name;
        ExpectKilledState(6, C.Name);
        ExpectPutBackAtNextStart(6, C.Name);
    }
}

// The write-back silently dropped once: the read-back catches it, and the retry at the end puts
// the sector back.
TEST_P(KeptCopyFixture, DroppedWriteBackIsCaughtByItsReadBack) {
    SKIP_WITHOUT_STRACE();
    PipedRun Run = TracedRun(Dir.File("trace.log"), {"pwrite64:retval=512:when=7"});
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    EXPECT_TRUE(std::regex_search(Shown, std::regex("Writing back first sector \\.\\.\\.\\.\\. NO\n\n\\d+ of the 512 bytes read "
                                                    "back are not as kept !!!\n")))
        << Shown;
    EXPECT_NE(Shown.find(StillTestData + "\nIts kept copy is in " + Record() + "\n"), std::string::npos) << Shown;
    EXPECT_NE(Shown.find(WrittenBack), std::string::npos) << "the exit hook's retry\n" << Shown;
    ExpectOriginal("after the retry");
    EXPECT_FALSE(RecordExists());
}

// Drive 81h wired to the medium of 80h (the same image, or the image behind 80h's loop device);
// 80h's write-back silently dropped, so that 80h still holds test data. A fill of FFh on 81h is
// a write to that same first sector: its recovery offer names the record, N sets it aside, and
// the fill stays; the way out writes nothing over it and ends with 0.
TEST_P(KeptCopyFixture, AFillOnTheOtherDriveOfTheSameMediumIsNotUndoneAtTheEnd) {
    SKIP_WITHOUT_STRACE();
    const std::string Keys = "yt" + std::string(9, ' ') + "dafn mq";
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"KELDRON_HD1", Image}}, Keys, {}, 20000,
                            Strace(Dir.File("trace.log"), {"pwrite64:retval=512:when=7"}));
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    EXPECT_NE(Shown.find("Hard drive 1 (BIOS drive 81h): a test that began "), std::string::npos) << Shown;
    EXPECT_NE(Shown.find("Done (with verification)."), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find(WrittenBack), std::string::npos) << Shown;
    EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), FirstSector()), "");
    ExpectRestUntouched("after the fill");
    EXPECT_FALSE(RecordExists());
}

// What only a block device can do: the same fixture on a loop device alone.
struct KeptCopyOnLoopFixture : KeptCopyFixture {};
INSTANTIATE_TEST_SUITE_P(Media, KeptCopyOnLoopFixture, ::testing::Values(Medium::Loop),
                         [](const ::testing::TestParamInfo<Medium>& Info) { return Name(Info.param); });

// Only the write-back may be blocked by the device itself: the loop device is made read-only at
// the pause before it.
TEST_P(KeptCopyOnLoopFixture, DeviceMadeReadOnlyBeforeTheWriteBackEndsWithThree) {
    Terminal Term;
    ASSERT_TRUE(StartToMenu(Term)) << Term.Screen();
    Term.Send("t");
    for (int Prompt = 1; Prompt <= 7; ++Prompt) {
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, Prompt)) << Term.Screen();
        if (Prompt < 7) Term.Send(" ");
    }
    ASSERT_EQ(RunTool({"blockdev", "--setro", Loop.Device()}), 0);
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send(" ");
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << Term.Screen();
    std::string Text = Shown(Term);
    EXPECT_NE(Text.find("Writing back first sector ..... \n\nThe BIOS reported an an error when I attempting that.\n"
                         "BIOS error code = 03       ('Write attempt on protected disk')"),
              std::string::npos)
        << Text;
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 3) << Describe(Status) << "\n" << Term.Screen();
    EXPECT_NE(Term.FindRow("First sector NOT written back: BIOS error code = 03h"), 0) << Term.Screen();
    EXPECT_NE(Term.FindRow(StillTestData), 0) << Term.Screen();
    ASSERT_EQ(RunTool({"blockdev", "--setrw", Loop.Device()}), 0);
    ExpectKilledState(6, "read-only before the write-back");
    ExpectPutBackAtNextStart(6, "writable again");
}

// A write that the drive refuses: refused at the first pattern it changed nothing, so one report
// is all (no restore block, the record gone); refused later, the restore block puts it back.
TEST_P(KeptCopyFixture, RefusedPatternWrite) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Injection;
        const char* Report;
        bool Restored;  // the restore block runs
    };
    const Case Cases[] = {
        {"pwrite64:error=EROFS:when=1", "BIOS error code = 03       ('Write attempt on protected disk')", false},
        {"pwrite64:error=EIO:when=1", "BIOS error code = 20       ('Disk controller error')", false},
        {"pwrite64:error=EIO:when=3", "BIOS error code = 20       ('Disk controller error')", true},
    };
    for (const Case& C : Cases) {
        WriteFileBytes(Image, Original);
        PipedRun Run = TracedRun(Dir.File("trace.log"), {C.Injection}, "yt      q");
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << C.Injection << ": " << Describe(Run.Status) << "\n" << Shown;
        size_t Report = Shown.find(C.Report);
        EXPECT_NE(Report, std::string::npos) << C.Injection << "\n" << Shown;
        EXPECT_EQ(Shown.find(C.Report, Report + 1), std::string::npos) << C.Injection << ": one report\n" << Shown;
        EXPECT_EQ(Shown.find("Restoring first sector") != std::string::npos, C.Restored) << C.Injection << "\n" << Shown;
        if (C.Restored) {
            EXPECT_NE(Shown.find("Writing back first sector ..... Done"), std::string::npos) << Shown;
        }
        EXPECT_EQ(Shown.find("still holds test data"), std::string::npos) << C.Injection << "\n" << Shown;
        EXPECT_FALSE(RecordExists()) << C.Injection;
        ExpectOriginal(C.Injection);
    }
}

// The record itself: the sector at its very end, a header that says what it was made for; one
// that is damaged, or was made for another medium, is never written to the drive and never lost.
TEST_P(KeptCopyFixture, RecordHoldsTheSectorAtItsEnd) {
    SKIP_WITHOUT_STRACE();
    PipedRun Run = TracedRun(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=4"});
    ASSERT_TRUE(Run.Status.Signalled) << Describe(Run.Status);
    Bytes Whole = ReadFileBytes(Record());
    ASSERT_GT(Whole.size(), 512u);
    // `tail -c 512 RECORD > MBR.BIN` gets the sector out.
    EXPECT_EQ(Bytes(Whole.end() - 512, Whole.end()), Head(Original));
    std::string Header(Whole.begin(), Whole.end() - 512);
    // A loop device at offset 0 is its image: one identity for both.
    std::string Identity = Literal(MediumIdentityOf(Image));
    ASSERT_EQ(MediumIdentityOf(Wired()), MediumIdentityOf(Image));
    EXPECT_TRUE(std::regex_match(Header, std::regex("KELDRON kept first sector\n"
                                                    "drive: 80h\n"
                                                    "path: " + Literal(Wired()) + "\n"
                                                    "identity: " + Identity + "\n"
                                                    "began: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\n"
                                                    "patterns: 00h FFh 55h AAh incrementing random\n"
                                                    "random-state: [0-9a-f]{8}\n"
                                                    "random: [0-9a-f]{1024}\n"
                                                    "crc32: [0-9a-f]{8}\n"
                                                    "bytes: 512\n\n")))
        << Header;
    struct stat Status;
    ASSERT_EQ(stat(Record().c_str(), &Status), 0);
    EXPECT_EQ(Status.st_mode & 0777, 0600u) << "only the user may read it";
}

TEST_P(KeptCopyFixture, DamagedRecordIsNeverWrittenToTheDrive) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        void (*Damage)(Bytes& Record);
    };
    const Case Cases[] = {
        {"a byte of the sector flipped", [](Bytes& R) { R[R.size() - 100] ^= 0x01; }},
        {"cut short", [](Bytes& R) {
             if (!R.empty()) R.pop_back();
         }},
        {"another count in the header", [](Bytes& R) {
             std::string Text(R.begin(), R.end());
             size_t At = Text.find("bytes: 512");
             R[At + 9] = '1';
         }},
    };
    for (const Case& C : Cases) {
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(KeptDirectory());
        PipedRun Killed = TracedRun(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=3"});
        ASSERT_TRUE(Killed.Status.Signalled) << C.Name << ": " << Describe(Killed.Status);
        Bytes Damaged = ReadFileBytes(Record());
        C.Damage(Damaged);
        WriteFileBytes(Record(), Damaged);
        const Bytes Drive = ReadFileBytes(Image);

        Terminal Term;
        ASSERT_TRUE(StartAndAnswerYes(Term, Strace(Dir.File("damaged.log")))) << C.Name;
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << C.Name << "\n" << Term.Screen();
        EXPECT_NE(Shown(Term)
                      .find("\nThe kept copy of Hard drive 0 (BIOS drive 80h) is damaged; it stays in\n" +
                            Record() + "\n\n"),
                  std::string::npos)
            << C.Name << "\n" << Term.Screen();
        ExpectRedFrom(Term, "The kept copy of Hard drive 0", Record(), C.Name);
        EXPECT_EQ(Term.OutputCount(RecoveryQuestion), 0) << C.Name;
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << C.Name << "\n" << Term.Screen();
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << C.Name << ": " << Describe(Status);
        EXPECT_EQ(CountLinesStartingWith(StraceLines(Dir.File("damaged.log")), "pwrite64("), 0) << C.Name;
        EXPECT_EQ(ReadFileBytes(Image), Drive) << C.Name << ": the drive is left as it is";
        EXPECT_EQ(ReadFileBytes(Record()), Damaged) << C.Name << ": the record is left as it is";
    }
}

// A record made for one medium meets another behind the same drive number: the image replaced by
// a copy of itself (same path, another file; for a loop device, re-attached to it), or another
// image (another loop device) wired. It is never written there, and a test run on what is wired
// now keeps a record of its own and leaves that one, the only copy of that sector, as it is.
TEST_P(KeptCopyFixture, RecordOfAnotherMediumIsNeverWrittenAndNeverReplaced) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        bool Replace;  // the image is replaced by a copy of itself; else another image is wired
    };
    for (const Case C : {Case{"the image replaced by a copy", true}, Case{"another image wired", false}}) {
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(KeptDirectory());
        PipedRun Killed = TracedRun(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=3"});
        ASSERT_TRUE(Killed.Status.Signalled) << C.Name << ": " << Describe(Killed.Status);
        const std::string KeptRecord = Record();  // named by the medium it was made for
        const Bytes Kept = ReadFileBytes(KeptRecord);
        const std::string KeptFor = Wired();
        std::string OtherImage = Dir.File("other.img");
        if (C.Replace) {
            Loop.Detach();
            WriteFileBytes(OtherImage, ReadFileBytes(Image));
            std::filesystem::rename(OtherImage, Image);
            OtherImage = Image;
        } else {
            MakeImage(OtherImage, Bytes(512, 0x33));
        }
        LoopDevice OtherLoop;
        LoopDevice& Attached = C.Replace ? Loop : OtherLoop;
        if (GetParam() == Medium::Loop) {
            ASSERT_EQ(Attached.Attach(OtherImage), "") << C.Name;
        }
        const std::string Other = GetParam() == Medium::Loop ? Attached.Device() : OtherImage;
        const Bytes OtherBefore = ReadFileBytes(OtherImage);

        Terminal Term;
        ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Other}}, {}, Strace(Dir.File("other.log"))));
        ASSERT_TRUE(Term.WaitForText(QuestionPrompt));
        Term.Send("y");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << C.Name << "\n" << Term.Screen();
        EXPECT_TRUE(std::regex_search(Shown(Term),
                                      std::regex("\nA kept copy of Hard drive 0 \\(BIOS drive 80h\\) from "
                                                 "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\nwas made for " +
                                                 Literal(KeptFor) + ",\nnot for what is wired now; it stays in " +
                                                 Literal(KeptRecord) + "\n\n")))
            << C.Name << "\n" << Term.Screen();
        ExpectRedFrom(Term, "A kept copy of Hard drive 0", "not for what is wired now; it stays in", C.Name);
        EXPECT_EQ(Term.OutputCount(RecoveryQuestion), 0) << C.Name;
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, ++Menus)) << C.Name << "\n" << Term.Screen();
        EXPECT_EQ(CountLinesStartingWith(StraceLines(Dir.File("other.log")), "pwrite64("), 0) << C.Name;
        EXPECT_EQ(ReadFileBytes(OtherImage), OtherBefore) << C.Name;

        // A test on what is wired now: a record of its own, and the one there left as it is.
        Term.Send("t");
        ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1, 30000)) << C.Name << "\n" << Term.Screen();
        EXPECT_EQ(ReadFileBytes(KeptRecord), Kept) << C.Name << ": the only copy of that first sector was replaced";
        std::string Text = Shown(Term);
        EXPECT_EQ(Text.find(NotKeptSafe), std::string::npos) << C.Name << "\n" << Text;
        EXPECT_NE(Text.find("Writing back first sector ..... Done"), std::string::npos) << C.Name << "\n" << Text;
        EXPECT_GT(CountLinesStartingWith(StraceLines(Dir.File("other.log")), "pwrite64("), 0) << C.Name;
        EXPECT_EQ(ReadFileBytes(OtherImage), OtherBefore) << C.Name << ": the run's own sector back";
        EXPECT_FALSE(std::filesystem::exists(KeptDirectory() + "/" + KeptRecordName(Other))) << C.Name << ": the run's own record gone";
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << C.Name << ": " << Describe(Status);
    }
}

// The recovery's own write-back dropped (every pwrite reports success and writes nothing): it is
// caught by its read-back, the record stays, and a test run that follows must not keep the test
// data on the drive as its original over that record.
TEST_P(KeptCopyFixture, RecoveryThatDoesNotLandKeepsTheRecord) {
    SKIP_WITHOUT_STRACE();
    PipedRun Killed = TracedRun(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=3"});
    ASSERT_TRUE(Killed.Status.Signalled) << Describe(Killed.Status);
    const Bytes Kept = ReadFileBytes(Record());
    PipedRun Run = TracedRun(Dir.File("dropped.log"), {"pwrite64:retval=512"}, "yy ty    q");
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited) << Describe(Run.Status) << "\n" << Shown;
    EXPECT_TRUE(std::regex_search(Shown, std::regex("Write the kept copy back \\(Y/N\\)\\? Y\nFirst sector written back, but "
                                                    "\\d+ of the 512 bytes read back differ !!!\n" +
                                                    Literal(StillTestData) + "\nIts kept copy is in " + Literal(Record()) +
                                                    "\n")))
        << Shown;
    EXPECT_EQ(Shown.find(WrittenBack), std::string::npos) << Shown;
    EXPECT_EQ(ReadFileBytes(Record()), Kept) << "the record must still hold the sector as it was\n" << Shown;
    EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), FirstSector()), "");
    ExpectPutBackAtNextStart(2, "without the dropped writes");
}

// A state directory where the record cannot be made: no pattern is written at all, and the red
// block names the directory and XDG_STATE_HOME.
TEST_P(KeptCopyFixture, RecordThatCannotBeMadeStopsTheRunBeforeAnyWrite) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        std::string State;   // XDG_STATE_HOME
        std::string Reason;  // the line after the first of the block
        void (*Prepare)(const std::string& State, const std::string& Record);  // Record: the record's file name
        std::string Note;    // the start note on what is wrong, "" for none
    };
    const std::string S = Dir.File("s");
    const std::string NoStore = "keldron: no kept copy of a first sector can be read or made, so no test can run: ";
    const std::string OrElse = " (or set XDG_STATE_HOME to choose another directory).";
    const std::string NotADirectory = "the state directory " + S + "/keldron is a regular file, not a directory; move it away "
                                      "and make a directory of your own there: mkdir -m 700 " + S + "/keldron";
    const Case Cases[] = {
        {"XDG_STATE_HOME is a file", S, "cannot create " + S + "/keldron: Not a directory",
         [](const std::string& State, const std::string&) { WriteFileBytes(State, Bytes{'x'}); },
         NoStore + "cannot open " + S + "/keldron: Not a directory" + OrElse},
        {"its keldron is a file", S, NotADirectory,
         [](const std::string& State, const std::string&) {
             std::filesystem::create_directories(State);
             WriteFileBytes(State + "/keldron", Bytes{'x'});
         },
         NoStore + NotADirectory + OrElse},
        {"a directory in the place of the new record", S,
         "cannot create " + S + "/keldron/" + KeptRecordName(Wired()) + ".new: a directory stands in its place",
         [](const std::string& State, const std::string& Record) {
             std::filesystem::create_directories(State + "/keldron/" + Record + ".new");
         },
         "keldron: " + S + "/keldron/" + KeptRecordName(Wired()) + ".new is not a record (it is a directory); it is left alone "
         "and never read."},
        {"an immutable directory", S, "cannot create " + S + "/keldron/" + KeptRecordName(Wired()) + ".new: Operation not permitted",
         [](const std::string& State, const std::string&) {
             std::filesystem::create_directories(State + "/keldron");
             RunTool({"chattr", "+i", State + "/keldron"});
         },
         ""},
    };
    for (const Case& C : Cases) {
        std::filesystem::remove_all(S);
        C.Prepare(C.State, KeptRecordName(Wired()));
        struct Unfreeze {
            std::string Path;
            ~Unfreeze() { RunTool({"chattr", "-i", Path}); }
        } Guard{C.State + "/keldron"};
        if (std::string(C.Name) == "an immutable directory") {
            std::string Attributes;
            RunTool({"lsattr", "-d", C.State + "/keldron"}, Attributes);
            if (Attributes.substr(0, Attributes.find(' ')).find('i') == std::string::npos) {
                std::cout << "skipping " << C.Name << ": chattr +i did not take here" << std::endl;
                continue;
            }
        }
        const std::string Log = Dir.File("refused.log");
        Terminal Term;
        ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"XDG_STATE_HOME", C.State}}, {}, Strace(Log)));
        if (!C.Note.empty()) {
            ASSERT_TRUE(Term.WaitForText(NotePrompt)) << C.Name << "\n" << Term.Screen();
            EXPECT_NE(Shown(Term).find(C.Note + "\n"), std::string::npos) << C.Name << "\n" << Shown(Term);
            Term.Send(" ");
        }
        ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << C.Name << "\n" << Term.Screen();
        EXPECT_EQ(Term.OutputCount(NotePrompt), C.Note.empty() ? 0 : 1) << C.Name << "\n" << Shown(Term);
        Term.Send("y");
        ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << C.Name << "\n" << Term.Screen();
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send("t");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << C.Name << "\n" << Term.Screen();
        EXPECT_NE(Shown(Term).find("\n" + NotKeptSafe + "\n" + C.Reason + "\nIts copy goes to " + C.State +
                                   "/keldron/" + KeptRecordName(Wired()) + "\n" + NoPatternWritten + "\n\nAborting ...\n\n" + KeyPrompt),
                  std::string::npos)
            << C.Name << "\n" << Shown(Term);
        ExpectRedFrom(Term, NotKeptSafe, NoPatternWritten, C.Name);
        EXPECT_EQ(Term.OutputCount("TEST #2"), 0) << C.Name;
        ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << C.Name << "\n" << Term.Screen();
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << C.Name << ": " << Describe(Status);
        EXPECT_EQ(CountLinesStartingWith(StraceLines(Log), "pwrite64("), 0) << C.Name << ": a pattern was written";
        ExpectOriginal(C.Name);
    }
}

// A relative XDG_STATE_HOME does not count: the record goes below HOME.
TEST_P(KeptCopyFixture, RelativeStateHomeIsIgnored) {
    SKIP_WITHOUT_STRACE();
    const std::string Home = Dir.File("home");
    std::filesystem::create_directories(Home);
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"XDG_STATE_HOME", "relative"}, {"HOME", Home}}, WholeRun,
                            {}, 20000, Strace(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=2"}));
    ASSERT_TRUE(Run.Status.Signalled) << Describe(Run.Status) << "\n" << PlainText(Run.Output);
    Bytes Whole = ReadFileBytes(Home + "/.local/state/keldron/" + KeptRecordName(Wired()));
    ASSERT_GT(Whole.size(), 512u);
    EXPECT_EQ(Bytes(Whole.end() - 512, Whole.end()), Head(Original));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("relative")));
}

namespace {

uint32_t Crc32(const Bytes& Data) {
    uint32_t Crc = 0xFFFFFFFFu;
    for (uint8_t Byte : Data) {
        Crc ^= Byte;
        for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

// The record with its header edited by Edit and its sector replaced by Kept (when given), the
// checksum made to match: a record that reads as sound.
Bytes Rewritten(const Bytes& Record, std::string (*Edit)(const std::string&), const Bytes& Kept = Bytes()) {
    std::string Header(Record.begin(), Record.end() - 512);
    Bytes Sector = Kept.empty() ? Bytes(Record.end() - 512, Record.end()) : Kept;
    Header = Edit(Header);
    char Crc[16];
    snprintf(Crc, sizeof Crc, "%08x", Crc32(Sector));
    Header = std::regex_replace(Header, std::regex("crc32: [0-9a-f]{8}"), std::string("crc32: ") + Crc);
    Bytes Whole(Header.begin(), Header.end());
    Whole.insert(Whole.end(), Sector.begin(), Sector.end());
    return Whole;
}

std::string AsIs(const std::string& Header) { return Header; }
// The format before records held their run's patterns.
std::string OlderFormat(const std::string& Header) {
    return std::regex_replace(Header, std::regex("patterns: [^\n]*\nrandom-state: [^\n]*\nrandom: [^\n]*\n"), "");
}

}  // namespace

// A sound record (its checksum matches) over a drive whose first sector is none of that test's
// patterns: forged, copied from another medium, or left by an earlier format over random bytes.
// Nothing is written whatever is answered, the record stays, and the block says how to put it
// back by hand. A record of the earlier format over one of the fixed patterns is offered as ever.
TEST_P(KeptCopyFixture, ARecordIsWrittenBackOnlyOverThatTestsOwnData) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        int KilledAt;                          // the pwrite the run is killed at
        std::string (*Edit)(const std::string&);
        bool Forged;                           // the record's sector replaced by another
        bool DriveAsBefore;                    // the drive given back its sector before the start
        bool Offered;
    };
    const Case Cases[] = {
        {"a forged record over the sector as it was", 3, AsIs, true, true, false},
        {"a forged record over the FFh pattern", 3, AsIs, true, false, true},
        {"the older format over the random bytes", 7, OlderFormat, false, false, false},
        {"the older format over the FFh pattern", 3, OlderFormat, false, false, true},
        {"random bytes that are no run's", 7, [](const std::string& H) {
             return std::regex_replace(H, std::regex("random-state: [0-9a-f]{8}"), "random-state: 00000000");
         }, false, false, false},
    };
    const Bytes Foreign(512, 0x41);
    for (const Case& C : Cases) {
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(KeptDirectory());
        PipedRun Killed = TracedRun(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=" + std::to_string(C.KilledAt)});
        ASSERT_TRUE(Killed.Status.Signalled) << C.Name << ": " << Describe(Killed.Status);
        const Bytes Planted = Rewritten(ReadFileBytes(Record()), C.Edit, C.Forged ? Foreign : Bytes());
        WriteFileBytes(Record(), Planted);
        if (C.DriveAsBefore) WriteFileBytes(Image, Original);
        const Bytes Drive = ReadFileBytes(Image);

        const std::string Log = Dir.File("recovery.log");
        PipedRun Run = TracedRun(Log, {}, "yy q");
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << C.Name << ": " << Describe(Run.Status) << "\n" << Shown;
        int Writes = CountLinesStartingWith(StraceLines(Log), "pwrite64(");
        if (C.Offered) {
            EXPECT_NE(Shown.find("It holds the FFh pattern of that test.\n" + RecoveryQuestion + "Y\n" + WrittenBack), std::string::npos)
                << C.Name << "\n" << Shown;
            EXPECT_EQ(Writes, 1) << C.Name;
            EXPECT_EQ(FirstSector(), C.Forged ? Foreign : Head(Original)) << C.Name;
            EXPECT_FALSE(RecordExists()) << C.Name;
            continue;
        }
        EXPECT_EQ(Writes, 0) << C.Name << ": nothing may be written\n" << Shown;
        EXPECT_EQ(ReadFileBytes(Image), Drive) << C.Name;
        EXPECT_EQ(ReadFileBytes(Record()), Planted) << C.Name << ": the record stays as it is";
        EXPECT_EQ(Shown.find(RecoveryQuestion), std::string::npos) << C.Name << ": no question\n" << Shown;
        EXPECT_NE(Shown.find("did not finish, but its first sector is not that test's data: the kept copy may\n"
                             "belong to another disk, or the sector has changed since. Nothing is written.\n"
                             "The kept copy stays in " + Record() + "\n"
                             "To put it back by hand, once sure that it is this disk's first sector:\n"
                             "tail -c 512 " + Record() + " | dd of=" + Wired() + " bs=512 count=1 conv=notrunc,fsync\n"
                             "or copy its last 512 bytes to MBR.BIN and press * in the advanced menu.\n"),
                  std::string::npos)
            << C.Name << "\n" << Shown;
    }
}

// The command that the block shows puts the kept sector back as it says, in a state directory
// whose name the shell would split or quote as well.
TEST_P(KeptCopyFixture, TheCommandShownPutsTheSectorBack) {
    SKIP_WITHOUT_STRACE();
    for (const std::string& State : {Dir.File("state"), Dir.File("my state's $HOME")}) {
        WriteFileBytes(Image, Original);
        const Environment Env = {{"KELDRON_HD0", Wired()}, {"XDG_STATE_HOME", State}};
        PipedRun Killed = RunPiped(Dir.Path(), Env, WholeRun, {}, 20000,
                                   Strace(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=7"}));
        ASSERT_TRUE(Killed.Status.Signalled) << State << ": " << Describe(Killed.Status);
        const std::string Kept = State + "/keldron/" + KeptRecordName(Wired());
        WriteFileBytes(Kept, Rewritten(ReadFileBytes(Kept), OlderFormat));
        PipedRun Run = RunPiped(Dir.Path(), Env, "y q");
        std::smatch Command;
        std::string Shown = Unwrapped(PlainText(Run.Output));
        ASSERT_TRUE(std::regex_search(Shown, Command, std::regex("\n(tail -c 512 [^\n]* conv=notrunc,fsync)\n"))) << Shown;
        EXPECT_NE(FirstDifference(Head(Original), FirstSector()), "") << State << ": nothing written by the program";
        std::string Output;
        ASSERT_EQ(RunTool({"/bin/sh", "-c", Command[1].str() + " 2>/dev/null"}, Output), 0) << Command[1].str();
        ExpectOriginal("after the command shown, " + State);
    }
}

// B waits at the recovery question with the drive held: A, started on the same medium, leaves the
// record alone and its T gets 80h after its wait; B's N then moves aside the record it showed.
TEST_P(KeptCopyFixture, TheRecoveryQuestionHoldsTheDrive) {
    {
        Terminal Killed;
        ASSERT_TRUE(StartToMenu(Killed)) << Killed.Screen();
        Killed.Send("t");
        ASSERT_TRUE(Killed.WaitForOutputCount(KeyPrompt, 1)) << Killed.Screen();
        Killed.Send(" ");
        ASSERT_TRUE(Killed.WaitForOutputCount(KeyPrompt, 2)) << Killed.Screen();  // 00h is on the drive
        Killed.SendSignal(SIGKILL);
        Killed.WaitForExit();
    }
    ExpectKilledState(1, "before B");
    const Bytes Kept = ReadFileBytes(Record());
    Terminal B;
    ASSERT_TRUE(StartAndAnswerYes(B)) << B.Screen();
    ASSERT_TRUE(B.WaitForText(RecoveryQuestion)) << B.Screen();

    // A loop device that B holds open exclusively and locked: forced, A's start says so, naming B,
    // and waits for a key.
    Terminal A;
    ASSERT_TRUE(A.Start(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"KELDRON_FORCE", "1"}}));
    if (GetParam() == Medium::Loop) {
        ASSERT_TRUE(A.WaitForText("Press a key to go on, Esc to end.")) << A.Screen();
        EXPECT_NE(PlainText(A.RawOutput()).find("keldron: " + Wired() + " is in use by another keldron (pid " +
                                                std::to_string(B.Pid()) + "); going on because KELDRON_FORCE=1.\n"),
                  std::string::npos)
            << A.Screen();
        A.Send(" ");
    }
    ASSERT_TRUE(A.WaitForText(QuestionPrompt)) << A.Screen();
    A.Send("y");
    ASSERT_TRUE(A.WaitForText("is in use by another program:")) << A.Screen();
    EXPECT_NE(Shown(A).find("Hard drive 0 (BIOS drive 80h) is in use by another program:\nits kept copy is left alone in " +
                            Record() + "\n"),
              std::string::npos)
        << Shown(A);
    EXPECT_EQ(A.OutputCount(RecoveryQuestion), 0);
    ContinueToMenu(A, "A");
    A.Send("t");
    ASSERT_TRUE(A.WaitForText("BIOS error code = 80       ('Time out error')", 15000)) << A.Screen();
    EXPECT_EQ(A.OutputCount("TEST #2"), 0);
    int Menus = A.OutputCount(MainMenuPrompt);
    ASSERT_TRUE(A.AnswerPromptsUntil(MainMenuPrompt, Menus + 1)) << A.Screen();
    ExitStatus Status = QuitFromMainMenu(A);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(ReadFileBytes(Record()), Kept) << "A must not touch B's record";
    EXPECT_EQ(FirstDifference(Bytes(512, 0x00), FirstSector()), "") << "A wrote nothing";

    B.Send("n");
    ASSERT_TRUE(B.WaitForText("The kept copy stays in")) << B.Screen();
    EXPECT_NE(Shown(B).find("The kept copy stays in " + Record() + "-"), std::string::npos) << Shown(B);
    ContinueToMenu(B, "B");
    Status = QuitFromMainMenu(B);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_FALSE(RecordExists());
    std::vector<std::string> Entries = TempDirEntries(KeptDirectory());
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(ReadFileBytes(KeptDirectory() + "/" + Entries[0]), Kept) << "B set aside the record it showed";
}

// The record replaced while the question waits (as a program that takes no lock could do), or
// only its began: line edited in place (the same file, the same sector): the answer does nothing
// with it, whichever it is, and says so.
TEST_P(KeptCopyFixture, ARecordReplacedWhileTheQuestionWaitsIsLeftAlone) {
    struct Change {
        const char* Name;
        Bytes (*Make)(const std::string& Record);  // what the record holds afterwards
    };
    const Change Changes[] = {
        {"another file in its place, holding another sector",
         [](const std::string& Record) {
             const Bytes Other = Rewritten(ReadFileBytes(Record), AsIs, Bytes(512, 0x42));
             WriteFileBytes(Record + ".other", Other);
             std::filesystem::rename(Record + ".other", Record);
             return Other;
         }},
        {"its began: line edited in place",
         [](const std::string& Record) {
             Bytes Whole = ReadFileBytes(Record);
             const std::string Key = "began: ";
             auto At = std::search(Whole.begin(), Whole.end(), Key.begin(), Key.end());
             if (At == Whole.end()) return Bytes();
             size_t Year = static_cast<size_t>(At - Whole.begin()) + Key.size() + 6;  // "dd/mm/Yyyy"
             Whole[Year] = Whole[Year] == '1' ? '2' : '1';
             std::fstream File(Record, std::ios::in | std::ios::out | std::ios::binary);
             File.seekp(static_cast<std::streamoff>(Year));
             File.put(static_cast<char>(Whole[Year]));
             return Whole;
         }},
    };
    for (const Change& C : Changes)
    for (char Answer : {'y', 'n'}) {
        std::string Label = std::string(C.Name) + ", answer " + Answer;
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(KeptDirectory());
        {
            Terminal Killed;
            ASSERT_TRUE(StartToMenu(Killed)) << Label;
            Killed.Send("t");
            for (int Prompt = 1; Prompt <= 3; ++Prompt) {
                ASSERT_TRUE(Killed.WaitForOutputCount(KeyPrompt, Prompt)) << Label << "\n" << Killed.Screen();
                if (Prompt < 3) Killed.Send(" ");
            }
            Killed.SendSignal(SIGKILL);  // FFh is on the drive
            Killed.WaitForExit();
        }
        Terminal B;
        ASSERT_TRUE(StartAndAnswerYes(B)) << Label;
        ASSERT_TRUE(B.WaitForText(RecoveryQuestion)) << Label << "\n" << B.Screen();
        const Bytes Other = C.Make(Record());
        ASSERT_FALSE(Other.empty()) << Label;
        ASSERT_EQ(ReadFileBytes(Record()), Other) << Label;
        B.Send(std::string(1, Answer));
        ASSERT_TRUE(B.WaitForText("nothing was done with it. It is in")) << Label << "\n" << B.Screen();
        EXPECT_NE(Shown(B).find("The kept copy of Hard drive 0 (BIOS drive 80h) changed after it was shown;\n"
                                "nothing was done with it. It is in " + Record() + "\n"),
                  std::string::npos)
            << Label << "\n" << Shown(B);
        ContinueToMenu(B, Label);
        ExitStatus Status = QuitFromMainMenu(B);
        EXPECT_TRUE(Status.Exited && Status.Code == 3) << Label << ": " << Describe(Status);
        EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), FirstSector()), "") << Label << ": nothing written";
        EXPECT_EQ(ReadFileBytes(Record()), Other) << Label << ": the other record is where it was";
        EXPECT_EQ(TempDirEntries(KeptDirectory()).size(), 1u) << Label << ": nothing set aside";
    }
}

// A file moved to the record's name in the middle of a run (another disk's record put back by
// hand) is not the run's: the end of the run leaves it where it is and says so, and the drive
// gets its own kept sector back all the same.
TEST_P(KeptCopyFixture, TheEndOfARunRemovesOnlyItsOwnRecord) {
    Terminal Term;
    ASSERT_TRUE(StartToMenu(Term)) << Term.Screen();
    Term.Send("t");
    for (int Prompt = 1; Prompt <= 3; ++Prompt) {
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, Prompt)) << Term.Screen();
        if (Prompt < 3) Term.Send(" ");
    }
    const Bytes Other = Rewritten(ReadFileBytes(Record()), AsIs, Bytes(512, 0x42));
    WriteFileBytes(Record() + ".other", Other);
    std::filesystem::rename(Record() + ".other", Record());
    Term.Send(" ");
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, 2, 30000)) << Term.Screen();
    EXPECT_NE(Shown(Term).find(Record() + " is not the record that this run made: it is left as it is\n"), std::string::npos)
        << Shown(Term);
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    ExpectOriginal("the run's own sector back");
    EXPECT_EQ(ReadFileBytes(Record()), Other) << "the file at the record's name is left as it was";
    EXPECT_EQ(TempDirEntries(KeptDirectory()).size(), 1u) << "nothing else left in the state directory";
}

// The ends of a program that leaves a drive holding test data, with the error output in a file:
// the two facts there last, and exit code 3 for Q and for the end of the keys.
TEST_P(KeptCopyFixture, AFailedWriteBackTellsTheErrorOutput) {
    SKIP_WITHOUT_STRACE();
    struct Case {
        const char* Name;
        std::string Keys;
        std::vector<std::string> Lines;
    };
    const std::string Left = "keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.";
    const std::string Where = "keldron: its kept copy is in " + Record();
    const Case Cases[] = {
        {"Q", WholeRun, {Left, Where}},
        {"end of input", "yt          ", {"keldron: keyboard input ended.", Left, Where}},
    };
    for (const Case& C : Cases) {
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(KeptDirectory());
        const std::string Log = Dir.File("err.log");
        Wrapper Under = Strace(Dir.File("trace.log"), {"pwrite64:error=EIO:when=7+"});
        for (const char* Word : {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KELDRON_ERR\""}) Under.push_back(Word);
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"KELDRON_ERR", Log}}, C.Keys, {}, 20000, Under);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 3) << C.Name << ": " << Describe(Run.Status) << "\n" << PlainText(Run.Output);
        Bytes Err = ReadFileBytes(Log);
        std::string Text(Err.begin(), Err.end());
        std::vector<std::string> Lines;
        for (size_t At = 0, End; (End = Text.find('\n', At)) != std::string::npos; At = End + 1) Lines.push_back(Text.substr(At, End - At));
        EXPECT_EQ(Lines, C.Lines) << C.Name << "\n" << Text;
        EXPECT_TRUE(RecordExists()) << C.Name;
    }
}

// A run-time error in the middle of a run (the report outgrows the file size limit) whose sector
// cannot be put back (every write from TEST #6 on fails): the run-time error's code, and on the
// error output its line, then the two facts last.
TEST_P(KeptCopyFixture, ARunTimeErrorWithTestDataLeftKeepsItsCode) {
    SKIP_WITHOUT_STRACE();
    const std::string Log = Dir.File("err.log");
    Wrapper Under = Strace("/dev/null", {"pwrite64:error=EIO:when=5+"});
    for (const char* Word : {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KELDRON_ERR\""}) Under.push_back(Word);
    struct rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    struct rlimit Small = Saved;
    Small.rlim_cur = 2048;  // the report's header and the record fit, the run's lines do not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired()}, {"KELDRON_ERR", Log}}, " " + WholeRun, {"/FILE"}, 20000, Under);
    setrlimit(RLIMIT_FSIZE, &Saved);
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 101) << Describe(Run.Status) << "\n" << PlainText(Run.Output);
    Bytes Err = ReadFileBytes(Log);
    EXPECT_EQ(std::string(Err.begin(), Err.end()),
              "keldron: run-time error 101 (DOS: disk full) at writing KELDRON.TXT (" + Dir.File("KELDRON.TXT") +
                  ": File too large)\n"
              "keldron: the first sector of Hard drive 0 (BIOS drive 80h) still holds test data.\n"
              "keldron: its kept copy is in " + Record() + "\n");
    EXPECT_NE(Unwrapped(PlainText(Run.Output)).find("\nRuntime error 101 at writing KELDRON.TXT.\n"), std::string::npos);
    EXPECT_TRUE(RecordExists());
    EXPECT_EQ(FirstDifference(Head(Original), TailOfRecord()), "");
}

INSTANTIATE_TEST_SUITE_P(Media, KeptCopyFixture, ::testing::Values(Medium::Image, Medium::Loop),
                         [](const ::testing::TestParamInfo<Medium>& Info) { return Name(Info.param); });

// A partition of a loop device gets its device number anew at every attach: a record made on one
// image's partition must not be offered to another image's partition that got the same number
// and size, and it must be offered again to its own image attached anew.
TEST(KeptCopyOfAPartition, FollowsItsImageNotItsDeviceNumber) {
    SKIP_WITHOUT_STRACE();
    TempDir Dir;
    const size_t PartitionAt = 2048u * 512;  // the sample first sector's one partition
    const std::string First = Dir.File("first.img"), Second = Dir.File("second.img");
    MakeImage(First, SampleMbr(), 32u << 20);
    Bytes Other = ReadFileBytes(First);
    std::fill(Other.begin() + PartitionAt, Other.begin() + PartitionAt + 512, 0x77);
    WriteFileBytes(Second, Other);
    const Bytes FirstBefore = ReadFileBytes(First);
    std::string Record;  // named once the partition is there
    auto PartitionSector = [&](const std::string& Image) {
        Bytes Whole = ReadFileBytes(Image);
        return Bytes(Whole.begin() + PartitionAt, Whole.begin() + PartitionAt + 512);
    };

    LoopDevice Loop;
    std::string Why = Loop.Attach(First, false, {"-P"});
    if (!Why.empty()) SKIP_WITHOUT(Why);
    std::string Partition = Loop.Partition(1);
    if (Partition.empty()) GTEST_SKIP() << "the kernel gave the loop device no partition";
    Record = Dir.File("state/keldron/" + KeptRecordName(Partition));
    PipedRun Killed = RunPiped(Dir.Path(), {{"KELDRON_HD0", Partition}}, "yt   ", {}, 20000,
                               Strace(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=3"}));
    ASSERT_TRUE(Killed.Status.Signalled) << Describe(Killed.Status) << "\n" << Killed.Output;
    ASSERT_EQ(FirstDifference(Bytes(512, 0xFF), PartitionSector(First)), "");
    const Bytes Kept = ReadFileBytes(Record);
    const std::string KeptFor = Partition;
    Loop.Detach();

    {
        LoopDevice OtherLoop;
        ASSERT_EQ(OtherLoop.Attach(Second, false, {"-P"}), "");
        std::string OtherPartition = OtherLoop.Partition(1);
        ASSERT_NE(OtherPartition, "");
        if (OtherPartition != KeptFor) std::cout << "note: the other partition came at " << OtherPartition << std::endl;
        const std::string Log = Dir.File("other.log");
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", OtherPartition}}, "y q", {}, 20000, Strace(Log));
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
        EXPECT_NE(Shown.find("was made for " + KeptFor + ",\nnot for what is wired now; it stays in " + Record + "\n"),
                  std::string::npos)
            << Shown;
        EXPECT_EQ(Shown.find(RecoveryQuestion), std::string::npos) << "offered to another image's partition\n" << Shown;
        EXPECT_EQ(CountLinesStartingWith(StraceLines(Log), "pwrite64("), 0);
        EXPECT_EQ(ReadFileBytes(Second), Other) << "the other image must stay as it was";
        EXPECT_EQ(ReadFileBytes(Record), Kept);
    }

    ASSERT_EQ(Loop.Attach(First, false, {"-P"}), "");
    Partition = Loop.Partition(1);
    ASSERT_NE(Partition, "");
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Partition}}, "yy q");
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    EXPECT_NE(Shown.find(RecoveryQuestion + "Y\n" + WrittenBack + "\n"), std::string::npos) << Shown;
    Loop.Detach();
    EXPECT_EQ(FirstDifference(FirstBefore, ReadFileBytes(First)), "");
    EXPECT_FALSE(std::filesystem::exists(Record));
}

// ---- The state directory's rules, through the real program ---------------------------------

namespace {

const std::string NoStore = "keldron: no kept copy of a first sector can be read or made, so no test can run: ";
// Y at the question, T, a key for the failure report, Q.
const std::string RefusedRun = "yt  q";

// The rules of the state directory do not depend on the medium: an image will do.
struct StateDirectoryFixture : ImageFixture {
    std::string KeptDirectory() const { return Dir.File("state/keldron"); }
    std::string Record() const { return KeptDirectory() + "/" + KeptRecordName(Image); }

    // A run killed as it writes its second pattern: 00h on the drive, its record in the directory.
    void LeaveARecord() {
        PipedRun Killed = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, WholeRun, {}, 20000,
                                   Strace(Dir.File("killed.log"), {"pwrite64:signal=KILL:when=2"}));
        ASSERT_TRUE(Killed.Status.Signalled) << Describe(Killed.Status) << "\n" << Killed.Output;
        ASSERT_TRUE(std::filesystem::exists(Record()));
        ASSERT_EQ(FirstDifference(Bytes(512, 0x00), Head(ReadFileBytes(Image))), "");
    }
    // A piped run of Keys under strace; its pattern writes counted into Writes.
    PipedRun Traced(const std::string& Keys, const Environment& Env, int& Writes, const std::vector<std::string>& Injections = {}) {
        Environment All = Env;
        All["KELDRON_HD0"] = Image;
        const std::string Log = Dir.File("run.log");
        PipedRun Run = RunPiped(Dir.Path(), All, Keys, {}, 20000, Strace(Log, Injections));
        Writes = CountLinesStartingWith(StraceLines(Log), "pwrite64(");
        return Run;
    }
};

// A directory of directories of at most 200 characters each below Base, Length characters in all.
std::string DeepDirectory(const std::string& Base, size_t Length) {
    std::string Path = Base;
    while (Path.size() < Length) {
        size_t Part = std::min<size_t>(200, Length - Path.size() - 1);
        Path += "/" + std::string(Part == 0 ? 1 : Part, 'd');
    }
    std::filesystem::create_directories(Path);
    return Path;
}

}  // namespace

// A keldron directory that another user owns, that others can write, or that is a symbolic link:
// the record in it is not offered, the next test writes no pattern, and start and test say whose it
// is and the fix.
TEST_F(StateDirectoryFixture, DirectoryThatIsNotTheUsersAloneIsNeitherReadNorWritten) {
    SKIP_WITHOUT_STRACE();
    const std::string Path = KeptDirectory();
    const std::string Target = Dir.File("state/elsewhere");
    struct Case {
        const char* Name;
        void (*Change)(const std::string& Path, const std::string& Target);
        std::string Fix;
    };
    const Case Cases[] = {
        {"owned by nobody", [](const std::string& P, const std::string&) { ASSERT_EQ(chown(P.c_str(), 65534, -1), 0); },
         "belongs to uid 65534 (nobody), mode 0700, not to you (uid 0 (root)); make it yours with chown 0 " + Path +
             "; chmod 700 " + Path},
        {"writable by all", [](const std::string& P, const std::string&) { ASSERT_EQ(chmod(P.c_str(), 0777), 0); },
         "has mode 0777 (owner uid 0 (root)): others can write in it; fix it with chmod 700 " + Path},
        {"writable by its group", [](const std::string& P, const std::string&) { ASSERT_EQ(chmod(P.c_str(), 0770), 0); },
         "has mode 0770 (owner uid 0 (root)): others can write in it; fix it with chmod 700 " + Path},
        {"a symbolic link", [](const std::string& P, const std::string& T) {
             std::filesystem::rename(P, T);
             std::filesystem::create_directory_symlink(T, P);
         },
         "is a symbolic link, not a directory; move it away and make a directory of your own there: mkdir -m 700 " + Path},
    };
    if (geteuid() != 0) GTEST_SKIP() << "the cases are written for root";
    for (const Case& C : Cases) {
        WriteFileBytes(Image, Original);
        std::filesystem::remove_all(Dir.File("state"));
        LeaveARecord();
        const Bytes Kept = ReadFileBytes(Record());
        C.Change(Path, Target);
        const Bytes Drive = ReadFileBytes(Image);

        // A Y for a recovery question that must not come: at the main menu it only rings.
        int Writes = -1;
        PipedRun Run = Traced("yyt  q", {}, Writes);
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << C.Name << ": " << Describe(Run.Status) << "\n" << Shown;
        EXPECT_EQ(Run.Output.rfind(NoStore + "the state directory " + Path + " " + C.Fix +
                                       " (or set XDG_STATE_HOME to choose another directory).\n", 0),
                  0u)
            << C.Name << ": the start note\n" << Run.Output;
        EXPECT_EQ(Shown.find(RecoveryQuestion), std::string::npos) << C.Name << ": a record read from there\n" << Shown;
        EXPECT_NE(Shown.find(NotKeptSafe + "\nthe state directory " + Path + " " + C.Fix + "\nIts copy goes to " +
                             Path + "/" + KeptRecordName(Image) + "\n" + NoPatternWritten + "\n"),
                  std::string::npos)
            << C.Name << "\n" << Shown;
        EXPECT_EQ(Writes, 0) << C.Name << ": a pattern was written";
        EXPECT_EQ(ReadFileBytes(Image), Drive) << C.Name;
        EXPECT_EQ(ReadFileBytes(Record()), Kept) << C.Name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path), std::filesystem::directory_iterator()), 1)
            << C.Name << ": something was made there";
        chown(Path.c_str(), 0, -1);
        chmod(Path.c_str(), 0700);
    }
}

// A FIFO, a socket, a symbolic link or a directory at the record's name of the wired medium: the
// start names it and goes on at once (the FIFO used to hang it), and a test says what is in the way
// and writes nothing.
TEST_F(StateDirectoryFixture, WhatIsNotARecordIsNamedAtStartAndLeftAlone) {
    struct Case {
        const char* Name;
        void (*Make)(const std::string& Record, const std::string& Scratch);
        const char* What;
    };
    const Case Cases[] = {
        {"a FIFO", [](const std::string& R, const std::string&) { ASSERT_EQ(mkfifo(R.c_str(), 0600), 0); }, "a FIFO"},
        {"a socket", [](const std::string& R, const std::string&) {
             ASSERT_EQ(support::MakeSocket(R), "");
         }, "a socket"},
        {"a symbolic link", [](const std::string& R, const std::string& Scratch) {
             WriteFileBytes(Scratch + "/planted", Bytes(600, 0x11));
             ASSERT_EQ(symlink((Scratch + "/planted").c_str(), R.c_str()), 0);
         }, "a symbolic link"},
        {"a directory", [](const std::string& R, const std::string&) { ASSERT_EQ(mkdir(R.c_str(), 0700), 0); }, "a directory"},
    };
    for (const Case& C : Cases) {
        std::filesystem::remove_all(Dir.File("state"));
        std::filesystem::create_directories(KeptDirectory());
        std::filesystem::permissions(KeptDirectory(), std::filesystem::perms(0700));
        C.Make(Record(), Dir.Path());
        const std::string Note = "keldron: " + Record() + " is not a record (it is " + std::string(C.What) +
                                 "); it is left alone and never read.";
        Terminal Term;
        ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
        ASSERT_TRUE(Term.WaitForText(NotePrompt, 5000)) << C.Name << ": no start within five seconds\n" << Term.Screen();
        EXPECT_NE(Shown(Term).find(Note + "\n"), std::string::npos) << C.Name << "\n" << Shown(Term);
        Term.Send(" ");
        ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << C.Name << "\n" << Term.Screen();
        Term.Send("y");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, 1)) << C.Name << "\n" << Term.Screen();
        EXPECT_EQ(Term.OutputCount(RecoveryQuestion), 0) << C.Name;
        Term.Send("t");
        ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << C.Name << "\n" << Term.Screen();
        EXPECT_NE(Shown(Term).find(NotKeptSafe + "\n" + Record() + " is in the way, and it is not a record but " + C.What +
                                   ": move it away\n"),
                  std::string::npos)
            << C.Name << "\n" << Shown(Term);
        EXPECT_EQ(Term.OutputCount("TEST #2"), 0) << C.Name;
        ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, 2)) << C.Name << "\n" << Term.Screen();
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << C.Name << ": " << Describe(Status);
        ExpectImageUnchanged(C.Name);
        struct stat After;
        ASSERT_EQ(lstat(Record().c_str(), &After), 0) << C.Name << ": it is gone";
        EXPECT_FALSE(S_ISREG(After.st_mode)) << C.Name;
    }
}

// A record that a killed program left half made (killed at its rename into place, before any
// pattern) is taken away at the next start.
TEST_F(StateDirectoryFixture, NewRecordLeftByAKilledRunIsRemovedAtTheNextStart) {
    SKIP_WITHOUT_STRACE();
    int Writes = -1;
    PipedRun Killed = Traced(WholeRun, {}, Writes, {"renameat2:signal=KILL:when=1"});
    ASSERT_TRUE(Killed.Status.Signalled) << Describe(Killed.Status) << "\n" << Killed.Output;
    EXPECT_EQ(Writes, 0);
    ASSERT_TRUE(std::filesystem::exists(Record() + ".new"));
    EXPECT_FALSE(std::filesystem::exists(Record()));
    ExpectImageUnchanged("killed at the rename");

    PipedRun Next = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "y q");
    EXPECT_TRUE(Next.Status.Exited && Next.Status.Code == 0) << Describe(Next.Status) << "\n" << Next.Output;
    EXPECT_FALSE(std::filesystem::exists(Record() + ".new")) << "the left-over stays";
    EXPECT_EQ(Next.Output.find("keldron: "), std::string::npos) << "nothing to say about it\n" << Next.Output;
    ExpectImageUnchanged("the next start");
}

// A state directory in memory: a note at start that its records do not survive a power cut, and
// the run goes on and keeps its record there.
TEST_F(StateDirectoryFixture, StateDirectoryInMemoryGetsANoteAndTheRunGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    const std::string Point = Dir.File("memory");
    std::filesystem::create_directories(Point);
    if (RunTool({"mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "keldron-e2e", Point}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string Point;
        ~Unmount() { RunTool({"umount", Point}); }
    } Mounted{Point};
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}, {"XDG_STATE_HOME", Point + "/state"}}, WholeRun);
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    EXPECT_EQ(Run.Output.rfind("keldron: kept copies of the first sector go to " + Point +
                                   "/state/keldron, which is in memory (tmpfs): they outlive a crash of the program but not a "
                                   "power cut; set XDG_STATE_HOME to a directory on a disk to keep them durably.\n",
                               0),
              0u)
        << Run.Output;
    EXPECT_NE(Shown.find("Writing back first sector ..... Done"), std::string::npos) << Shown;
    EXPECT_TRUE(std::filesystem::exists(Point + "/state/keldron")) << "the record was kept there";
    ExpectImageUnchanged("after the run");
}

// A long state directory path and a write-back that never lands: every line that names the record
// shows its whole path; near PATH_MAX the path is refused as too long, never taken for a record in
// the way, and nothing is written.
TEST_F(StateDirectoryFixture, LongStateDirectoryPathsAreShownWholeOrRefused) {
    SKIP_WITHOUT_STRACE();
    for (size_t Length : {300u, 4000u}) {
        std::string Label = std::to_string(Length) + " characters";
        WriteFileBytes(Image, Original);
        const std::string Home = DeepDirectory(Dir.File("long"), Length);
        ASSERT_EQ(Home.size(), Length);
        const std::string Kept = Home + "/keldron/" + KeptRecordName(Image);
        int Writes = -1;
        PipedRun Run = Traced(WholeRun, {{"XDG_STATE_HOME", Home}}, Writes, {"pwrite64:error=EIO:when=7+"});
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 3) << Label << ": " << Describe(Run.Status) << "\n" << Shown;
        EXPECT_NE(Shown.find("First sector NOT written back: BIOS error code = 20h\n" + StillTestData + "\nIts kept copy is in " +
                             Kept + "\n"),
                  std::string::npos)
            << Label << "\n" << Shown;
        ASSERT_TRUE(std::filesystem::exists(Kept)) << Label;
        Bytes Whole = ReadFileBytes(Kept);
        EXPECT_EQ(Bytes(Whole.end() - 512, Whole.end()), Head(Original)) << Label;
        std::filesystem::remove_all(Dir.File("long"));
    }
    WriteFileBytes(Image, Original);
    const std::string Home = DeepDirectory(Dir.File("long"), 4080);
    int Writes = -1;
    PipedRun Run = Traced(RefusedRun, {{"XDG_STATE_HOME", Home}}, Writes);
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    const std::string TooLong = "the state directory path is too long: 4088 characters, where at most 4051 leave room for the "
                                "names of records";
    EXPECT_EQ(Run.Output.rfind(NoStore + TooLong + " (or set XDG_STATE_HOME to choose another directory).\n", 0), 0u) << Run.Output;
    EXPECT_NE(Shown.find(NotKeptSafe + "\n" + TooLong + "\nIts copy goes to " + Home + "/keldron/" + KeptRecordName(Image) +
                         "\n" + NoPatternWritten + "\n"),
              std::string::npos)
        << Shown;
    EXPECT_EQ(Shown.find("in the way"), std::string::npos) << Shown;
    EXPECT_EQ(Writes, 0);
    ExpectImageUnchanged("near PATH_MAX");
    std::filesystem::remove_all(Dir.File("long"));
}

// A wired path of over 1,200 characters: every recovery line that names it shows it whole, and so does
// the command that puts the kept sector back by hand, which does put it back.
TEST_F(StateDirectoryFixture, LongWiredPathsAreShownWholeInRecovery) {
    SKIP_WITHOUT_STRACE();
    const std::string Deep = DeepDirectory(Dir.File("deep"), 1200);
    const std::string LongImage = Deep + "/hd.img";
    const std::string Longer = Deep + "/hd0.img";
    ASSERT_GT(LongImage.size(), 1200u);
    WriteFileBytes(LongImage, Original);
    const std::string Kept = KeptDirectory() + "/" + KeptRecordName(LongImage);
    PipedRun Killed = RunPiped(Dir.Path(), {{"KELDRON_HD0", LongImage}}, WholeRun, {}, 20000,
                               Strace(Dir.File("killed.log"), {"pwrite64:signal=KILL:when=2"}));
    ASSERT_TRUE(Killed.Status.Signalled) << Describe(Killed.Status) << "\n" << Killed.Output;
    ASSERT_TRUE(std::filesystem::exists(Kept));

    // Another medium wired: the record is named as made for the long path, whole.
    PipedRun Other = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "y q");
    std::string Shown = Unwrapped(PlainText(Other.Output));
    EXPECT_NE(Shown.find("\nwas made for " + LongImage + ",\nnot for what is wired now; it stays in " + Kept + "\n"),
              std::string::npos)
        << Shown;

    // The same medium, by a longer name, with a sector that is none of the test's: the by-hand
    // block, with the whole path in its command.
    std::filesystem::rename(LongImage, Longer);
    Bytes Changed = Original;
    for (size_t At = 0; At < 512; ++At) Changed[At] = static_cast<uint8_t>(At * 3 + 1);
    WriteFileBytes(Longer, Changed);
    PipedRun Same = RunPiped(Dir.Path(), {{"KELDRON_HD0", Longer}}, "y q");
    Shown = Unwrapped(PlainText(Same.Output));
    const std::string Command = "tail -c 512 " + Kept + " | dd of=" + Longer + " bs=512 count=1 conv=notrunc,fsync";
    ASSERT_NE(Shown.find("To put it back by hand, once sure that it is this disk's first sector:\n" + Command + "\n"),
              std::string::npos)
        << Shown;
    ASSERT_EQ(RunTool({"sh", "-c", Command}), 0);
    EXPECT_EQ(FirstDifference(Head(Original), Head(ReadFileBytes(Longer))), "") << "the command puts the sector back";
    std::filesystem::remove_all(Dir.File("deep"));
}

// Many records of media that are not wired: the start lists the state directory once for its
// look and once for the records it names, reads each record at most twice (for the drive it was
// made on, and to name it), and an ending signal in the middle of that ends the program before it
// reads another one.
TEST_F(StateDirectoryFixture, ManyOtherRecordsAreLookedThroughOnceAndASignalEndsTheLook) {
    SKIP_WITHOUT_STRACE();
    LeaveARecord();
    const Bytes Content = ReadFileBytes(Record());
    std::filesystem::remove(Record());
    const int Count = 60;
    for (int Index = 0; Index < Count; ++Index) {
        char Name[32];
        snprintf(Name, sizeof Name, "sector-%08x.kept", 0x10000000u + static_cast<unsigned>(Index));
        WriteFileBytes(KeptDirectory() + "/" + Name, Content);
        chmod((KeptDirectory() + "/" + Name).c_str(), 0600);
    }
    const std::string OtherImage = Dir.File("other.img");
    MakeImage(OtherImage, SampleMbr());
    const Bytes OtherBefore = ReadFileBytes(OtherImage);
    const std::regex RecordOpen("openat\\(\\d+, \"(sector-[0-9a-f]{8}\\.kept)\", O_RDONLY\\|O_NONBLOCK\\|O_NOFOLLOW\\|O_CLOEXEC\\) = \\d+");
    const std::regex Listing("openat\\(\\d+, \"\\.\", O_RDONLY\\|O_CLOEXEC\\|O_DIRECTORY\\) = \\d+");

    // Only the calls in the state directory are traced, and counted for when=: the loop devices that
    // the start looks at, which come and go with other programs, change nothing.
    auto Traced = [this](const std::string& Log, const std::string& Injection) {
        Wrapper Words = {"strace", "-o", Log, "-s", "64", "-P", KeptDirectory()};
        if (!Injection.empty()) Words.insert(Words.end(), {"-e", "inject=" + Injection});
        return Words;
    };
    const std::string Log = Dir.File("start.log");
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", OtherImage}}, "y q", {}, 60000, Traced(Log, ""));
    ASSERT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status);
    int Named = 0;
    for (size_t At = Run.Output.find("was made for "); At != std::string::npos; At = Run.Output.find("was made for ", At + 1)) ++Named;
    EXPECT_EQ(Named, Count) << "each record named once";
    std::map<std::string, int> Opens;
    int Listings = 0;
    std::vector<std::string> Lines = StraceLines(Log);
    for (const std::string& Line : Lines) {
        std::smatch Match;
        if (std::regex_match(Line, Match, RecordOpen)) ++Opens[Match[1].str()];
        if (std::regex_match(Line, Listing)) ++Listings;
    }
    EXPECT_LE(Listings, 2) << "the state directory listed anew for each record";
    EXPECT_EQ(static_cast<int>(Opens.size()), Count);
    for (const auto& [Name, Times] : Opens) EXPECT_LE(Times, 2) << Name;

    // SIGTERM as the look opens its tenth record: nothing more is opened, and the program ends by
    // that signal.
    int Place = 0, Seen = 0;
    for (const std::string& Line : Lines) {
        if (Line.rfind("openat(", 0) != 0) continue;
        ++Place;
        if (std::regex_match(Line, RecordOpen) && ++Seen == 10) break;
    }
    ASSERT_EQ(Seen, 10);
    const std::string Stopped = Dir.File("stopped.log");
    PipedRun Signalled = RunPiped(Dir.Path(), {{"KELDRON_HD0", OtherImage}}, "y q", {}, 60000,
                                  Traced(Stopped, "openat:signal=TERM:when=" + std::to_string(Place)));
    EXPECT_TRUE(Signalled.Status.Signalled && Signalled.Status.Signal == SIGTERM) << Describe(Signalled.Status);
    int OpenedAfter = -1;
    for (const std::string& Line : StraceLines(Stopped)) {
        if (OpenedAfter < 0 && Line.find("--- SIGTERM") != std::string::npos) OpenedAfter = 0;
        if (OpenedAfter >= 0 && std::regex_match(Line, RecordOpen)) ++OpenedAfter;
    }
    EXPECT_EQ(OpenedAfter, 0) << "records read after the signal";
    EXPECT_EQ(ReadFileBytes(OtherImage), OtherBefore);
}
