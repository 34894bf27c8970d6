// Two programs and one medium, through the real binary: while one holds the drive (at a key pause of
// its run) the other's transfers wait five seconds and fail, whatever name each reaches the medium
// by; a second program on a block device is refused at start; two programs that share one state
// directory keep each other's records; a loop device detached in the middle of a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "needs.h"
#include "harness.h"

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

const std::string TimeOut = "BIOS error code = 80       ('Time out error')";
const std::string WrittenBack = "First sector written back to what it was originally.";
const std::string WriteBackDone = "Writing back first sector ..... Done";

Bytes Head(const Bytes& Image) { return Bytes(Image.begin(), Image.begin() + 512); }

// Presses T and answers the key prompts until Pause of the run is on the screen: pause 2 follows
// TEST #2, with 00h in every byte of the first sector.
bool RunToPause(Terminal& Term, int Pause) {
    int Prompts = Term.OutputCount(KeyPrompt);
    Term.Send("t");
    for (int Shown = 1; Shown <= Pause; ++Shown) {
        if (!Term.WaitForOutputCount(KeyPrompt, Prompts + Shown)) return false;
        if (Shown < Pause) Term.Send(" ");
    }
    return true;
}

// Starts the program, answers a start note's key prompt if one comes (a wired partition), then Y
// at the start-up question.
bool StartPastNotes(Terminal& Term, const std::string& WorkDir, const Environment& Env) {
    if (!Term.Start(WorkDir, Env)) return false;
    auto Deadline = Clock::now() + std::chrono::milliseconds(DefaultTimeoutMs);
    bool Noted = false;
    while (Term.FindRow(QuestionPrompt) == 0) {
        if (Clock::now() >= Deadline) return false;
        if (!Noted && Term.FindRow("Press a key to go on, Esc to end.") != 0) {
            Term.Send(" ");
            Noted = true;
        }
        Term.Pump(50);
    }
    Term.Send("y");
    return true;
}

bool StartPastNotesToMenu(Terminal& Term, const std::string& WorkDir, const std::string& Wired) {
    int Menus = Term.OutputCount(MainMenuPrompt);
    return StartPastNotes(Term, WorkDir, {{"KELDRON_HD0", Wired}}) && Term.WaitForOutputCount(MainMenuPrompt, Menus + 1);
}

// From a key prompt of a run, on to the main menu and out with Q. The exit code.
int FinishAndQuit(Terminal& Term) {
    if (!Term.AnswerPromptsUntil(MainMenuPrompt, Term.OutputCount(MainMenuPrompt) + 1, 30000)) return -1;
    ExitStatus Status = QuitFromMainMenu(Term);
    return Status.Exited ? Status.Code : -1;
}

// True once the loop device has really gone (its last user has closed it after a detach).
bool LoopGone(const std::string& Device) {
    std::string Backing = "/sys/block/" + Device.substr(Device.rfind('/') + 1) + "/loop/backing_file";
    auto Deadline = Clock::now() + std::chrono::seconds(5);
    while (access(Backing.c_str(), F_OK) == 0) {
        if (Clock::now() >= Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How a program reaches the medium: the image file, a loop device over it, a second loop device
// over it.
enum class Way { ImageFile, Loop, SecondLoop };

struct Pair {
    const char* Name;
    Way A, B;
    bool ForceB;     // B starts with KELDRON_FORCE=1 (the block device A holds exclusively)
    bool AlsoView;   // B's V waits and fails too
};

// A's work directory is the disk's; B has one of its own, with a state directory of its own.
struct SharingFixture : ::testing::TestWithParam<Pair>, SampleDisk {
    TempDir Other;
    LoopDevice Loop, SecondLoop;

    void SetUp() override {
        for (Way W : {GetParam().A, GetParam().B}) {
            LoopDevice& Device = W == Way::SecondLoop ? SecondLoop : Loop;
            if (W == Way::ImageFile || !Device.Device().empty()) continue;
            std::string Why = Device.Attach(Image);
            if (!Why.empty()) SKIP_WITHOUT(Why);
        }
    }
    std::string PathOf(Way W) const {
        return W == Way::ImageFile ? Image : W == Way::Loop ? Loop.Device() : SecondLoop.Device();
    }
};

}  // namespace

TEST_P(SharingFixture, TransfersOfTheOtherProgramWaitAndTimeOut) {
    const Pair& P = GetParam();
    Terminal A;
    ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), PathOf(P.A))) << A.Screen();
    ASSERT_TRUE(RunToPause(A, 2)) << A.Screen();
    ASSERT_EQ(FirstDifference(Bytes(512, 0), Head(ReadFileBytes(Image))), "") << "A's 00h pattern";

    Terminal B;
    Environment EnvB = {{"KELDRON_HD0", PathOf(P.B)}};
    if (P.ForceB) EnvB["KELDRON_FORCE"] = "1";
    ASSERT_TRUE(StartPastNotes(B, Other.Path(), EnvB)) << B.Screen();
    int Menus = 1;
    ASSERT_TRUE(B.WaitForOutputCount(MainMenuPrompt, Menus)) << B.Screen();

    std::vector<std::string> Keys = {"t"};
    if (P.AlsoView) Keys.push_back("v");
    for (const std::string& Key : Keys) {
        auto Began = Clock::now();
        B.Send(Key);
        ASSERT_TRUE(B.WaitForOutputCount(TimeOut, B.OutputCount(TimeOut) + 1, 20000)) << Key << "\n" << B.Screen();
        auto Waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Began).count();
        EXPECT_GE(Waited, 4500) << Key << ": the transfer must wait for the drive before it gives up";
        ASSERT_TRUE(B.AnswerPromptsUntil(MainMenuPrompt, ++Menus)) << Key << "\n" << B.Screen();
    }
    std::string ShownB = PlainText(B.RawOutput());
    EXPECT_EQ(ShownB.find("YES, first sector successfully read."), std::string::npos)
        << "B must never read A's pattern as its original\n" << ShownB;
    EXPECT_FALSE(std::filesystem::exists(Other.File("state/keldron"))) << "B kept nothing";
    EXPECT_EQ(FirstDifference(Bytes(512, 0), Head(ReadFileBytes(Image))), "") << "B changed nothing";

    EXPECT_EQ(FinishAndQuit(A), 0) << A.Screen();
    EXPECT_NE(PlainText(A.RawOutput()).find(WriteBackDone), std::string::npos);
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << "after A";

    // The drive is free again: B's run goes through.
    B.Send("t");
    ASSERT_TRUE(B.AnswerPromptsUntil(MainMenuPrompt, ++Menus, 30000)) << B.Screen();
    EXPECT_NE(PlainText(B.RawOutput()).find(WriteBackDone), std::string::npos) << B.Screen();
    ExitStatus Status = QuitFromMainMenu(B);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << "after both";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SharingFixture,
    ::testing::Values(Pair{"ImageAndImage", Way::ImageFile, Way::ImageFile, false, true},
                      Pair{"LoopAndItsBackingFile", Way::Loop, Way::ImageFile, false, false},
                      Pair{"BackingFileAndItsLoop", Way::ImageFile, Way::Loop, false, false},
                      Pair{"TwoLoopsOfOneImage", Way::Loop, Way::SecondLoop, false, false},
                      Pair{"OneLoopForced", Way::Loop, Way::Loop, true, false}),
    [](const ::testing::TestParamInfo<Pair>& Info) { return std::string(Info.param.Name); });

namespace {

struct TwoProgramsFixture : ::testing::Test, SampleDisk {
    // The record of the medium behind Wired (the image unless named), in the shared state directory.
    std::string Record(const std::string& Wired = "") const {
        return Dir.File("state/keldron/" + KeptRecordName(Wired.empty() ? Image : Wired));
    }
};

}  // namespace

// A block device stays open exclusively while the program runs: a second program on it, or on
// the disk of a partition that the first holds, is refused at start, and never invited to force
// its way in: the first may be in the middle of a test. While the first holds the drive (its run
// stands at a key pause) the second names it with its pid. Forced, the second starts and says over
// what, and the lock on the whole disk still keeps its transfers off while the first holds the
// partition.
TEST_F(TwoProgramsFixture, SecondProgramOnABlockDeviceIsRefusedAtStart) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), 32u << 20);
    LoopDevice Loop;
    std::string Why = Loop.Attach(Disk, false, {"-P"});
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Partition = Loop.Partition(1);
    if (Partition.empty()) GTEST_SKIP() << "the kernel gave the loop device no partition";
    const Bytes Before = ReadFileBytes(Disk);
    TempDir OtherWork;

    struct Case {
        std::string First, Second;
        bool FirstTesting;  // the first stands at a key pause of its run, the drive held
        bool Forced;
    };
    const Case Cases[] = {
        {Loop.Device(), Loop.Device(), false, false},  {Partition, Loop.Device(), false, false},
        {Partition, Partition, false, false},          {Loop.Device(), Loop.Device(), true, false},
        {Partition, Loop.Device(), true, false},       {Loop.Device(), Loop.Device(), false, true},
        {Partition, Loop.Device(), true, true},
    };
    for (const Case& C : Cases) {
        const std::string Named = C.First + ", " + C.Second + (C.FirstTesting ? ", testing" : "") + (C.Forced ? ", forced" : "");
        Terminal First;
        ASSERT_TRUE(StartPastNotesToMenu(First, Dir.Path(), C.First)) << First.Screen();
        if (C.FirstTesting) {
            ASSERT_TRUE(RunToPause(First, 2)) << First.Screen();
        }
        const std::string Holder = C.FirstTesting ? "another keldron (pid " + std::to_string(First.Pid()) + ")"
                                                  : "another program (it holds the device exclusively)";
        if (!C.Forced) {
            PipedRun Second = RunPiped(OtherWork.Path(), {{"KELDRON_HD0", C.Second}}, "yq");
            EXPECT_TRUE(Second.Status.Exited && Second.Status.Code == 2) << Named << ": " << Describe(Second.Status);
            EXPECT_EQ(Second.Output, "keldron: KELDRON_HD0=" + C.Second + " is in use by " + Holder + ".\n") << Named;
        } else {
            PipedRun Forced = RunPiped(OtherWork.Path(), {{"KELDRON_HD0", C.Second}, {"KELDRON_FORCE", "1"}},
                                       "yt" + std::string(10, ' ') + "q", {}, 20000);
            EXPECT_TRUE(Forced.Status.Exited && Forced.Status.Code == 0) << Named << ": " << Describe(Forced.Status) << "\n" << Forced.Output;
            const std::string Note = "keldron: " + C.Second + " is in use by " + Holder + "; going on because KELDRON_FORCE=1.\n";
            EXPECT_EQ(Forced.Output.rfind(Note, 0), 0u) << Named << "\n" << Forced.Output;
            // Held by the first, the drive answers the forced run's transfers with a time-out.
            EXPECT_EQ(PlainText(Forced.Output).find(TimeOut) != std::string::npos, C.FirstTesting) << Named << PlainText(Forced.Output);
            EXPECT_EQ(PlainText(Forced.Output).find("YES, first sector successfully read.") == std::string::npos, C.FirstTesting)
                << Named;
        }
        EXPECT_EQ(C.FirstTesting ? FinishAndQuit(First) : QuitFromMainMenu(First).Code, 0) << Named << "\n" << First.Screen();
    }
    Loop.Detach();
    EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Disk)), "");
}

// Two programs of one user share the state directory. With the same medium, the second leaves
// the first's record alone while the first holds the drive.
TEST_F(TwoProgramsFixture, SharedStateSameMediumLeavesTheHoldersRecordAlone) {
    Terminal A;
    ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), Image)) << A.Screen();
    ASSERT_TRUE(RunToPause(A, 2)) << A.Screen();
    const Bytes Kept = ReadFileBytes(Record());
    ASSERT_FALSE(Kept.empty());

    TempDir OtherWork;
    Terminal B;
    ASSERT_TRUE(B.Start(OtherWork.Path(), {{"KELDRON_HD0", Image}, {"XDG_STATE_HOME", Dir.File("state")}}));
    ASSERT_TRUE(B.WaitForText(QuestionPrompt));
    B.Send("y");
    ASSERT_TRUE(B.WaitForOutputCount(KeyPrompt, 1)) << B.Screen();
    EXPECT_NE(Unwrapped(PlainText(B.RawOutput()))
                  .find("\nHard drive 0 (BIOS drive 80h) is in use by a running keldron (pid " + std::to_string(A.Pid()) +
                        "):\nits kept copy is left alone in " + Record() + "\n"),
              std::string::npos)
        << B.Screen();
    EXPECT_EQ(B.OutputCount("Write the kept copy back (Y/N)? "), 0);
    B.Send(" ");
    ASSERT_TRUE(B.WaitForOutputCount(MainMenuPrompt, 1)) << B.Screen();
    ExitStatus Status = QuitFromMainMenu(B);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(ReadFileBytes(Record()), Kept) << "B must leave A's record as it is";
    EXPECT_EQ(FirstDifference(Bytes(512, 0), Head(ReadFileBytes(Image))), "") << "and A's drive";

    EXPECT_EQ(FinishAndQuit(A), 0) << A.Screen();
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "");
    EXPECT_FALSE(std::filesystem::exists(Record()));
}

// With another medium behind the same drive number, the second program's run keeps a record of its
// own and leaves the first's as it is, and never names the first's live record as one left for
// another medium: killed now, the first still has its sector to come back to, and only then is its
// record one that a start names.
TEST_F(TwoProgramsFixture, SharedStateOtherMediumNeverReplacesTheRecord) {
    const std::string OtherImage = Dir.File("other.img");
    MakeImage(OtherImage, Bytes(512, 0x33));
    const Bytes OtherBefore = ReadFileBytes(OtherImage);
    {
        Terminal A;
        ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), Image)) << A.Screen();
        ASSERT_TRUE(RunToPause(A, 3)) << A.Screen();  // FFh on A's drive

        TempDir OtherWork;
        PipedRun B = RunPiped(OtherWork.Path(), {{"KELDRON_HD0", OtherImage}, {"XDG_STATE_HOME", Dir.File("state")}},
                              "y t" + std::string(8, ' ') + "q");
        std::string Shown = Unwrapped(PlainText(B.Output));
        EXPECT_TRUE(B.Status.Exited && B.Status.Code == 0) << Describe(B.Status) << "\n" << Shown;
        EXPECT_EQ(Shown.find("was made for"), std::string::npos) << "A's live record named as a leftover\n" << Shown;
        EXPECT_EQ(Shown.find(Record()), std::string::npos) << Shown;
        EXPECT_NE(Shown.find("Writing back first sector ..... Done"), std::string::npos) << "B's own run\n" << Shown;
        EXPECT_FALSE(std::filesystem::exists(Record(OtherImage))) << "B's record gone after its checked write-back";
        EXPECT_EQ(ReadFileBytes(OtherImage), OtherBefore) << "B's drive as it was";
        Bytes Kept = ReadFileBytes(Record());
        ASSERT_GT(Kept.size(), 512u);
        EXPECT_EQ(Bytes(Kept.end() - 512, Kept.end()), Head(Original)) << "A's record must still hold A's sector";
        A.SendSignal(SIGKILL);
        A.WaitForExit();
        PipedRun Later = RunPiped(OtherWork.Path(), {{"KELDRON_HD0", OtherImage}, {"XDG_STATE_HOME", Dir.File("state")}}, "y q");
        EXPECT_NE(Unwrapped(PlainText(Later.Output)).find("was made for " + Image + ",\nnot for what is wired now; it stays in " + Record() + "\n"),
                  std::string::npos)
            << PlainText(Later.Output);
    }
    Terminal Again;
    ASSERT_TRUE(StartPastNotes(Again, Dir.Path(), {{"KELDRON_HD0", Image}})) << Again.Screen();
    ASSERT_TRUE(Again.WaitForText("Write the kept copy back (Y/N)? ")) << Again.Screen();
    Again.Send("y");
    ASSERT_TRUE(Again.WaitForText(WrittenBack)) << Again.Screen();
    EXPECT_EQ(FinishAndQuit(Again), 0);
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "");
}

// losetup -d in the middle of a run only marks the device: it goes once the program closes it. A
// run that goes on finishes on it; one killed there leaves its record, and the image attached
// again (at whatever number) is the same drive to the next start, which puts the sector back.
TEST_F(TwoProgramsFixture, LoopDeviceDetachedInTheMiddleOfARun) {
    {
        LoopDevice Loop;
        std::string Why = Loop.Attach(Image);
        if (!Why.empty()) SKIP_WITHOUT(Why);
        const std::string Device = Loop.Device();
        const std::string DeviceRecord = Record(Device);
        Terminal A;
        ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), Device)) << A.Screen();
        ASSERT_TRUE(RunToPause(A, 3)) << A.Screen();
        ASSERT_TRUE(std::filesystem::exists(DeviceRecord)) << "the record of the run";
        Loop.Detach();
        EXPECT_FALSE(LoopGone(Device)) << "the open device must stay";
        EXPECT_EQ(FinishAndQuit(A), 0) << A.Screen();
        EXPECT_TRUE(LoopGone(Device)) << "gone once the program has closed it";
        EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << "the run finished on the detached device";
        EXPECT_FALSE(std::filesystem::exists(DeviceRecord));
    }

    LoopDevice Loop;
    ASSERT_EQ(Loop.Attach(Image), "");
    const std::string Before = Loop.Device();
    // Named while the device is there: the name is the medium's, whatever number it comes back at.
    const std::string LoopRecord = Record(Before);
    {
        Terminal A;
        ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), Before)) << A.Screen();
        ASSERT_TRUE(RunToPause(A, 3)) << A.Screen();
        Loop.Detach();
        A.SendSignal(SIGKILL);
        A.WaitForExit();
    }
    ASSERT_TRUE(LoopGone(Before));
    ASSERT_TRUE(std::filesystem::exists(LoopRecord));
    ASSERT_EQ(FirstDifference(Bytes(512, 0xFF), Head(ReadFileBytes(Image))), "");

    // Another image takes the freed number first, where it can, so that ours comes back elsewhere.
    const std::string Filler = Dir.File("filler.img");
    MakeImage(Filler, Bytes(512, 0x11));
    LoopDevice Taken, Again;
    ASSERT_EQ(Taken.Attach(Filler), "");
    ASSERT_EQ(Again.Attach(Image), "");
    if (Again.Device() == Before) std::cout << "note: the image came back at the same number, " << Before << std::endl;
    Terminal Next;
    ASSERT_TRUE(StartPastNotes(Next, Dir.Path(), {{"KELDRON_HD0", Again.Device()}})) << Next.Screen();
    ASSERT_TRUE(Next.WaitForText("Write the kept copy back (Y/N)? ")) << Next.Screen();
    Next.Send("y");
    ASSERT_TRUE(Next.WaitForText(WrittenBack)) << Next.Screen();
    EXPECT_EQ(FinishAndQuit(Next), 0) << Next.Screen();
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "");
    EXPECT_FALSE(std::filesystem::exists(LoopRecord));
    EXPECT_EQ(FirstDifference(Bytes(512, 0x11), Head(ReadFileBytes(Filler))), "") << "the other loop device untouched";
}

// An ending signal ends the wait for a drive that another program holds: the way out is never five
// seconds away.
TEST_F(TwoProgramsFixture, EndingSignalEndsTheWaitForAHeldDrive) {
    Terminal A;
    ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), Image)) << A.Screen();
    ASSERT_TRUE(RunToPause(A, 2)) << A.Screen();
    TempDir OtherWork;
    Terminal B;
    ASSERT_TRUE(StartToMainMenu(B, OtherWork.Path(), Image)) << B.Screen();
    B.Send("t");
    ASSERT_TRUE(B.WaitForText("Giving it a try ...")) << B.Screen();
    B.Pump(300);  // well inside the wait
    auto Signalled = Clock::now();
    B.SendSignal(SIGTERM);
    ExitStatus Status = B.WaitForExit();
    auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Signalled).count();
    EXPECT_TRUE(Status.Signalled && Status.Signal == SIGTERM) << Describe(Status) << "\n" << B.Screen();
    EXPECT_LT(Took, 4000) << "the wait went on after the signal";
    EXPECT_EQ(PlainText(B.RawOutput()).find("YES, first sector successfully read."), std::string::npos);
    EXPECT_EQ(FirstDifference(Bytes(512, 0), Head(ReadFileBytes(Image))), "") << "B changed nothing";
    EXPECT_EQ(FinishAndQuit(A), 0) << A.Screen();
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "");
}

// A keldron on a loop device whose path no longer leads back to its file (a file name ending in a
// blank; the name it was attached by removed while a hard link remains) and another on that file:
// the second one's T waits and fails with 80h, and never keeps the first one's pattern as its
// original; once the first has finished, the file is as it was.
TEST_F(TwoProgramsFixture, ALoopDeviceWhosePathNoLongerLeadsBackIsStillItsFile) {
    struct Case {
        const char* Name;
        std::string Attached, Wired;
        bool RemoveAttached;
    };
    const Case Cases[] = {
        {"a name ending in a blank", Dir.File("blank.img "), Dir.File("blank.img "), false},
        {"a hard link, the attached name removed", Dir.File("first.img"), Dir.File("link.img"), true},
    };
    for (const Case& C : Cases) {
        WriteFileBytes(C.Attached, Original);
        if (C.Wired != C.Attached) {
            ASSERT_EQ(link(C.Attached.c_str(), C.Wired.c_str()), 0) << C.Name;
        }
        LoopDevice Loop;
        std::string Why = Loop.Attach(C.Attached);
        if (!Why.empty()) SKIP_WITHOUT(Why);
        if (C.RemoveAttached) {
            ASSERT_EQ(unlink(C.Attached.c_str()), 0) << C.Name;
        }
        Terminal A;
        ASSERT_TRUE(StartToMainMenu(A, Dir.Path(), Loop.Device())) << C.Name << "\n" << A.Screen();
        ASSERT_TRUE(RunToPause(A, 2)) << C.Name << "\n" << A.Screen();
        ASSERT_EQ(FirstDifference(Bytes(512, 0), Head(ReadFileBytes(C.Wired))), "") << C.Name << ": A's 00h pattern";

        TempDir OtherWork;
        Terminal B;
        ASSERT_TRUE(StartToMainMenu(B, OtherWork.Path(), C.Wired)) << C.Name << "\n" << B.Screen();
        B.Send("t");
        ASSERT_TRUE(B.WaitForOutputCount(TimeOut, 1, 20000)) << C.Name << "\n" << B.Screen();
        EXPECT_EQ(PlainText(B.RawOutput()).find("YES, first sector successfully read."), std::string::npos) << C.Name;
        ASSERT_TRUE(B.AnswerPromptsUntil(MainMenuPrompt, 2)) << C.Name << "\n" << B.Screen();
        ExitStatus Status = QuitFromMainMenu(B);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << C.Name << ": " << Describe(Status);
        EXPECT_EQ(FirstDifference(Bytes(512, 0), Head(ReadFileBytes(C.Wired))), "") << C.Name << ": B changed nothing";

        EXPECT_EQ(FinishAndQuit(A), 0) << C.Name << "\n" << A.Screen();
        EXPECT_EQ(FirstDifference(Original, ReadFileBytes(C.Wired)), "") << C.Name << ": after A";
        Loop.Detach();
        std::filesystem::remove(C.Wired);
    }
}
