// What the real program checks before its screen starts: wired paths that are no drive, block
// devices that the system uses (a mounted partition), a wired partition, kept copies that would
// live on the drive under test, and standard descriptors that were closed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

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
// on that same disk would go down with it.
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

    const std::string OnTheDisk = Mounted.Point + "/state";
    PipedRun Risky = RunPiped(Dir.Path(),
                              {{"KELDRON_HD0", Device.Loop.Device()}, {"KELDRON_FORCE", "1"}, {"XDG_STATE_HOME", OnTheDisk}}, "n");
    EXPECT_TRUE(Risky.Status.Exited && Risky.Status.Code == 0) << Describe(Risky.Status) << "\n" << Risky.Output;
    EXPECT_EQ(Risky.Output.rfind(Note + "keldron: kept copies of the first sector go to " + OnTheDisk + "/keldron, which lives on " +
                                     Device.Loop.Device() + " itself: a power cut during a test would take the copy with it.\n",
                                 0),
              0u)
        << Risky.Output;
    EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Disk)), "") << "nothing was written";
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
