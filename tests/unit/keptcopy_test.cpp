// The kept first sector and the drive locks of the real platform: the record's format and its
// checksum, what makes a record damaged and what makes it another medium's, a record that must
// never be replaced, setting records aside, and the locks between two processes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "linux/disk.h"
#include "linux/keptcopy.h"
#include "pc/disk.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const char* const Began = "23/12/2026 16:40:12";

// What a run is going to write besides its fixed patterns, as the record holds it.
const RandomPattern& RunRandom() {
    static RandomPattern Random = [] {
        RandomPattern Made{};
        Made.Start = 0x1e320d2d;
        for (int I = 0; I < 512; ++I) Made.Bytes[I] = static_cast<uint8_t>(I * 7);
        return Made;
    }();
    return Random;
}

std::string HexOf(const uint8_t* Bytes, size_t Count) {
    static const char Digits[] = "0123456789abcdef";
    std::string Hex;
    for (size_t I = 0; I < Count; ++I) {
        Hex += Digits[Bytes[I] >> 4];
        Hex += Digits[Bytes[I] & 15];
    }
    return Hex;
}

Bytes Incrementing() {
    Bytes Sector(512);
    for (int I = 0; I < 512; ++I) Sector[I] = static_cast<uint8_t>(I);
    return Sector;
}

Bytes ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& Path, const Bytes& Content) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
}

std::string Str(const Text& Value) { return std::string(Value.Chars, static_cast<size_t>(Value.Length)); }

// The state directory of this process, made at the first call: the program takes
// XDG_STATE_HOME once, at its first look, so every test here shares it and empties it.
struct StateHome {
    std::string Path;
    StateHome() {
        char Template[] = "/tmp/keldron-state-XXXXXX";
        if (mkdtemp(Template) != nullptr) Path = Template;
        setenv("XDG_STATE_HOME", Path.c_str(), 1);
    }
    ~StateHome() {
        std::error_code Ignored;
        std::filesystem::remove_all(Path, Ignored);
    }
};
const std::string& StateDirectory() {
    static StateHome Home;
    return Home.Path;
}

void Wire(const std::string& Drive0) {
    setenv("KELDRON_HD0", Drive0.c_str(), 1);
    unsetenv("KELDRON_HD1");
    WireDrives();
}

// A loop device of the test's own, detached by its name when the object goes.
struct Loop {
    std::string Device;
    ~Loop() { Detach(); }
    // "" when attached, else why not.
    std::string Attach(const std::string& File, const std::string& Options = "") {
        if (geteuid() != 0) return "loop devices need root";
        Device = RunCommand("losetup --find --show " + Options + " " + File);
        if (Device.rfind("/dev/loop", 0) != 0) {
            Device.clear();
            return "no loop device could be attached";
        }
        return "";
    }
    void Detach() {
        if (!Device.empty()) RunCommand("losetup -d " + Device);
        Device.clear();
    }
};

class KeptRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(StateDirectory().empty());
        ASSERT_EQ(std::string(KeptCopyDirectory()), StateDirectory() + "/keldron")
            << "the state directory was taken before this test could set it";
        std::filesystem::remove_all(KeptCopyDirectory());
        char Template[] = "/tmp/keldron-kept-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
        Image = Directory + "/hd0.img";
        WriteAll(Image, Bytes(1 << 16, 0x5A));
        Wire(Image);
    }
    void TearDown() override {
        unsetenv("KELDRON_HD0");
        WireDrives();
        std::filesystem::remove_all(Directory);
        std::filesystem::remove_all(KeptCopyDirectory());
    }
    std::string Record() const { return Str(KeptSectorLocation(0x80)); }
    // The one record made on drive 80h: the record of what is wired now (Same), or one made for
    // another medium, which only FindOtherKeptSector gives.
    void ExpectFoundAs(bool Same, const std::string& Name) {
        KeptSector Kept;
        EXPECT_EQ(FindKeptSector(0x80, Kept), Same) << Name;
        if (Same) {
            EXPECT_TRUE(Kept.Intact && Kept.SameDrive) << Name;
            EXPECT_FALSE(FindOtherKeptSector(0x80, 0, Kept)) << Name;
        } else {
            ASSERT_TRUE(FindOtherKeptSector(0x80, 0, Kept)) << Name;
            EXPECT_TRUE(Kept.Intact) << Name;
            EXPECT_FALSE(Kept.SameDrive) << Name;
            EXPECT_FALSE(FindOtherKeptSector(0x80, 1, Kept)) << Name;
        }
    }
    void Store(const Bytes& Sector) {
        Text Reason;
        ASSERT_TRUE(StoreKeptSector(0x80, Sector.data(), Text(Began), RunRandom(), Reason)) << Str(Reason);
    }
    std::string ImageIdentity() const {
        struct stat Status;
        stat(Image.c_str(), &Status);
        return "image dev=" + std::to_string(Status.st_dev) + " ino=" + std::to_string(Status.st_ino) +
               " size=" + std::to_string(Status.st_size);
    }
    std::string Directory;
    std::string Image;
};

}  // namespace

// The header says what the record was made for, the checksum is CRC-32 (the values below come
// from another implementation), and the sector is the last 512 bytes.
TEST_F(KeptRecord, HeaderThenTheSectorAtTheVeryEnd) {
    struct Case {
        const char* Name;
        Bytes Sector;
        const char* Crc;
    };
    const Case Cases[] = {{"zeros", Bytes(512, 0), "b2aa7578"}, {"incrementing", Incrementing(), "1c613576"}};
    for (const Case& C : Cases) {
        Store(C.Sector);
        std::string Header = std::string("KELDRON kept first sector\ndrive: 80h\npath: ") + Image + "\nidentity: " +
                             ImageIdentity() + "\nbegan: " + Began +
                             "\npatterns: 00h FFh 55h AAh incrementing random\nrandom-state: 1e320d2d\nrandom: " +
                             HexOf(RunRandom().Bytes, 512) + "\ncrc32: " + C.Crc + "\nbytes: 512\n\n";
        Bytes Expected(Header.begin(), Header.end());
        Expected.insert(Expected.end(), C.Sector.begin(), C.Sector.end());
        EXPECT_EQ(ReadAll(Record()), Expected) << C.Name;
        struct stat Status;
        ASSERT_EQ(stat(Record().c_str(), &Status), 0);
        EXPECT_EQ(Status.st_mode & 0777, 0600u) << C.Name;
        EXPECT_FALSE(std::filesystem::exists(Record() + ".new")) << C.Name;

        KeptSector Kept;
        ASSERT_TRUE(FindKeptSector(0x80, Kept)) << C.Name;
        EXPECT_TRUE(Kept.Intact) << C.Name;
        EXPECT_TRUE(Kept.SameDrive) << C.Name;
        EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), C.Sector) << C.Name;
        EXPECT_EQ(Str(Kept.Began), Began);
        EXPECT_EQ(Str(Kept.WiredPath), Image);
        EXPECT_EQ(Str(Kept.DrivePath), Image);
        EXPECT_TRUE(Kept.HasPatterns) << C.Name;
        EXPECT_EQ(Kept.Random.Start, 0x1e320d2du) << C.Name;
        EXPECT_EQ(Bytes(Kept.Random.Bytes, Kept.Random.Bytes + 512), Bytes(RunRandom().Bytes, RunRandom().Bytes + 512));
        struct stat File;
        ASSERT_EQ(stat(Record().c_str(), &File), 0);
        EXPECT_EQ(Kept.FileDevice, static_cast<uint64_t>(File.st_dev));
        EXPECT_EQ(Kept.FileInode, static_cast<uint64_t>(File.st_ino));
        RemoveKeptSector(0x80);
        EXPECT_FALSE(std::filesystem::exists(Record())) << C.Name;
        EXPECT_FALSE(FindKeptSector(0x80, Kept)) << C.Name;
    }
    // Named by the medium: "sector-" and eight hex digits; a drive with nothing behind it names none.
    std::string Name = Record().substr(std::string(KeptCopyDirectory()).size() + 1);
    EXPECT_TRUE(std::regex_match(Name, std::regex("sector-[0-9a-f]{8}\\.kept"))) << Name;
    EXPECT_EQ(Str(KeptSectorLocation(0x81)), std::string(KeptCopyDirectory()) + "/sector-of-drive-81h.kept");
}

// What an edit of the record does to it: anything that touches the sector, the checksum, the
// count or the drive makes it damaged; another identity makes it another medium's; the path
// alone is only what was wired then.
TEST_F(KeptRecord, EditsMakeItDamagedOrAnotherMediums) {
    struct Case {
        const char* Name;
        std::string From, To;  // the first From in the record becomes To; "" From: see Cut
        size_t Cut;            // bytes cut off the end
        bool Intact, SameDrive;
    };
    const Case Cases[] = {
        {"as stored", "", "", 0, true, true},
        {"one byte of the sector flipped", "", "", 0, false, false},
        {"cut by a byte", "", "", 1, false, false},
        {"the checksum edited", "crc32: 1c613576", "crc32: 1c613577", 0, false, false},
        {"another count", "bytes: 512", "bytes: 511", 0, false, false},
        // The record is the medium's: the drive it was made on is only what it says.
        {"another drive", "drive: 80h", "drive: 81h", 0, true, true},
        {"another magic line", "KELDRON kept", "KELDRON kepd", 0, false, false},
        {"no checksum line", "crc32: ", "crc33: ", 0, false, false},
        {"another inode", " ino=", " ino=1", 0, true, false},
        {"another size", " size=", " size=1", 0, true, false},
        {"another path", "path: /", "path: /elsewhere/", 0, true, true},
    };
    for (const Case& C : Cases) {
        std::filesystem::remove_all(KeptCopyDirectory());
        Store(Incrementing());
        Bytes Content = ReadAll(Record());
        std::string Whole(Content.begin(), Content.end());
        if (!C.From.empty()) {
            size_t At = Whole.find(C.From);
            ASSERT_NE(At, std::string::npos) << C.Name;
            Whole.replace(At, C.From.size(), C.To);
        } else if (std::string(C.Name) == "one byte of the sector flipped") {
            Whole[Whole.size() - 7] ^= 0x40;
        }
        Whole.resize(Whole.size() - C.Cut);
        WriteAll(Record(), Bytes(Whole.begin(), Whole.end()));
        KeptSector Kept;
        ASSERT_TRUE(FindKeptSector(0x80, Kept)) << C.Name << ": a record is there, whatever it holds";
        EXPECT_EQ(Kept.Intact, C.Intact) << C.Name;
        EXPECT_EQ(Kept.SameDrive, C.SameDrive) << C.Name;
        if (C.Intact) {
            EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), Incrementing()) << C.Name;
        }
    }
}

// The patterns lines: a record that names them must hold them whole, or it is damaged; one in the
// older format, without them, is read as before and says it has none. The whole file's checksum
// changes with any byte of it.
TEST_F(KeptRecord, PatternsAreReadBackAndTheOlderFormatStillReads) {
    struct Case {
        const char* Name;
        const char* Pattern;  // a regular expression over the record's text
        const char* Replacement;
        bool Intact, HasPatterns;
        uint32_t Start;
    };
    const Case Cases[] = {
        {"as stored", "", "", true, true, 0x1e320d2d},
        {"the older format", "patterns: [^\n]*\nrandom-state: [^\n]*\nrandom: [^\n]*\n", "", true, false, 0},
        {"another state", "random-state: 1e320d2d", "random-state: 00000001", true, true, 1},
        {"a pattern named differently", "incrementing random", "incrementing", false, false, 0},
        {"a random digit less", "\nrandom: ([0-9a-f]*)[0-9a-f]\n", "\nrandom: $1\n", false, false, 0},
        {"a random digit in upper case", "\nrandom: ([0-9a-f]{10})[0-9a-f]", "\nrandom: $1X", false, false, 0},
        {"no state", "random-state: [^\n]*\n", "", false, false, 0},
        {"no random bytes", "\nrandom: [^\n]*", "", false, false, 0},
    };
    uint32_t StoredChecksum = 0;
    for (const Case& C : Cases) {
        std::filesystem::remove_all(KeptCopyDirectory());
        Store(Incrementing());
        Bytes Content = ReadAll(Record());
        std::string Header(Content.begin(), Content.end() - 512);
        if (C.Pattern[0] != '\0') {
            std::string Edited = std::regex_replace(Header, std::regex(C.Pattern), C.Replacement, std::regex_constants::format_first_only);
            ASSERT_NE(Edited, Header) << C.Name;
            Header = Edited;
        }
        Bytes Whole(Header.begin(), Header.end());
        Whole.insert(Whole.end(), Content.end() - 512, Content.end());
        WriteAll(Record(), Whole);
        KeptSector Kept;
        ASSERT_TRUE(FindKeptSector(0x80, Kept)) << C.Name;
        EXPECT_EQ(Kept.Intact, C.Intact) << C.Name;
        EXPECT_EQ(Kept.HasPatterns, C.HasPatterns) << C.Name;
        EXPECT_EQ(Kept.Random.Start, C.Start) << C.Name;
        EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), Incrementing()) << C.Name;
        if (C.HasPatterns) {
            EXPECT_EQ(Bytes(Kept.Random.Bytes, Kept.Random.Bytes + 512), Bytes(RunRandom().Bytes, RunRandom().Bytes + 512));
        } else {
            EXPECT_EQ(Bytes(Kept.Random.Bytes, Kept.Random.Bytes + 512), Bytes(512, 0)) << C.Name << ": no random bytes";
        }
        if (StoredChecksum == 0)
            StoredChecksum = Kept.FileChecksum;
        else
            EXPECT_NE(Kept.FileChecksum, StoredChecksum) << C.Name;
    }
}

// The identity of an image is the file, not its name: moved and wired by its new name it is the
// same drive; a copy in its place, or the same file grown, is not.
TEST_F(KeptRecord, ImageIdentityFollowsTheFile) {
    struct Case {
        const char* Name;
        void (*Change)(const std::string& Image, std::string& Wired);
        bool SameDrive;
    };
    const Case Cases[] = {
        {"untouched", [](const std::string&, std::string&) {}, true},
        {"moved", [](const std::string& Image, std::string& Wired) {
             Wired = Image + ".moved";
             std::filesystem::rename(Image, Wired);
         }, true},
        {"a copy in its place", [](const std::string& Image, std::string&) {
             std::filesystem::copy_file(Image, Image + ".copy");
             std::filesystem::rename(Image + ".copy", Image);
         }, false},
        {"grown by a sector", [](const std::string& Image, std::string&) {
             std::filesystem::resize_file(Image, std::filesystem::file_size(Image) + 512);
         }, false},
    };
    for (const Case& C : Cases) {
        WriteAll(Image, Bytes(1 << 16, 0x5A));
        Wire(Image);
        std::filesystem::remove_all(KeptCopyDirectory());
        Store(Incrementing());
        std::string Wired = Image;
        C.Change(Image, Wired);
        Wire(Wired);
        ExpectFoundAs(C.SameDrive, C.Name);
        if (Wired != Image) std::filesystem::rename(Wired, Image);
    }
}

// A loop device is its backing file and offset: attached again at another number it is the same
// drive; at another offset, or over another file, it is not.
TEST_F(KeptRecord, LoopIdentityFollowsTheBackingFileAndOffset) {
    // Each attached with the same size, so that only what the case names differs.
    const std::string Size = "--sizelimit 32768";
    Loop First;
    std::string Why = First.Attach(Image, Size);
    if (!Why.empty()) GTEST_SKIP() << Why;
    Wire(First.Device);
    Store(Incrementing());
    Bytes Content = ReadAll(Record());
    std::string Header(Content.begin(), Content.end() - 512);
    EXPECT_NE(Header.find("identity: loop backing-dev="), std::string::npos) << Header;
    EXPECT_NE(Header.find(" offset=0 size=32768\n"), std::string::npos) << Header;
    const std::string Before = First.Device;

    // Another file takes the number where it can, so that the image comes back at another one.
    const std::string Filler = Directory + "/filler.img";
    WriteAll(Filler, Bytes(1 << 16, 0x11));
    Wire(Image);  // the loop device closed, so that it can go
    First.Detach();
    Loop Taken, Again, Shifted, Foreign;
    ASSERT_EQ(Taken.Attach(Filler, Size), "");
    ASSERT_EQ(Again.Attach(Image, Size), "");
    ASSERT_EQ(Shifted.Attach(Image, Size + " --offset 512"), "");
    ASSERT_EQ(Foreign.Attach(Filler, Size), "");
    struct Case {
        const char* Name;
        std::string Device;
        bool SameDrive;
    };
    const Case Cases[] = {
        {"attached again", Again.Device, true},
        {"at another offset", Shifted.Device, false},
        {"over another file", Foreign.Device, false},
    };
    for (const Case& C : Cases) {
        Wire(C.Device);
        ExpectFoundAs(C.SameDrive, std::string(C.Name) + " (" + C.Device + ", made on " + Before + ")");
    }
    Wire(Image);
}

// A record already in place is the only copy of a sector that was never written back: a new one
// never takes its place. A new record left half-made by a crash is no obstacle.
TEST_F(KeptRecord, RecordInPlaceIsNeverReplaced) {
    Store(Incrementing());
    const Bytes First = ReadAll(Record());
    Text Reason;
    Bytes Other(512, 0xEE);
    EXPECT_FALSE(StoreKeptSector(0x80, Other.data(), Text(Began), RunRandom(), Reason));
    EXPECT_EQ(Str(Reason), "a kept copy that was never written back is in the way: " + Record());
    EXPECT_EQ(ReadAll(Record()), First);
    EXPECT_FALSE(std::filesystem::exists(Record() + ".new"));

    RemoveKeptSector(0x80);
    WriteAll(Record() + ".new", Bytes{'h', 'a', 'l', 'f'});
    Store(Other);
    KeptSector Kept;
    ASSERT_TRUE(FindKeptSector(0x80, Kept));
    EXPECT_TRUE(Kept.Intact);
    EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), Other);
}

// Set aside twice in one second, two records keep two names: nothing set aside is ever lost.
TEST_F(KeptRecord, SetAsideUnderNamesThatNothingUses) {
    std::vector<std::string> Places;
    for (uint8_t Fill : {0x01, 0x02, 0x03}) {
        Store(Bytes(512, Fill));
        Text Location;
        ASSERT_TRUE(SetKeptSectorAside(0x80, Location));
        Places.push_back(Str(Location));
        EXPECT_FALSE(std::filesystem::exists(Record()));
        Bytes Aside = ReadAll(Places.back());
        ASSERT_GE(Aside.size(), 512u);
        EXPECT_EQ(Bytes(Aside.end() - 512, Aside.end()), Bytes(512, Fill));
    }
    std::sort(Places.begin(), Places.end());
    EXPECT_EQ(std::unique(Places.begin(), Places.end()), Places.end());
    for (const std::string& Place : Places)
        EXPECT_EQ(Place.rfind(Record() + "-", 0), 0u) << Place;
    Text Nowhere;
    EXPECT_FALSE(SetKeptSectorAside(0x80, Nowhere)) << "no record, nothing to set aside";
}

// ---- Locks between two processes ------------------------------------------------------------

namespace {

// A child process that holds drive 80h, wired to Wired, until told to let go.
class Holder {
public:
    explicit Holder(const std::string& Wired) {
        if (pipe(ToChild_) != 0 || pipe(FromChild_) != 0) return;
        Pid_ = fork();
        if (Pid_ == 0) {
            // Rewiring closes what the parent had opened (without unlocking it): the child's lock
            // is taken on a descriptor of its own.
            Wire(Wired);
            char Status = HoldDrive(0x80) == DiskOk ? 'H' : 'F';
            Say(FromChild_[1], Status);
            char Order = 0;
            while (read(ToChild_[0], &Order, 1) < 0 && errno == EINTR) {
            }
            ReleaseDrive(0x80);
            Say(FromChild_[1], 'R');
            _exit(0);
        }
    }
    ~Holder() {
        Release();
        if (Pid_ > 0) {
            kill(Pid_, SIGKILL);
            waitpid(Pid_, nullptr, 0);
        }
        for (int Fd : {ToChild_[0], ToChild_[1], FromChild_[0], FromChild_[1]})
            if (Fd >= 0) close(Fd);
    }
    // The child's word ('H' holding, 'F' failed to, 'R' released), or 0 after 10 s.
    char Hear() {
        struct pollfd Wait = {FromChild_[0], POLLIN, 0};
        if (poll(&Wait, 1, 10000) != 1) return 0;
        char Word = 0;
        return read(FromChild_[0], &Word, 1) == 1 ? Word : 0;
    }
    // Tells the child to let go and waits for it to end, so that nothing of it (a block device it
    // opened exclusively) is left open. Its word, 'R' once it had let go.
    char Release() {
        if (Released_ || Pid_ <= 0) return 0;
        Released_ = true;
        Say(ToChild_[1], 'r');
        char Word = Hear();
        kill(Pid_, SIGKILL);  // it has ended by itself unless it is stuck
        waitpid(Pid_, nullptr, 0);
        Pid_ = -1;
        return Word;
    }

private:
    static void Say(int Fd, char Word) {
        while (write(Fd, &Word, 1) < 0 && errno == EINTR) {
        }
    }
    int ToChild_[2] = {-1, -1};
    int FromChild_[2] = {-1, -1};
    pid_t Pid_ = -1;
    bool Released_ = false;
};

uint8_t ReadFirstSector(Bytes& Sector) {
    Sector.assign(512, 0x99);
    DiskRegisters Registers = {ReadFunction, 1, 0, 1, 0, 0x80, Sector.data()};
    BiosDiskService(Registers);
    return Registers.AH;
}

long long MillisecondsSince(Clock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

}  // namespace

// How the two processes reach the medium.
enum class Names { OneImage, LoopHeldFileAsked, FileHeldLoopAsked };

class DriveLocks : public KeptRecord, public ::testing::WithParamInterface<Names> {};

// While another process holds the drive, by whatever name it reaches the medium: a transfer
// waits, fails after five seconds with 80h and reads nothing; a hold does the same; the question
// says held. Once let go, the transfer goes through and takes no hold with it.
TEST_P(DriveLocks, BetweenTwoProcesses) {
    Loop Device;
    if (GetParam() != Names::OneImage) {
        std::string Why = Device.Attach(Image);
        if (!Why.empty()) GTEST_SKIP() << Why;
    }
    const std::string ChildWired = GetParam() == Names::LoopHeldFileAsked ? Device.Device : Image;
    const std::string ParentWired = GetParam() == Names::FileHeldLoopAsked ? Device.Device : Image;
    unsetenv("KELDRON_HD0");
    WireDrives();  // nothing of this process's is open when the child is made
    Holder Child(ChildWired);
    ASSERT_EQ(Child.Hear(), 'H');
    Wire(ParentWired);
    EXPECT_TRUE(DriveHeldElsewhere(0x80));
    Bytes Sector;
    Clock::time_point Start = Clock::now();
    EXPECT_EQ(ReadFirstSector(Sector), DiskTimeOut);
    EXPECT_GE(MillisecondsSince(Start), 4500) << "it waits before it gives up";
    EXPECT_EQ(Sector, Bytes(512, 0x99)) << "nothing read";
    if (GetParam() == Names::OneImage) {
        Start = Clock::now();
        EXPECT_EQ(HoldDrive(0x80), DiskTimeOut);
        EXPECT_GE(MillisecondsSince(Start), 4500);
    }

    EXPECT_EQ(Child.Release(), 'R');
    EXPECT_FALSE(DriveHeldElsewhere(0x80));
    EXPECT_EQ(ReadFirstSector(Sector), DiskOk);
    EXPECT_EQ(Sector, Bytes(512, 0x5A));
    // The single transfer gave its lock back, on a descriptor that stays open here: another
    // process can hold the drive at once.
    Holder Next(ChildWired);
    EXPECT_EQ(Next.Hear(), 'H');
    EXPECT_EQ(Next.Release(), 'R');
    // And while this process holds it, the other cannot.
    ASSERT_EQ(HoldDrive(0x80), DiskOk);
    Holder Shut(ChildWired);
    EXPECT_EQ(Shut.Hear(), 'F') << "the other process got a drive that this one holds";
    ReleaseDrive(0x80);
    WireDrives();
}

std::string NamesLabel(const ::testing::TestParamInfo<Names>& Info) {
    static const char* const Labels[] = {"OneImage", "LoopHeldFileAsked", "FileHeldLoopAsked"};
    return Labels[static_cast<int>(Info.param)];
}

INSTANTIATE_TEST_SUITE_P(Names, DriveLocks,
                         ::testing::Values(Names::OneImage, Names::LoopHeldFileAsked, Names::FileHeldLoopAsked), NamesLabel);
