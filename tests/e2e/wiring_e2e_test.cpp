// What the real program checks before its screen starts: wired paths that are no drive, block
// devices that the system uses (a mounted partition), a wired partition, kept copies that would
// live on the drive under test, and standard descriptors that were closed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "needs.h"
#include "harness.h"

using namespace e2e;

namespace {

const std::string Banner = "*  KELDRON, version 1.5   (July 2024)                 *";
const std::string NotePrompt = "Press a key to go on, Esc to end. ";
const std::string ForceLine = "keldron: set KELDRON_FORCE=1 to use it all the same.\n";
// Y, T, a key for each pause of a run, Q.
const std::string WholeRun = "yt          q";

// The sample first sector's partition: 63,488 sectors from LBA 2048, which ends the image.
const size_t PartitionedImageSize = 32u << 20;
const size_t PartitionStart = 2048u * 512;

struct WiringFixture : ::testing::Test, SampleDisk {
    void ExpectImageUnchanged(const std::string& When) {
        EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << When;
    }
};

// A loop device over a partitioned image, with its first partition's node.
struct PartitionedLoop {
    LoopDevice Loop;
    std::string Partition;
    // "" when attached, else why not.
    std::string Attach(const std::string& Image) {
        std::string Why = Loop.Attach(Image, false, {"-P"});
        if (!Why.empty()) return Why;
        Partition = Loop.Partition(1);
        return Partition.empty() ? "the kernel gave the loop device no partition" : "";
    }
};

// An ext4 file system on a partition, mounted on a directory of the test and unmounted when the
// object goes.
struct MountedFileSystem {
    std::string Point;
    ~MountedFileSystem() {
        if (!Point.empty()) RunTool({"umount", Point});
    }
    std::string Mount(const std::string& Partition, const std::string& Directory) {
        if (RunTool({"mkfs.ext4", "-q", "-F", Partition}) != 0) return "mkfs.ext4 failed (is e2fsprogs installed?)";
        std::filesystem::create_directories(Directory);
        if (RunTool({"mount", Partition, Directory}) != 0) return "the partition could not be mounted";
        Point = Directory;
        return "";
    }
};

}  // namespace

// A wired path that does not exist, or that is neither a block device nor a regular file, ends
// the program at once: a line on stderr, exit code 2, no screen, no drive touched.
TEST_F(WiringFixture, WiredPathThatIsNoDriveIsRefusedAtStart) {
    const std::string Fifo = Dir.File("fifo");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const std::string Socket = Dir.File("socket");
    int Listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(Listener, 0);
    struct sockaddr_un Address {};
    Address.sun_family = AF_UNIX;
    snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Socket.c_str());
    ASSERT_EQ(bind(Listener, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0);
    std::filesystem::create_directory(Dir.File("directory"));
    struct Case {
        const char* Variable;
        std::string Wired;     // as given
        std::string Expected;  // the line on stderr
    };
    const Case Cases[] = {
        {"KELDRON_HD0", Dir.File("missing.img"), "keldron: KELDRON_HD0=" + Dir.File("missing.img") + ": No such file or directory.\n"},
        {"KELDRON_HD0", "relative.img", "keldron: KELDRON_HD0=" + Dir.File("relative.img") + ": No such file or directory.\n"},
        {"KELDRON_HD0", Dir.File("directory"),
         "keldron: KELDRON_HD0=" + Dir.File("directory") + " is neither a block device nor a regular file.\n"},
        {"KELDRON_HD0", Fifo, "keldron: KELDRON_HD0=" + Fifo + " is neither a block device nor a regular file.\n"},
        {"KELDRON_HD0", Socket, "keldron: KELDRON_HD0=" + Socket + " is neither a block device nor a regular file.\n"},
        {"KELDRON_HD1", Fifo, "keldron: KELDRON_HD1=" + Fifo + " is neither a block device nor a regular file.\n"},
    };
    for (const Case& C : Cases) {
        Environment Env = {{C.Variable, C.Wired}};
        // The other drive is the image, which must stay as it is.
        Env[std::string(C.Variable) == "KELDRON_HD0" ? "KELDRON_HD1" : "KELDRON_HD0"] = Image;
        PipedRun Run = RunPiped(Dir.Path(), Env, WholeRun);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 2) << C.Wired << ": " << Describe(Run.Status);
        EXPECT_EQ(Run.Output, C.Expected) << C.Wired;
        ExpectImageUnchanged(C.Wired);
    }
    close(Listener);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("state"))) << "nothing is kept for a program that never started";
}

// A scratch directory in memory (tmpfs), where images are written through the page cache: a stray
// write() of screen text lands there, where direct I/O on a disk file system would refuse it.
struct MemoryDirectory {
    std::string Path;
    MemoryDirectory() {
        char Template[] = "/dev/shm/keldron-e2e-XXXXXX";
        if (mkdtemp(Template) != nullptr) Path = Template;
    }
    ~MemoryDirectory() {
        std::error_code Ignored;
        if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
    }
};

// A closed standard descriptor is opened on /dev/null before anything else, so that no drive can
// become the screen (or the keyboard): a whole run with a closed output changes nothing of the
// image but its first sector, which it puts back.
TEST_F(WiringFixture, ClosedStandardDescriptorsNeverLandOnADrive) {
    struct Case {
        const char* Closing;  // the shell's redirections before the program starts
        int ExitCode;
        bool Runs;            // the keys reach the program, so a run takes place
        bool NoScreen;        // stdout is closed: the screen goes nowhere
    };
    const Case Cases[] = {
        {">&-", 0, true, true},
        {"2>&-", 0, true, false},
        {">&- 2>&-", 0, true, true},
        {"<&-", 1, false, false},
        {"<&- >&- 2>&-", 1, false, true},
    };
    MemoryDirectory Memory;
    if (Memory.Path.empty()) GTEST_SKIP() << "no /dev/shm here";
    for (const std::string& Place : {Dir.Path(), Memory.Path}) {
        const std::string Drive = Place + "/closed.img";
        for (const Case& C : Cases) {
            std::string Label = std::string(C.Closing) + " with the image in " + Place;
            WriteFileBytes(Drive, Original);
            std::filesystem::remove_all(Dir.File("state"));
            Wrapper Shell = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + C.Closing};
            PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Drive}}, WholeRun, {}, 20000, Shell);
            EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == C.ExitCode) << Label << ": " << Describe(Run.Status);
            EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Drive)), "") << Label;
            // The record's directory is made by the run, just before its first pattern.
            EXPECT_EQ(std::filesystem::exists(Dir.File("state/keldron")), C.Runs) << Label;
            if (C.Runs) {
                EXPECT_TRUE(std::filesystem::is_empty(Dir.File("state/keldron"))) << Label;
            }
            if (C.NoScreen) {
                EXPECT_EQ(Run.Output.find("KELDRON"), std::string::npos) << Label << ": the screen went to stderr";
            }
        }
    }
}

// A whole loop device whose partition is mounted is refused at start, the mount named; with
// KELDRON_FORCE=1 it starts, and says why it goes on, and that kept copies in a state directory
// on that same disk would go down with it, also below an overlay whose upper directory is there.
TEST_F(WiringFixture, DiskWithAMountedPartitionIsRefusedUnlessForced) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    PartitionedLoop Device;
    std::string Why = Device.Attach(Disk);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    MountedFileSystem Mounted;
    Why = Mounted.Mount(Device.Partition, Dir.File("mnt"));
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const Bytes Before = ReadFileBytes(Disk);
    const std::string Uses = Device.Partition + " is mounted on " + Mounted.Point;

    for (const std::string& Wired : {Device.Loop.Device(), Device.Partition}) {
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired}}, WholeRun);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 2) << Wired << ": " << Describe(Run.Status);
        EXPECT_EQ(Run.Output, "keldron: KELDRON_HD0=" + Wired + " is in use by the system: " + Uses + ".\n" + ForceLine)
            << Wired;
    }

    PipedRun Forced = RunPiped(Dir.Path(), {{"KELDRON_HD0", Device.Loop.Device()}, {"KELDRON_FORCE", "1"}}, "n");
    EXPECT_TRUE(Forced.Status.Exited && Forced.Status.Code == 0) << Describe(Forced.Status) << "\n" << Forced.Output;
    const std::string Note = "keldron: " + Device.Loop.Device() + " is in use by the system (" + Uses +
                             "); going on because KELDRON_FORCE=1.\n";
    EXPECT_EQ(Forced.Output.rfind(Note, 0), 0u) << Forced.Output;
    EXPECT_NE(Forced.Output.find(Banner), std::string::npos) << "it starts\n" << Forced.Output;
    EXPECT_EQ(Forced.Output.find(NotePrompt), std::string::npos) << "piped keys do not wait for the note";

    // A start with the state directory StateHome ends at N, its notes beginning with the one that
    // says the records live on the drive under test.
    auto ExpectOnTheDriveNote = [&](const std::string& StateHome) {
        PipedRun Run = RunPiped(Dir.Path(),
                                {{"KELDRON_HD0", Device.Loop.Device()}, {"KELDRON_FORCE", "1"}, {"XDG_STATE_HOME", StateHome}}, "n");
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
        EXPECT_EQ(Run.Output.rfind(Note + "keldron: kept copies of the first sector go to " + StateHome + "/keldron, which lives on " +
                                       Device.Loop.Device() + " itself: a power cut during a test would take the copy with it.\n",
                                   0),
                  0u)
            << Run.Output;
    };
    ExpectOnTheDriveNote(Mounted.Point + "/state");

    // The same disk below an overlay: its upper directory is on the mounted partition.
    std::filesystem::create_directories(Mounted.Point + "/upper");
    std::filesystem::create_directories(Mounted.Point + "/work");
    std::filesystem::create_directories(Dir.File("lower"));
    std::filesystem::create_directories(Dir.File("merged"));
    ASSERT_EQ(RunTool({"mount", "-t", "overlay", "overlay", "-o",
                       "lowerdir=" + Dir.File("lower") + ",upperdir=" + Mounted.Point + "/upper,workdir=" + Mounted.Point + "/work",
                       Dir.File("merged")}),
              0);
    ExpectOnTheDriveNote(Dir.File("merged") + "/state");
    RunTool({"umount", Dir.File("merged")});
    // The directories made for the overlay changed the partition's file system, and nothing else.
    const Bytes After = ReadFileBytes(Disk);
    EXPECT_EQ(FirstDifference(Bytes(Before.begin(), Before.begin() + PartitionStart), Bytes(After.begin(), After.begin() + PartitionStart)),
              "")
        << "nothing was written";
}

// A wired partition starts with a note naming its whole disk. Piped keys go on at once; at a
// terminal the note waits for a key, and Esc ends the program there. A run on the partition tests
// its own first sector, never the disk's.
TEST_F(WiringFixture, WiredPartitionGetsANoteNamingItsDisk) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    const Bytes Before = ReadFileBytes(Disk);
    PartitionedLoop Device;
    std::string Why = Device.Attach(Disk);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Note = "keldron: " + Device.Partition + " is a partition of " + Device.Loop.Device() +
                             ": its first sector is that partition's boot sector, not the MBR of " + Device.Loop.Device() + ".\n";

    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Device.Partition}}, WholeRun);
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
    EXPECT_EQ(Run.Output.rfind(Note, 0), 0u) << Run.Output;
    EXPECT_EQ(Run.Output.find(NotePrompt), std::string::npos) << Run.Output;
    EXPECT_NE(PlainText(Run.Output).find("Writing back first sector ..... Done"), std::string::npos) << Run.Output;
    Device.Loop.Detach();
    EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Disk)), "") << "the partition's sector is back, the MBR never touched";

    std::string Again = Device.Attach(Disk);
    ASSERT_EQ(Again, "");
    const std::string NoteNow = "keldron: " + Device.Partition + " is a partition of " + Device.Loop.Device() + ": ";
    for (const char* Key : {"\x1b", " "}) {
        Terminal Term;
        ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Device.Partition}}));
        ASSERT_TRUE(Term.WaitForText("Press a key to go on, Esc to end.")) << Term.Screen();
        EXPECT_NE(Term.FindRow(NoteNow), 0) << Term.Screen();
        EXPECT_EQ(Term.FindRow("KELDRON, version"), 0) << "the screen waits for the note to be read";
        Term.Send(Key);
        if (Key[0] == ' ') {
            ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
            Term.Send("n");
        }
        ExitStatus Status = Term.WaitForExit();
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
        EXPECT_EQ(Term.OutputCount("KELDRON, version") > 0, Key[0] == ' ') << "Esc ends the program at the note";
    }
}

namespace {

int OutputCountOf(const std::string& Haystack, const std::string& Needle) {
    int Count = 0;
    for (size_t At = Haystack.find(Needle); At != std::string::npos; At = Haystack.find(Needle, At + Needle.size())) Count++;
    return Count;
}

// The first byte of Output that could steer a terminal, described, or "". Line ends aside, the
// program's plain transcript and its messages hold no control at all: with Utf8, all of it is
// valid UTF-8 without a C1 control (U+0080..U+009F); without, no byte 80h..9Fh.
std::string RawControl(const std::string& Output, bool Utf8) {
    for (size_t At = 0; At < Output.size(); At++) {
        unsigned char Byte = static_cast<unsigned char>(Output[At]);
        char Where[64];
        snprintf(Where, sizeof Where, "byte %02Xh at %zu", Byte, At);
        if ((Byte < 0x20 && Byte != '\r' && Byte != '\n') || Byte == 0x7F) return Where;
        if (Byte < 0x80) continue;
        if (!Utf8) {
            if (Byte <= 0x9F) return Where;
            continue;
        }
        int Length = (Byte & 0xE0) == 0xC0 ? 2 : (Byte & 0xF0) == 0xE0 ? 3 : (Byte & 0xF8) == 0xF0 ? 4 : 0;
        if (Length == 0 || At + Length > Output.size()) return std::string(Where) + " (not UTF-8)";
        for (int Index = 1; Index < Length; Index++)
            if ((static_cast<unsigned char>(Output[At + Index]) & 0xC0) != 0x80) return std::string(Where) + " (not UTF-8)";
        if (Byte == 0xC2 && static_cast<unsigned char>(Output[At + 1]) <= 0x9F) return std::string(Where) + " (a C1 control)";
        At += Length - 1;
    }
    return "";
}

// Outside text that would drive a terminal: a title change ended by BEL, a screen clear, a CSI
// byte of an 8-bit terminal, and the same CSI as UTF-8.
const std::string Steering = "\x1b]0;title\x07\x1b[2J\x9b" "31m\xc2\x9b" "1m";
// How the program shows it: each control a "?"; in the C locale C2h is a character of its own.
const std::string SteeringInC = "?]0;title??[2J?31m\xc2?1m";
const std::string SteeringInUtf8 = "?]0;title??[2J?31m?1m";

struct Locale {
    const char* Name;
    bool Utf8;
    const std::string& Shown;
};
const Locale Locales[] = {{"C", false, SteeringInC}, {"C.UTF-8", true, SteeringInUtf8}};

}  // namespace

// An image file behind a loop device that the system uses (here: a mounted partition of it) is in
// use too: a test would rewrite the partition table under that file system. Refused like the loop
// device itself unless KELDRON_FORCE=1, which starts with a note; a loop device over it that
// nothing uses is no obstacle.
TEST_F(WiringFixture, ImageBehindALoopDeviceInUseIsRefusedUnlessForced) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    PartitionedLoop Device;
    std::string Why = Device.Attach(Disk);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const Bytes Before = ReadFileBytes(Disk);
    {
        MountedFileSystem Mounted;
        Why = Mounted.Mount(Device.Partition, Dir.File("mnt"));
        if (!Why.empty()) SKIP_WITHOUT(Why);
        const std::string Uses = Device.Partition + " is mounted on " + Mounted.Point;
        for (const char* Variable : {"KELDRON_HD0", "KELDRON_HD1"}) {
            PipedRun Run = RunPiped(Dir.Path(), {{Variable, Disk}}, WholeRun);
            EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 2) << Variable << ": " << Describe(Run.Status);
            EXPECT_EQ(Run.Output, "keldron: " + std::string(Variable) + "=" + Disk + " is the file behind " + Device.Loop.Device() +
                                      ", which is in use by the system: " + Uses + ".\n" + ForceLine)
                << Variable;
        }
        PipedRun Forced = RunPiped(Dir.Path(), {{"KELDRON_HD0", Disk}, {"KELDRON_FORCE", "1"}}, "n");
        EXPECT_TRUE(Forced.Status.Exited && Forced.Status.Code == 0) << Describe(Forced.Status) << "\n" << Forced.Output;
        EXPECT_EQ(Forced.Output.rfind("keldron: " + Disk + " is the file behind " + Device.Loop.Device() +
                                          ", which is in use by the system (" + Uses + "); going on because KELDRON_FORCE=1.\n",
                                      0),
                  0u)
            << Forced.Output;
        EXPECT_NE(Forced.Output.find(Banner), std::string::npos) << "it starts\n" << Forced.Output;
    }
    // Unmounted, the loop device is only another name of the image.
    PipedRun Free = RunPiped(Dir.Path(), {{"KELDRON_HD0", Disk}}, "n");
    EXPECT_TRUE(Free.Status.Exited && Free.Status.Code == 0) << Describe(Free.Status) << "\n" << Free.Output;
    EXPECT_EQ(Free.Output.find("keldron: "), std::string::npos) << Free.Output;
    // The file system wrote its partition; the first sector stays as it was.
    const Bytes After = ReadFileBytes(Disk);
    EXPECT_EQ(FirstDifference(Bytes(Before.begin(), Before.begin() + 512), Bytes(After.begin(), After.begin() + 512)), "");
}

// However many loop devices stand over the image, each is asked whether the system uses it: ten
// of them, and the one mounted is the last that a listing of the block devices finds.
TEST_F(WiringFixture, EveryLoopDeviceOverTheImageIsAskedWhetherItIsInUse) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    std::vector<std::unique_ptr<PartitionedLoop>> Loops;
    for (int Count = 0; Count < 10; Count++) {
        Loops.push_back(std::make_unique<PartitionedLoop>());
        std::string Why = Loops.back()->Attach(Disk);
        if (!Why.empty()) SKIP_WITHOUT(Why);
    }
    // The last of them in the order that /sys/block lists them.
    PartitionedLoop* Last = nullptr;
    for (const auto& Entry : std::filesystem::directory_iterator("/sys/block"))
        for (const auto& Loop : Loops)
            if ("/dev/" + Entry.path().filename().string() == Loop->Loop.Device()) Last = Loop.get();
    ASSERT_NE(Last, nullptr);
    const Bytes Before = ReadFileBytes(Disk);
    {
        MountedFileSystem Mounted;
        std::string Why = Mounted.Mount(Last->Partition, Dir.File("mnt"));
        if (!Why.empty()) SKIP_WITHOUT(Why);
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Disk}}, WholeRun);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 2) << Describe(Run.Status) << "\n" << Run.Output;
        EXPECT_EQ(Run.Output, "keldron: KELDRON_HD0=" + Disk + " is the file behind " + Last->Loop.Device() +
                                  ", which is in use by the system: " + Last->Partition + " is mounted on " + Mounted.Point +
                                  ".\n" + ForceLine);
    }
    const Bytes After = ReadFileBytes(Disk);
    EXPECT_EQ(FirstDifference(Bytes(Before.begin(), Before.begin() + 512), Bytes(After.begin(), After.begin() + 512)), "");
}

namespace {

// The place (from 1) among the calls of its kind in a strace log of the call that Chosen picks, the
// number strace's when= takes: what the program does with the traced path up to that call is the
// same in every run. 0 when Chosen picks none.
int PlaceOfCall(const std::vector<std::string>& Lines, const std::string& Call,
                const std::function<bool(size_t At, const std::vector<std::string>&)>& Chosen) {
    int Place = 0;
    for (size_t At = 0; At < Lines.size(); ++At) {
        if (Lines[At].rfind(Call + "(", 0) != 0) continue;
        ++Place;
        if (Chosen(At, Lines)) return Place;
    }
    return 0;
}

// The descriptor that the call on line At returned.
std::string Returned(const std::string& Line) { return Line.substr(Line.rfind("= ") + 2); }

}  // namespace

// A call that a promise rests on, failing, is never passed over: the size of a block device and
// the open of a partition's whole disk (whose lock keeps another program off the disk) refuse the
// drive at start, saying which call failed and why; the open of a loop device over a wired image,
// for its lock, fails the transfer that needed it with 20h and the same kind of line. The drive is
// never written.
TEST_F(WiringFixture, AFailedCallThatAPromiseRestsOnIsSaid) {
    SKIP_WITHOUT_STRACE();
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    PartitionedLoop Device;
    std::string Why = Device.Attach(Disk);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const Bytes Before = ReadFileBytes(Disk);
    const std::string Loop = Device.Loop.Device();
    struct Case {
        const char* Name;
        std::string Wired;
        std::string Call;  // the kind of call failed
        std::function<bool(size_t, const std::vector<std::string>&)> Chosen;
        std::string Error;
        std::string Keys;
        int Code;
        std::string Said;  // in the output
    };
    const Case Cases[] = {
        {"the size of a loop device", Loop, "ioctl",
         [](size_t At, const std::vector<std::string>& Lines) { return Lines[At].find("BLKGETSIZE64") != std::string::npos; },
         "EIO", WholeRun, 2, "keldron: KELDRON_HD0=" + Loop + ": cannot get the size of " + Loop + ": Input/output error\n"},
        {"the whole disk of a partition", Device.Partition, "openat",
         [&Loop](size_t At, const std::vector<std::string>& Lines) {
             return Lines[At].find("\"" + Loop + "\", O_RDONLY|O_NONBLOCK|O_CLOEXEC)") != std::string::npos;
         },
         "EACCES", WholeRun, 2,
         "keldron: KELDRON_HD0=" + Device.Partition + ": cannot lock its disk " + Loop + ": Permission denied\n"},
        {"a loop device over the image, for its lock", Disk, "openat",
         [&Loop](size_t At, const std::vector<std::string>& Lines) {
             if (Lines[At].find("\"" + Loop + "\"") == std::string::npos) return false;
             const std::string Fd = Returned(Lines[At]);
             for (size_t Next = At + 1; Next < Lines.size() && Lines[Next].rfind("close(" + Fd + ")", 0) != 0; ++Next)
                 if (Lines[Next].rfind("flock(" + Fd + ", LOCK_EX", 0) == 0) return true;
             return false;
         },
         "EACCES", "yt q", -1,
         "BIOS error code = 20       ('Disk controller error')\ncannot lock " + Loop + ": Permission denied\n"},
    };
    // Only the calls that reach the loop device are traced, and counted for when=: other loop devices
    // that come and go meanwhile change nothing.
    auto Traced = [&Loop](const std::string& Log, const std::string& Injection) {
        Wrapper Words = {"strace", "-o", Log, "-s", "64", "-P", Loop};
        if (!Injection.empty()) Words.insert(Words.end(), {"-e", "inject=" + Injection});
        return Words;
    };
    for (const Case& C : Cases) {
        const std::string Log = Dir.File("calls.log");
        RunPiped(Dir.Path(), {{"KELDRON_HD0", C.Wired}}, C.Keys, {}, 20000, Traced(Log, ""));
        int Place = PlaceOfCall(StraceLines(Log), C.Call, C.Chosen);
        ASSERT_NE(Place, 0) << C.Name << ": the call is never made";
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", C.Wired}}, C.Keys, {}, 20000,
                                Traced(Dir.File("failed.log"), C.Call + ":error=" + C.Error + ":when=" + std::to_string(Place)));
        if (C.Code >= 0) {
            EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == C.Code) << C.Name << ": " << Describe(Run.Status);
        }
        EXPECT_NE(Unwrapped(PlainText(Run.Output)).find(C.Said), std::string::npos) << C.Name << "\n" << Run.Output;
        EXPECT_EQ(PlainText(Run.Output).find("Step 1"), std::string::npos) << C.Name << ": no pattern step may start";
        EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Disk)), "") << C.Name;
    }
}

// Paths and mount points from outside reach stderr and the screen without a byte that could steer
// the terminal, in an 8-bit locale and in UTF-8 alike: the refusal of a path that does not exist,
// and a mount point named in the refusal of a disk that the system uses and in the note that
// KELDRON_FORCE=1 gives.
TEST_F(WiringFixture, OutsideTextReachesNoTerminalRaw) {
    const std::string Missing = Dir.File("no" + Steering + ".img");
    for (const Locale& L : Locales) {
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Missing}, {"LC_ALL", L.Name}}, WholeRun);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 2) << L.Name << ": " << Describe(Run.Status);
        EXPECT_EQ(Run.Output, "keldron: KELDRON_HD0=" + Dir.File("no" + L.Shown + ".img") + ": No such file or directory.\n")
            << L.Name;
        EXPECT_EQ(RawControl(Run.Output, L.Utf8), "") << L.Name;
    }

    // A state directory that cannot be made: the screen names the path, and the PC screen shows
    // every byte as a glyph or stand-in, never as the terminal's control.
    for (const Locale& L : Locales) {
        const std::string Screen = Dir.File("screen.txt");
        PipedRun Run = RunToFile(Dir.Path(), {{"KELDRON_HD0", Image}, {"XDG_STATE_HOME", "/dev/null/" + Steering}, {"LC_ALL", L.Name}},
                                 WholeRun, Screen);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << L.Name << ": " << Describe(Run.Status);
        EXPECT_EQ(RawControl(Run.Output, L.Utf8), "") << L.Name << " on stderr";
        const Bytes Shown = ReadFileBytes(Screen);
        const std::string ScreenText(Shown.begin(), Shown.end());
        EXPECT_NE(ScreenText.find("/dev/null/"), std::string::npos) << L.Name << "\n" << ScreenText;
        EXPECT_EQ(RawControl(ScreenText, L.Utf8), "") << L.Name << " on the screen";
        ExpectImageUnchanged(L.Name);
    }

    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    PartitionedLoop Device;
    std::string Why = Device.Attach(Disk);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    MountedFileSystem Mounted;
    Why = Mounted.Mount(Device.Partition, Dir.File("mnt" + Steering));
    if (!Why.empty()) SKIP_WITHOUT(Why);
    for (const Locale& L : Locales) {
        const std::string Uses = Device.Partition + " is mounted on " + Dir.File("mnt" + L.Shown);
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Device.Loop.Device()}, {"LC_ALL", L.Name}}, WholeRun);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 2) << L.Name << ": " << Describe(Run.Status);
        EXPECT_EQ(Run.Output, "keldron: KELDRON_HD0=" + Device.Loop.Device() + " is in use by the system: " + Uses + ".\n" + ForceLine)
            << L.Name;
        EXPECT_EQ(RawControl(Run.Output, L.Utf8), "") << L.Name;

        // Forced, the note names the mount point, and the whole run (screen and stderr) goes on.
        const std::string Screen = Dir.File("screen.txt");
        PipedRun Forced = RunToFile(Dir.Path(), {{"KELDRON_HD0", Device.Loop.Device()}, {"KELDRON_FORCE", "1"}, {"LC_ALL", L.Name}},
                                    "n", Screen);
        EXPECT_TRUE(Forced.Status.Exited && Forced.Status.Code == 0) << L.Name << ": " << Describe(Forced.Status);
        EXPECT_NE(Forced.Output.find(Uses), std::string::npos) << L.Name << "\n" << Forced.Output;
        EXPECT_EQ(RawControl(Forced.Output, L.Utf8), "") << L.Name << " on stderr";
        const Bytes Shown = ReadFileBytes(Screen);
        const std::string ScreenText(Shown.begin(), Shown.end());
        EXPECT_NE(ScreenText.find("Continue (Y/N)?"), std::string::npos) << L.Name;
        EXPECT_EQ(RawControl(ScreenText, L.Utf8), "") << L.Name << " on the screen";
    }
}

namespace {

// The program as user nobody, without groups, as a Wrapper.
const Wrapper AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

}  // namespace

// A wired path that exists but cannot be opened even for reading is refused at start with the
// system's reason, never taken for a drive that times out. One that opens for reading alone
// starts (its writes are refused as write-protected).
TEST_F(WiringFixture, PathThatCannotBeOpenedIsRefusedAtStart) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    std::string Tool;
    if (RunTool({"setpriv", "--version"}, Tool) != 0) GTEST_SKIP() << "setpriv is not installed";
    // Only the image is kept from nobody: the directory is open to all.
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(Image.c_str(), 0600), 0);
    const std::string Readable = Dir.File("readable.img");
    WriteFileBytes(Readable, Original);
    ASSERT_EQ(chmod(Readable.c_str(), 0644), 0);
    LoopDevice Loop;
    std::string Why = Loop.Attach(Readable);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    struct stat Node;
    ASSERT_EQ(stat(Loop.Device().c_str(), &Node), 0);
    ASSERT_EQ(Node.st_mode & 0007, 0u) << "the loop device is open to all here";
    struct Case {
        const char* Variable;
        std::string Wired;
        int ExitCode;
        std::string Expected;  // the start of the output
    };
    const Case Cases[] = {
        {"KELDRON_HD0", Image, 2, "keldron: cannot open " + Image + ": Permission denied\n"},
        {"KELDRON_HD1", Image, 2, "keldron: cannot open " + Image + ": Permission denied\n"},
        {"KELDRON_HD0", Loop.Device(), 2, "keldron: cannot open " + Loop.Device() + ": Permission denied\n"},
        {"KELDRON_HD0", Readable, 0, " \r\n" + Banner.substr(0, 10)},
    };
    for (const Case& C : Cases) {
        PipedRun Run = RunPiped(Dir.Path(), {{C.Variable, C.Wired}}, "n", {}, DefaultTimeoutMs, AsNobody);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == C.ExitCode) << C.Wired << ": " << Describe(Run.Status) << "\n" << Run.Output;
        if (C.ExitCode == 2) {
            EXPECT_EQ(Run.Output, C.Expected) << C.Wired;
        } else {
            EXPECT_NE(PlainText(Run.Output).find(Banner), std::string::npos) << C.Wired << "\n" << Run.Output;
        }
    }
    ExpectImageUnchanged("nobody could not touch it");
}

// The two drives of this program on one medium are this program's own, never "another program":
// a disk and its partition both start, and one image wired twice is tested on either drive at
// once, with no wait against itself.
TEST_F(WiringFixture, TheProgramsOwnTwoDrivesAreNotAnotherProgram) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    const Bytes Before = ReadFileBytes(Disk);
    PartitionedLoop Device;
    std::string Why = Device.Attach(Disk);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    struct Case {
        const char* Name;
        std::string Hd0, Hd1;
    };
    const Case Cases[] = {
        {"a disk and its partition", Device.Loop.Device(), Device.Partition},
        {"a partition and its disk", Device.Partition, Device.Loop.Device()},
        {"one disk twice", Device.Loop.Device(), Device.Loop.Device()},
        {"one image twice", Disk, Disk},
        {"an image and a loop device over it", Disk, Device.Loop.Device()},
    };
    // A whole test on drive 80h, then D and a whole test on 81h, then Q.
    const std::string BothDrives = "yt          dt          q";
    for (const Case& C : Cases) {
        std::filesystem::remove_all(Dir.File("state"));
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", C.Hd0}, {"KELDRON_HD1", C.Hd1}}, BothDrives, {}, 30000);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << C.Name << ": " << Describe(Run.Status) << "\n" << Run.Output;
        const std::string Plain = PlainText(Run.Output);
        EXPECT_EQ(Plain.find("another program"), std::string::npos) << C.Name << "\n" << Plain;
        EXPECT_EQ(Plain.find("BIOS error code"), std::string::npos) << C.Name << "\n" << Plain;
        EXPECT_EQ(OutputCountOf(Plain, "Writing back first sector ..... Done"), 2) << C.Name << "\n" << Plain;
        EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Disk)), "") << C.Name;
    }
}

// One block device wired as both drives is still claimed exclusively while the program runs: from
// the start-up question on, another program's exclusive open of it fails.
TEST_F(WiringFixture, OneBlockDeviceWiredTwiceIsClaimedAgainstOtherPrograms) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    {
        int Free = open(Loop.Device().c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(Free, 0) << "nothing holds the device before the start: " << strerror(errno);
        close(Free);
    }
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Loop.Device()}, {"KELDRON_HD1", Loop.Device()}}));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    int Other = open(Loop.Device().c_str(), O_RDONLY | O_EXCL);
    int Error = errno;
    if (Other >= 0) close(Other);
    EXPECT_LT(Other, 0) << "another program opened the device exclusively while the question waited";
    EXPECT_EQ(Error, EBUSY);
    Term.Send("n");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    ExpectImageUnchanged("after N");
}

// A loop device at offset 0 and its image wired directly are one medium: a run killed on either
// leaves a record that the next start, wired by the other name, offers and writes back.
TEST_F(WiringFixture, LoopAtOffsetZeroAndItsImageFindEachOthersRecords) {
    SKIP_WITHOUT_STRACE();
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    struct Case {
        const char* Name;
        std::string KilledOn, RecoveredOn;
    };
    const Case Cases[] = {
        {"killed on the loop device, recovered on the image", Loop.Device(), Image},
        {"killed on the image, recovered on the loop device", Image, Loop.Device()},
    };
    for (const Case& C : Cases) {
        std::filesystem::remove_all(Dir.File("state"));
        WriteFileBytes(Image, Original);
        // Killed at its fourth write: a pattern is on the first sector.
        PipedRun Killed = RunPiped(Dir.Path(), {{"KELDRON_HD0", C.KilledOn}}, WholeRun, {}, 20000,
                                   Strace(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=4"}));
        ASSERT_TRUE(Killed.Status.Signalled) << C.Name << ": " << Describe(Killed.Status);
        ASSERT_NE(FirstDifference(Original, ReadFileBytes(Image)), "") << C.Name << ": no pattern was left";
        // Y at the start, Y at the recovery question, a key after the block, Q.
        PipedRun Again = RunPiped(Dir.Path(), {{"KELDRON_HD0", C.RecoveredOn}}, "yy q");
        const std::string Plain = PlainText(Again.Output);
        EXPECT_TRUE(Again.Status.Exited && Again.Status.Code == 0) << C.Name << ": " << Describe(Again.Status) << "\n" << Plain;
        EXPECT_EQ(Plain.find("not for what is wired now"), std::string::npos) << C.Name << "\n" << Plain;
        EXPECT_NE(Plain.find("Write the kept copy back (Y/N)?"), std::string::npos) << C.Name << "\n" << Plain;
        EXPECT_NE(Plain.find("First sector written back to what it was originally."), std::string::npos) << C.Name << "\n" << Plain;
        ExpectImageUnchanged(C.Name);
        EXPECT_TRUE(std::filesystem::is_empty(Dir.File("state/keldron"))) << C.Name << ": the record is gone";
    }
}
