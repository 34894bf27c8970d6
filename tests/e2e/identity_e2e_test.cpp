// A disk that nothing of its own tells apart (no WWN, no serial, no backing file), through the real
// program: a loop device shown to it through a sysfs that says nothing of the loop driver, in a
// mount namespace of the test's own, so the program sees a disk with no names and the kernel's own
// sequence number for it. A record made there is offered back in the same attach; after a re-plug
// it is named as made for another medium, with the way to put it back by hand, and that way works;
// a record of the older form, by device number, is never offered either.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string RecoveryQuestion = "Write the kept copy back (Y/N)? ";
const std::string WrittenBack = "First sector written back to what it was originally.";

std::string FirstLine(const std::string& Path) {
    std::ifstream In(Path);
    std::string Line;
    std::getline(In, Line);
    return Line;
}

// A sysfs at Root in which the disk Node (its own number, Sectors of 512 bytes) is a disk of a
// driver that gives no names: no loop directory, no device link, nothing but its number and size.
void NamelessSysfs(const std::string& Root, const std::string& Node, unsigned long long Sectors) {
    struct stat Status;
    ASSERT_EQ(stat(Node.c_str(), &Status), 0) << Node;
    const std::string Name = fs::path(Node).filename();
    const std::string Number = std::to_string(major(Status.st_rdev)) + ":" + std::to_string(minor(Status.st_rdev));
    const std::string Dir = Root + "/devices/virtual/block/" + Name;
    fs::remove_all(Root);
    fs::create_directories(Dir);
    std::ofstream(Dir + "/dev") << Number << "\n";
    std::ofstream(Dir + "/size") << Sectors << "\n";
    std::ofstream(Dir + "/ro") << "0\n";
    std::ofstream(Dir + "/uevent") << "DEVNAME=" << Name << "\nDEVTYPE=disk\n";
    fs::create_directories(Root + "/dev/block");
    fs::create_directories(Root + "/block");
    fs::create_directory_symlink(Dir, Root + "/dev/block/" + Number);
    fs::create_directory_symlink(Dir, Root + "/block/" + Name);
}

// The program in a mount namespace of its own with Sysfs over /sys, under More (strace) if given.
Wrapper SeenThrough(const std::string& Sysfs, const Wrapper& More = {}) {
    Wrapper Words = {"unshare", "--mount", "--propagation", "private", "sh", "-c", "mount --bind \"$0\" /sys && exec \"$@\"",
                     Sysfs};
    Words.insert(Words.end(), More.begin(), More.end());
    return Words;
}

TEST(KeptCopyOfADiskWithoutNames, IsOfferedInItsAttachAndPutBackByHandAfterARePlug) {
    SKIP_WITHOUT_STRACE();
    TempDir Dir;
    const std::string Image = Dir.File("disk.img");
    const size_t Size = 8u << 20;
    MakeImage(Image, SampleMbr(), Size);
    const Bytes Before = ReadFileBytes(Image);
    std::string Ignored;
    if (RunTool({"unshare", "--mount", "true"}, Ignored) != 0) SKIP_WITHOUT("unshare --mount cannot run here");
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Sysfs = Dir.File("sys");
    const std::string BootId = FirstLine("/proc/sys/kernel/random/boot_id");
    ASSERT_FALSE(BootId.empty());

    // Killed as it writes its second pattern: FFh is on the disk, the record in the state directory.
    auto KilledRun = [&](const std::string& Label) -> std::string {
        NamelessSysfs(Sysfs, Loop.Device(), Size / 512);
        const std::string Sequence = FirstLine("/sys/block/" + std::string(fs::path(Loop.Device()).filename()) + "/diskseq");
        const std::string Identity = "disk boot=" + BootId + " diskseq=" + Sequence + " size=" + std::to_string(Size);
        char Name[32];
        snprintf(Name, sizeof Name, "sector-%08x.kept", support::Crc32Of(Identity));
        PipedRun Killed = RunPiped(Dir.Path(), {{"KELDRON_HD0", Loop.Device()}}, "yt   ", {}, 20000,
                                   SeenThrough(Sysfs, Strace(Dir.File("trace.log"), {"pwrite64:signal=KILL:when=3"})));
        EXPECT_TRUE(Killed.Status.Signalled) << Label << ": " << Describe(Killed.Status) << "\n" << Killed.Output;
        const std::string Record = Dir.File("state/keldron/") + Name;
        std::ifstream In(Record, std::ios::binary);
        std::string Header((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        EXPECT_NE(Header.find("\nidentity: " + Identity + "\n"), std::string::npos) << Label << ": " << Record << "\n" << Header;
        const Bytes Now = ReadFileBytes(Image);
        EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), Bytes(Now.begin(), Now.begin() + 512)), "") << Label;
        return Record;
    };

    // In the same attach the record is the disk's: offered, and Y puts the sector back.
    std::string Record = KilledRun("first attach");
    {
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Loop.Device()}}, "yy q", {}, 20000, SeenThrough(Sysfs));
        std::string Shown = Unwrapped(PlainText(Run.Output));
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
        EXPECT_NE(Shown.find(RecoveryQuestion + "Y\n" + WrittenBack + "\n"), std::string::npos) << Shown;
        EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Image)), "");
        EXPECT_FALSE(fs::exists(Record));
    }

    // Killed again, then plugged in again: the same disk, but nothing can tell it is.
    Record = KilledRun("before the re-plug");
    const Bytes Kept = ReadFileBytes(Record);
    const std::string Was = Loop.Device();
    Loop.Detach();
    ASSERT_EQ(Loop.Attach(Image), "");
    NamelessSysfs(Sysfs, Loop.Device(), Size / 512);
    const std::string Log = Dir.File("replug.log");
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Loop.Device()}}, "y q", {}, 20000, SeenThrough(Sysfs, Strace(Log)));
    std::string Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    const std::string Command = "tail -c 512 " + Record + " | dd of=" + Was + " bs=512 count=1 conv=notrunc,fsync";
    const std::string Block = "was made for " + Was + ",\nnot for what is wired now; it stays in " + Record +
                              "\nThat disk has no WWN or serial: its kept copy is offered back only in the\n"
                              "boot and attach it was made in. It may be the disk wired now all the same.\n"
                              "To put it back by hand, once sure that it is this disk's first sector:\n" +
                              Command + "\n";
    EXPECT_NE(Shown.find(Block), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find(RecoveryQuestion), std::string::npos) << "offered after a re-plug\n" << Shown;
    int Writes = 0;
    for (const std::string& Line : StraceLines(Log)) Writes += Line.rfind("pwrite64(", 0) == 0;
    EXPECT_EQ(Writes, 0);
    EXPECT_EQ(ReadFileBytes(Record), Kept);

    // The way by hand, as shown, to the node the disk has now.
    ASSERT_EQ(RunTool({"sh", "-c", "tail -c 512 \"$0\" | dd of=\"$1\" bs=512 count=1 conv=notrunc,fsync status=none", Record,
                       Loop.Device()},
                      Ignored),
              0);
    EXPECT_EQ(FirstDifference(Before, ReadFileBytes(Image)), "") << "the sector put back by hand";

    // A record of the older form, which named such a disk by its device number alone, is another
    // medium's too, even at the very node and attach it names: what stands there may be any disk.
    fs::remove(Record);
    {
        std::fstream Disk(Image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string Pattern(512, '\xFF');
        Disk.write(Pattern.data(), 512);
    }
    struct stat Node;
    ASSERT_EQ(stat(Loop.Device().c_str(), &Node), 0);
    const std::string Older = "disk device=" + std::to_string(major(Node.st_rdev)) + ":" + std::to_string(minor(Node.st_rdev)) +
                              " size=" + std::to_string(Size);
    std::string Text(Kept.begin(), Kept.end());
    const size_t Line = Text.find("\nidentity: ");
    ASSERT_NE(Line, std::string::npos);
    Text.replace(Line + 11, Text.find('\n', Line + 1) - Line - 11, Older);
    char Name[32];
    snprintf(Name, sizeof Name, "sector-%08x.kept", support::Crc32Of(Older));
    const std::string OlderRecord = Dir.File("state/keldron/") + Name;
    WriteFileBytes(OlderRecord, Bytes(Text.begin(), Text.end()));
    chmod(OlderRecord.c_str(), 0600);
    Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Loop.Device()}}, "y q", {}, 20000, SeenThrough(Sysfs));
    Shown = Unwrapped(PlainText(Run.Output));
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Shown;
    EXPECT_NE(Shown.find("not for what is wired now; it stays in " + OlderRecord +
                         "\nThat disk has no WWN or serial: its kept copy is offered back only in the\n"),
              std::string::npos)
        << Shown;
    EXPECT_EQ(Shown.find(RecoveryQuestion), std::string::npos) << "an older record offered\n" << Shown;
    const Bytes After = ReadFileBytes(Image);
    EXPECT_EQ(FirstDifference(Bytes(512, 0xFF), Bytes(After.begin(), After.begin() + 512)), "");
    Loop.Detach();
}

}  // namespace
}  // namespace e2e
