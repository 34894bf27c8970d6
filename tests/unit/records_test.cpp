// The kept first sector and the drive locks of the real platform: the record's format and its
// checksum, what makes a record damaged and what makes it another medium's, a record that must
// never be replaced, setting records aside, and the locks between two processes.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/fs.h>

#include "needs.h"
#include "support/scratch.h"
#include "commands.h"
#include "linux/disk.h"
#include "linux/recordcheck.h"
#include "linux/recordformat.h"
#include "linux/statedirectory.h"
#include "linux/wiring.h"
#include "pc/disk.h"
#include "pc/records.h"
#include "pc/drives.h"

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
    support::TempDir Directory{"state"};
    std::string Path = Directory.Path();
    StateHome() { setenv("XDG_STATE_HOME", Path.c_str(), 1); }
};
const std::string& StateDirectory() {
    static StateHome Home;
    return Home.Path;
}

// This run's record of Drive removed, as the end of a run removes it.
bool RemoveOwnRecord(uint8_t Drive) {
    const char* Reason = "";
    return RemoveKeptSector(Drive, nullptr, Reason);
}

void Wire(const std::string& Drive0) {
    setenv("KELDRON_HD0", Drive0.c_str(), 1);
    unsetenv("KELDRON_HD1");
    WireDrives();
}

typedef support::LoopDevice Loop;

// "image dev=D ino=I birth=S.N size=Z" for the file at Path, or with generation=G, or changed=S.N,
// where its file system keeps no birth time (then no generation).
std::string FileIdentityOf(const std::string& Path) {
    struct stat Status;
    if (stat(Path.c_str(), &Status) != 0) return "";
    std::string Size = " size=" + std::to_string(Status.st_size);
    std::string Identity = "image dev=" + std::to_string(Status.st_dev) + " ino=" + std::to_string(Status.st_ino) + " ";
    struct statx Birth;
    char Stamp[64];
    if (statx(AT_FDCWD, Path.c_str(), 0, STATX_BTIME, &Birth) == 0 && (Birth.stx_mask & STATX_BTIME)) {
        snprintf(Stamp, sizeof Stamp, "birth=%lld.%09u", static_cast<long long>(Birth.stx_btime.tv_sec), Birth.stx_btime.tv_nsec);
        return Identity + Stamp + Size;
    }
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned int Generation = 0;
    bool HasGeneration = Fd >= 0 && ioctl(Fd, FS_IOC_GETVERSION, &Generation) == 0;
    if (Fd >= 0) close(Fd);
    if (HasGeneration) return Identity + "generation=" + std::to_string(Generation) + Size;
    snprintf(Stamp, sizeof Stamp, "changed=%lld.%09ld", static_cast<long long>(Status.st_ctim.tv_sec), Status.st_ctim.tv_nsec);
    return Identity + Stamp + Size;
}

class KeptRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(StateDirectory().empty());
        ForgetRecordDirectory();
        ASSERT_EQ(std::string(RecordDirectory()), StateDirectory() + "/keldron")
            << "the state directory was taken before this test could set it";
        std::filesystem::remove_all(RecordDirectory());
        Scratch.emplace("kept");
        Directory = Scratch->Path();
        Image = Directory + "/hd0.img";
        WriteAll(Image, Bytes(1 << 16, 0x5A));
        Wire(Image);
    }
    void TearDown() override {
        unsetenv("KELDRON_HD0");
        WireDrives();
        Scratch.reset();
        std::filesystem::remove_all(RecordDirectory());
        ForgetRecordDirectory();
    }
    std::string Record() const { return KeptSectorLocation(0x80); }
    // No state directory at all; the store opens it anew at its next use.
    static void EmptyStore() {
        std::filesystem::remove_all(RecordDirectory());
        ForgetRecordDirectory();
    }
    // The one record made on drive 80h: the record of what is wired now (Same), or one made for
    // another medium, which only FindOtherKeptSector gives.
    void ExpectFoundAs(bool Same, const std::string& Name) {
        KeptSector Kept;
        EXPECT_EQ(FindKeptSector(0x80, Kept), Same) << Name;
        if (Same) {
            EXPECT_TRUE(Kept.Intact && Kept.SameMedium) << Name;
            EXPECT_FALSE(FindOtherKeptSector(0x80, 0, Kept)) << Name;
        } else {
            ASSERT_TRUE(FindOtherKeptSector(0x80, 0, Kept)) << Name;
            EXPECT_TRUE(Kept.Intact) << Name;
            EXPECT_FALSE(Kept.SameMedium) << Name;
            EXPECT_FALSE(FindOtherKeptSector(0x80, 1, Kept)) << Name;
        }
    }
    void Store(const Bytes& Sector) {
        const char* Reason = "";
        ASSERT_TRUE(StoreKeptSector(0x80, Sector.data(), Text(Began), RunRandom(), Reason)) << Reason;
    }
    std::string ImageIdentity() const { return FileIdentityOf(Image); }
    std::optional<support::TempDir> Scratch;  // the test's own directory, gone with it
    std::string Directory;
    std::string Image;
};

}  // namespace

// The checksum is the common CRC-32, so that a technician can check a record's sector with the
// tools at hand; the values come from another implementation. Every byte value goes through it.
TEST(RecordChecksum, IsTheCommonCrc32) {
    std::string EveryByte;
    for (int Byte = 0; Byte < 256; Byte++) EveryByte += static_cast<char>(Byte);
    const struct {
        std::string Bytes;
        uint32_t Crc;
    } Cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {std::string(512, '\0'), 0xB2AA7578u},
        {EveryByte, 0x29058C73u},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(Case.Bytes.data()), Case.Bytes.size()), Case.Crc)
            << Case.Bytes.size() << " bytes";
}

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
        EXPECT_TRUE(Kept.SameMedium) << C.Name;
        EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), C.Sector) << C.Name;
        EXPECT_EQ(std::string(Kept.Location), Record()) << C.Name;
        // The file as it was read, so that what is acted on later can be checked to be that file.
        EXPECT_EQ(Kept.FileDevice, static_cast<uint64_t>(Status.st_dev)) << C.Name;
        EXPECT_EQ(Kept.FileInode, static_cast<uint64_t>(Status.st_ino)) << C.Name;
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
        RemoveOwnRecord(0x80);
        EXPECT_FALSE(std::filesystem::exists(Record())) << C.Name;
        EXPECT_FALSE(FindKeptSector(0x80, Kept)) << C.Name;
    }
    // Named by the medium: "sector-" and eight hex digits; a drive with nothing behind it names none.
    std::string Name = Record().substr(std::string(RecordDirectory()).size() + 1);
    EXPECT_TRUE(std::regex_match(Name, std::regex("sector-[0-9a-f]{8}\\.kept"))) << Name;
    EXPECT_EQ(std::string(KeptSectorLocation(0x81)), std::string(RecordDirectory()) + "/sector-of-drive-81h.kept");
}

// What an edit of the record does to it: anything that touches the sector, the checksum, the
// count or the drive makes it damaged; another identity makes it another medium's; the path
// alone is only what was wired then.
TEST_F(KeptRecord, EditsMakeItDamagedOrAnotherMediums) {
    struct Case {
        const char* Name;
        std::string From, To;  // the first From in the record becomes To; "" From: see Cut
        size_t Cut;            // bytes cut off the end
        bool Intact, SameMedium;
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
        EmptyStore();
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
        EXPECT_EQ(Kept.SameMedium, C.SameMedium) << C.Name;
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
        EmptyStore();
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

// A record made on one drive for a medium that is not wired now is that drive's alone: found once
// among the other records of the drive it was made on, never among those of the other drive.
TEST_F(KeptRecord, ARecordForAnUnwiredMediumBelongsToTheDriveItWasMadeOn) {
    const std::string Later0 = Directory + "/later0.img", Later1 = Directory + "/later1.img";
    WriteAll(Later0, Bytes(1 << 16, 0x33));
    WriteAll(Later1, Bytes(1 << 16, 0x44));
    for (uint8_t Made : {uint8_t(0x80), uint8_t(0x81)}) {
        SCOPED_TRACE(Made == 0x81 ? "made on 81h" : "made on 80h");
        EmptyStore();
        // The image wired as the drive the record is made on alone.
        unsetenv("KELDRON_HD0");
        unsetenv("KELDRON_HD1");
        setenv(Made == 0x81 ? "KELDRON_HD1" : "KELDRON_HD0", Image.c_str(), 1);
        WireDrives();
        const char* Reason = "";
        ASSERT_TRUE(StoreKeptSector(Made, Incrementing().data(), Text(Began), RunRandom(), Reason)) << Reason;
        // Then two other media wired, one as each drive.
        setenv("KELDRON_HD0", Later0.c_str(), 1);
        setenv("KELDRON_HD1", Later1.c_str(), 1);
        WireDrives();
        const uint8_t Other = Made == 0x81 ? 0x80 : 0x81;
        KeptSector Kept;
        EXPECT_FALSE(FindKeptSector(0x80, Kept));
        EXPECT_FALSE(FindKeptSector(0x81, Kept));
        EXPECT_FALSE(FindOtherKeptSector(Other, 0, Kept));
        ASSERT_TRUE(FindOtherKeptSector(Made, 0, Kept));
        EXPECT_TRUE(Kept.Intact);
        EXPECT_FALSE(Kept.SameMedium);
        EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), Incrementing());
        EXPECT_FALSE(FindOtherKeptSector(Made, 1, Kept));
    }
    Wire(Image);
}

// The identity of an image is the file, not its name: moved and wired by its new name it is the
// same drive; a copy in its place, or the same file grown, is not.
TEST_F(KeptRecord, ImageIdentityFollowsTheFile) {
    struct Case {
        const char* Name;
        void (*Change)(const std::string& Image, std::string& Wired);
        bool SameMedium;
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
        EmptyStore();
        Store(Incrementing());
        std::string Wired = Image;
        C.Change(Image, Wired);
        Wire(Wired);
        ExpectFoundAs(C.SameMedium, C.Name);
        if (Wired != Image) std::filesystem::rename(Wired, Image);
    }
}

// A loop device is its backing file and offset: attached again at another number it is the same
// drive; at another offset, or over another file, it is not.
TEST_F(KeptRecord, LoopIdentityFollowsTheBackingFileAndOffset) {
    // Each attached with the same size, so that only what the case names differs.
    const std::vector<std::string> Size = {"--sizelimit", "32768"};
    Loop First;
    std::string Why = First.Attach(Image, false, Size);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    Wire(First.Device());
    Store(Incrementing());
    Bytes Content = ReadAll(Record());
    std::string Header(Content.begin(), Content.end() - 512);
    // At offset 0 the loop device is the image: its identity is the image's, over the loop's size.
    std::string AsImage = ImageIdentity();
    AsImage.replace(AsImage.rfind(" size="), std::string::npos, " size=32768");
    EXPECT_NE(Header.find("identity: " + AsImage + "\n"), std::string::npos) << Header;
    const std::string Before = First.Device();

    // Another file takes the number where it can, so that the image comes back at another one.
    const std::string Filler = Directory + "/filler.img";
    WriteAll(Filler, Bytes(1 << 16, 0x11));
    Wire(Image);  // the loop device closed, so that it can go
    First.Detach();
    Loop Taken, Again, Shifted, Foreign;
    ASSERT_EQ(Taken.Attach(Filler, false, Size), "");
    ASSERT_EQ(Again.Attach(Image, false, Size), "");
    ASSERT_EQ(Shifted.Attach(Image, false, {"--sizelimit", "32768", "--offset", "512"}), "");
    ASSERT_EQ(Foreign.Attach(Filler, false, Size), "");
    struct Case {
        const char* Name;
        std::string Device;
        bool SameMedium;
    };
    const Case Cases[] = {
        {"attached again", Again.Device(), true},
        {"at another offset", Shifted.Device(), false},
        {"over another file", Foreign.Device(), false},
    };
    for (const Case& C : Cases) {
        Wire(C.Device);
        ExpectFoundAs(C.SameMedium, std::string(C.Name) + " (" + C.Device + ", made on " + Before + ")");
    }
    Wire(Image);
}

// A loop device at offset 0 is the image it shows: a record made through either name is the
// medium's, found and matched through the other.
TEST_F(KeptRecord, LoopAtOffsetZeroIsItsImageBothWays) {
    Loop Device;
    std::string Why = Device.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    struct Case {
        const char* Name;
        std::string MadeOn, FoundOn;
    };
    const Case Cases[] = {
        {"made on the image, found on the loop device", Image, Device.Device()},
        {"made on the loop device, found on the image", Device.Device(), Image},
    };
    for (const Case& C : Cases) {
        EmptyStore();
        Wire(C.MadeOn);
        const char* Path = "";
        const char* Identity = "";
        ASSERT_TRUE(DriveIdentity(0x80, Path, Identity)) << C.Name;
        const std::string Made = Identity;
        EXPECT_EQ(Made, ImageIdentity()) << C.Name;
        Store(Incrementing());
        Wire(C.FoundOn);
        ASSERT_TRUE(DriveIdentity(0x80, Path, Identity)) << C.Name;
        EXPECT_EQ(std::string(Identity), Made) << C.Name;
        ExpectFoundAs(true, C.Name);
    }
    Wire(Image);
}

namespace {

// The identity that a process of its own gives drive 80h wired to Wired: what a later run of the
// program would see.
std::string IdentityInAnotherProcess(const std::string& Wired) {
    return support::OutputOfAChild([&Wired] {
        Wire(Wired);
        const char* Path = "";
        const char* Identity = "";
        return DriveIdentity(0x80, Path, Identity) ? std::string(Identity) : std::string();
    });
}

std::string IdentityOfDrive() {
    const char* Path = "";
    const char* Identity = "";
    return DriveIdentity(0x80, Path, Identity) ? Identity : "";
}

}  // namespace

// A loop device whose backing file was deleted is still that file, never the one that has its path
// now: a second loop device over the new file is another medium, both ways. The deleted file has no
// birth time to be told by, so its identity holds for one run alone: what a later run sees is
// another medium too.
TEST_F(KeptRecord, DeletedBackingFileIsNotTheFileAtItsPathNow) {
    Loop Old;
    std::string Why = Old.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    Wire(Image);
    const std::string OldImage = ImageIdentity();
    std::filesystem::remove(Image);
    WriteAll(Image, Bytes(1 << 16, 0x5A));
    Loop New;
    ASSERT_EQ(New.Attach(Image), "");

    Wire(Old.Device());
    const std::string OldLoop = IdentityOfDrive();
    // Its device and inode are the deleted file's, from the driver, not from the path.
    const std::string DevIno = OldImage.substr(0, OldImage.find(" birth="));
    EXPECT_EQ(OldLoop.rfind(DevIno + " birth=unknown run=", 0), 0u) << OldLoop << " / " << OldImage;
    Wire(Image);  // the loop device is free for the other process to open exclusively
    const std::string Later = IdentityInAnotherProcess(Old.Device());
    EXPECT_EQ(Later.rfind(DevIno + " birth=unknown run=", 0), 0u) << Later;
    EXPECT_NE(Later, OldLoop) << "a later run must not match a record made now";
    Wire(New.Device());
    EXPECT_EQ(IdentityOfDrive(), ImageIdentity());

    struct Case {
        const char* Name;
        std::string MadeOn, FoundOn;
    };
    const Case Cases[] = {
        {"made over the new file, looked for over the deleted one", New.Device(), Old.Device()},
        {"made over the deleted file, looked for over the new one", Old.Device(), New.Device()},
        {"made over the new file, looked for on the new file itself", New.Device(), Image},
    };
    for (const Case& C : Cases) {
        EmptyStore();
        Wire(C.MadeOn);
        Store(Incrementing());
        Wire(C.FoundOn);
        ExpectFoundAs(C.FoundOn == Image, C.Name);
    }
    Wire(Image);
}

// An image removed and made again at the same path and size gets the same inode number on ext4:
// it is another medium all the same, told apart by its birth time, or by its inode generation
// where the inodes are too small to hold a birth time.
TEST_F(KeptRecord, ImageMadeAgainInTheSameInodeIsAnotherMedium) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (RunCommand("command -v mkfs.ext4").empty()) GTEST_SKIP() << "mkfs.ext4 is not installed";
    struct Case {
        const char* InodeSize;
        const char* Told;  // what the identity tells the file by
    };
    const Case Cases[] = {{"256", " birth="}, {"128", " generation="}};
    for (const Case& C : Cases) {
        const std::string FileSystem = Directory + "/fs.img";
        const std::string Point = Directory + "/mnt";
        WriteAll(FileSystem, Bytes(8 << 20, 0));
        ASSERT_EQ(system(("mkfs.ext4 -q -F -I " + std::string(C.InodeSize) + " " + FileSystem + " >/dev/null 2>&1").c_str()), 0);
        std::filesystem::create_directories(Point);
        Loop Device;
        ASSERT_EQ(Device.Attach(FileSystem), "");
        ASSERT_EQ(system(("mount " + Device.Device() + " " + Point).c_str()), 0) << C.InodeSize;
        const std::string Inside = Point + "/disk.img";
        WriteAll(Inside, Bytes(1 << 16, 0x5A));
        struct stat First, Second;
        ASSERT_EQ(stat(Inside.c_str(), &First), 0);
        EmptyStore();
        Wire(Inside);
        const std::string Before = IdentityOfDrive();
        EXPECT_NE(Before.find(C.Told), std::string::npos) << Before;
        EXPECT_EQ(Before, FileIdentityOf(Inside));
        Store(Incrementing());
        Wire(Image);
        std::filesystem::remove(Inside);
        WriteAll(Inside, Bytes(1 << 16, 0x5A));
        ASSERT_EQ(stat(Inside.c_str(), &Second), 0);
        EXPECT_EQ(Second.st_ino, First.st_ino) << "ext4 gave the new file another inode: the case is not made";
        Wire(Inside);
        EXPECT_NE(IdentityOfDrive(), Before) << C.InodeSize;
        ExpectFoundAs(false, std::string("inodes of ") + C.InodeSize + " bytes");
        Wire(Image);
        EXPECT_EQ(system(("umount " + Point).c_str()), 0);
    }
}

using support::Crc32Of;

// A record of the earlier form, whose identity held no birth time, names no medium now: it is one
// made for another medium, never this image's, and stays where it is.
TEST_F(KeptRecord, RecordOfTheEarlierIdentityIsAnotherMediums) {
    Store(Incrementing());
    struct stat Status;
    ASSERT_EQ(stat(Image.c_str(), &Status), 0);
    const std::string Earlier = "image dev=" + std::to_string(Status.st_dev) + " ino=" + std::to_string(Status.st_ino) +
                                " size=" + std::to_string(Status.st_size);
    Bytes Content = ReadAll(Record());
    std::string Whole(Content.begin(), Content.end());
    size_t At = Whole.find(ImageIdentity());
    ASSERT_NE(At, std::string::npos);
    Whole.replace(At, ImageIdentity().size(), Earlier);
    char Name[32];
    snprintf(Name, sizeof Name, "sector-%08x.kept", Crc32Of(Earlier));
    const std::string EarlierRecord = std::string(RecordDirectory()) + "/" + Name;
    WriteAll(EarlierRecord, Bytes(Whole.begin(), Whole.end()));
    std::filesystem::remove(Record());
    ExpectFoundAs(false, "a record of the earlier form");
    EXPECT_TRUE(std::filesystem::exists(EarlierRecord));
}

// A record's name holds the checksum of its medium's identity in eight hex digits, leading zeros
// and all: an identity whose checksum begins with a zero digit is stored, and found, under the
// name that the format gives it. The image's size is changed until its identity has such a
// checksum (one in sixteen does).
TEST_F(KeptRecord, RecordNameKeepsTheLeadingZerosOfItsChecksum) {
    std::string Identity;
    for (int Sectors = 128; Sectors < 1128 && Identity.empty(); ++Sectors) {
        std::filesystem::resize_file(Image, static_cast<uintmax_t>(Sectors) * 512);
        std::string Candidate = FileIdentityOf(Image);
        if (Crc32Of(Candidate) < 0x10000000u) Identity = Candidate;
    }
    ASSERT_FALSE(Identity.empty()) << "no size gave a checksum that begins with 0";
    Wire(Image);
    ASSERT_EQ(IdentityOfDrive(), Identity);
    char Name[32];
    snprintf(Name, sizeof Name, "sector-%08x.kept", Crc32Of(Identity));
    ASSERT_EQ(Name[7], '0');
    EmptyStore();
    Store(Incrementing());
    EXPECT_EQ(Record(), std::string(RecordDirectory()) + "/" + Name);
    EXPECT_TRUE(std::filesystem::exists(std::string(RecordDirectory()) + "/" + Name));
    KeptSector Kept;
    EXPECT_TRUE(FindKeptSector(0x80, Kept) && Kept.SameMedium);
    EXPECT_TRUE(RemoveOwnRecord(0x80));
}

// A record already in place is the only copy of a sector that was never written back: a new one
// never takes its place. A new record left half-made by a crash is no obstacle.
TEST_F(KeptRecord, RecordInPlaceIsNeverReplaced) {
    Store(Incrementing());
    const Bytes First = ReadAll(Record());
    const char* Reason = "";
    Bytes Other(512, 0xEE);
    EXPECT_FALSE(StoreKeptSector(0x80, Other.data(), Text(Began), RunRandom(), Reason));
    EXPECT_EQ(std::string(Reason), "a kept copy that was never written back is in the way: " + Record());
    EXPECT_EQ(ReadAll(Record()), First);
    EXPECT_FALSE(std::filesystem::exists(Record() + ".new"));

    RemoveOwnRecord(0x80);
    Store(Other);
    const Bytes Made = ReadAll(Record());
    // What a crash left, shorter or longer than a record: the record made over it is the same
    // bytes as one made where nothing was (a longer left-over is cut, not left as a tail).
    for (const Bytes& LeftOver : {Bytes{'h', 'a', 'l', 'f'}, Bytes(64 * 1024, 'x')}) {
        SCOPED_TRACE(LeftOver.size());
        RemoveOwnRecord(0x80);
        WriteAll(Record() + ".new", LeftOver);
        Store(Other);
        KeptSector Kept;
        ASSERT_TRUE(FindKeptSector(0x80, Kept));
        EXPECT_TRUE(Kept.Intact);
        EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), Other);
        EXPECT_EQ(ReadAll(Record()), Made);
    }
}

// Loop mode writes the record of the next pass over the one it made, in the same file; only that
// file, while it still has the record's name, is ever written over.
TEST_F(KeptRecord, RewrittenInPlaceOnlyOverTheRecordThisProgramMade) {
    const char* Reason = "";
    const Bytes Other(512, 0xEE);
    RandomPattern NextPass = RunRandom();
    NextPass.Start ^= 0x01010101u;
    NextPass.Bytes[0] ^= 0x01;
    const Text NextBegan("07/03/2024 09:05:41");

    EXPECT_FALSE(RewriteKeptSector(0x80, Other.data(), NextBegan, NextPass, Reason)) << "nothing stored yet";
    EXPECT_FALSE(std::filesystem::exists(Record()));

    Store(Incrementing());
    struct stat Before, After;
    ASSERT_EQ(stat(Record().c_str(), &Before), 0);
    ASSERT_TRUE(RewriteKeptSector(0x80, Other.data(), NextBegan, NextPass, Reason)) << Reason;
    ASSERT_EQ(stat(Record().c_str(), &After), 0);
    EXPECT_EQ(After.st_ino, Before.st_ino) << "the same file";
    EXPECT_EQ(After.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(Record() + ".new"));
    KeptSector Kept;
    ASSERT_TRUE(FindKeptSector(0x80, Kept));
    EXPECT_TRUE(Kept.Intact && Kept.SameMedium && Kept.HasPatterns);
    EXPECT_EQ(Bytes(Kept.Bytes, Kept.Bytes + 512), Other);
    EXPECT_EQ(Str(Kept.Began), Str(NextBegan));
    EXPECT_EQ(Kept.Random.Start, NextPass.Start);
    EXPECT_EQ(Bytes(Kept.Random.Bytes, Kept.Random.Bytes + 512), Bytes(NextPass.Bytes, NextPass.Bytes + 512));
    const Bytes Whole = ReadAll(Record());
    ASSERT_GT(Whole.size(), 512u);
    EXPECT_EQ(Bytes(Whole.end() - 512, Whole.end()), Other) << "the sector stays at the very end";

    // Replaced at its name by another file (a record another program made, which the file system
    // may give the same inode number), changed in place, or gone: nothing is written, and what
    // stands there stays as it is.
    Bytes Planted = Whole;
    Planted.back() ^= 0x01;
    WriteAll(Record(), Planted);
    EXPECT_FALSE(RewriteKeptSector(0x80, Incrementing().data(), NextBegan, NextPass, Reason));
    EXPECT_EQ(ReadAll(Record()), Planted) << "changed in place";
    std::filesystem::remove(Record());
    WriteAll(Record(), Planted);
    chmod(Record().c_str(), 0600);
    EXPECT_FALSE(RewriteKeptSector(0x80, Incrementing().data(), NextBegan, NextPass, Reason));
    EXPECT_EQ(std::string(Reason), "cannot write over " + Record() + ": it is no longer the record that this run made");
    EXPECT_EQ(ReadAll(Record()), Planted);
    std::filesystem::remove(Record());
    EXPECT_FALSE(RewriteKeptSector(0x80, Incrementing().data(), NextBegan, NextPass, Reason));
    EXPECT_FALSE(std::filesystem::exists(Record()));
    std::filesystem::create_symlink(Image, Record());
    EXPECT_FALSE(RewriteKeptSector(0x80, Incrementing().data(), NextBegan, NextPass, Reason));
    EXPECT_EQ(ReadAll(Image), Bytes(1 << 16, 0x5A)) << "never through a link";
    std::filesystem::remove(Record());
}

// The end of a run removes its record only while the file at the record's name is the one the
// run wrote, holding what it wrote last: a file put there in between (another disk's record moved
// back, one edited in place, one that a refused rewrite left as it was) stays, and the line that
// says so names it; nothing is left under the run's own removal name.
TEST_F(KeptRecord, RemovedOnlyWhenItIsTheFileThisRunWrote) {
    const RandomPattern& Random = RunRandom();
    struct Case {
        const char* Name;
        void (*Change)(const std::string& Record);
        bool Removed;
    };
    const Case Cases[] = {
        {"as stored", [](const std::string&) {}, true},
        {"rewritten for the next pass of a loop",
         [](const std::string&) {
             const char* Reason = "";
             EXPECT_TRUE(RewriteKeptSector(0x80, Bytes(512, 0x31).data(), Text("01/02/2027 03:04:05"), RunRandom(), Reason))
                 << Reason;
         },
         true},
        {"another record moved into its place",
         [](const std::string& Record) {
             Bytes Other = ReadAll(Record);
             Other.back() ^= 0x01;
             WriteAll(Record + "-aside", Other);
             std::filesystem::rename(Record + "-aside", Record);
         },
         false},
        {"edited in place, its size kept",
         [](const std::string& Record) {
             int Fd = open(Record.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(Fd, 0);
             ASSERT_EQ(pwrite(Fd, "X", 1, 0), 1);
             close(Fd);
         },
         false},
        {"replaced, then its rewrite refused",
         [](const std::string& Record) {
             Bytes Other = ReadAll(Record);
             Other[Other.size() - 1] ^= 0x02;
             std::filesystem::remove(Record);
             WriteAll(Record, Other);
             chmod(Record.c_str(), 0600);
             const char* Reason = "";
             EXPECT_FALSE(RewriteKeptSector(0x80, Bytes(512, 0x31).data(), Text(Began), RunRandom(), Reason));
         },
         false},
    };
    for (const Case& C : Cases) {
        EmptyStore();
        const char* Reason = "";
        ASSERT_TRUE(StoreKeptSector(0x80, Incrementing().data(), Text(Began), Random, Reason)) << Reason;
        C.Change(Record());
        const Bytes Before = ReadAll(Record());
        EXPECT_EQ(RemoveKeptSector(0x80, nullptr, Reason), C.Removed) << C.Name << ": " << Reason;
        EXPECT_EQ(std::filesystem::exists(Record()), !C.Removed) << C.Name;
        if (!C.Removed) {
            EXPECT_EQ(ReadAll(Record()), Before) << C.Name << ": left as it was";
            EXPECT_EQ(std::string(Reason), Record() + " is not the record that this run made: it is left as it is") << C.Name;
            std::filesystem::remove(Record());
        }
        std::vector<std::string> Left;
        for (const auto& Entry : std::filesystem::directory_iterator(RecordDirectory())) Left.push_back(Entry.path().string());
        EXPECT_TRUE(Left.empty()) << C.Name << ": " << (Left.empty() ? "" : Left[0]);
    }

    // A record removed as it was shown (an earlier run's, offered back): only while it is that
    // file, holding that.
    EmptyStore();
    Store(Incrementing());
    KeptSector Shown;
    ASSERT_TRUE(FindKeptSector(0x80, Shown));
    int Fd = open(Record().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(pwrite(Fd, "X", 1, 0), 1);
    close(Fd);
    const char* Reason = "";
    EXPECT_FALSE(RemoveKeptSector(0x80, &Shown, Reason)) << "edited after it was shown";
    EXPECT_TRUE(std::filesystem::exists(Record()));
    ASSERT_TRUE(FindKeptSector(0x80, Shown));
    EXPECT_TRUE(RemoveKeptSector(0x80, &Shown, Reason)) << Reason;
    EXPECT_FALSE(std::filesystem::exists(Record()));
}

// One image wired as both drives has one record: stored through one drive, it is this run's
// through the other as well, written over and removed through it.
TEST_F(KeptRecord, BothDrivesOfOneMediumShareTheRunsRecord) {
    setenv("KELDRON_HD1", Image.c_str(), 1);
    WireDrives();
    Store(Incrementing());
    const char* Reason = "";
    EXPECT_TRUE(RewriteKeptSector(0x81, Bytes(512, 0x31).data(), Text(Began), RunRandom(), Reason)) << Reason;
    EXPECT_TRUE(RemoveKeptSector(0x81, nullptr, Reason)) << Reason;
    EXPECT_FALSE(std::filesystem::exists(Record()));
    unsetenv("KELDRON_HD1");
    Wire(Image);
}

namespace {

// Child processes that each store a record of an image of their own (made on drive 80h) and hold
// it as a live run does, until they are killed.
class LiveRuns {
public:
    LiveRuns(const std::string& Directory, int Count) {
        for (int Index = 0; Index < Count; Index++) {
            std::string Image = Directory + "/live-" + std::to_string(Index) + ".img";
            WriteAll(Image, Bytes(1 << 12, static_cast<uint8_t>(Index)));
            int Ready[2];
            if (pipe(Ready) != 0) return;
            pid_t Pid = fork();
            if (Pid == 0) {
                close(Ready[0]);
                Wire(Image);
                const char* Reason = "";
                char Word = StoreKeptSector(0x80, Bytes(512, 0x11).data(), Text(Began), RunRandom(), Reason) ? 'S' : 'F';
                while (write(Ready[1], &Word, 1) < 0 && errno == EINTR) {
                }
                for (;;) pause();
            }
            close(Ready[1]);
            struct pollfd Wait = {Ready[0], POLLIN, 0};
            char Word = 0;
            if (poll(&Wait, 1, 10000) == 1 && read(Ready[0], &Word, 1) == 1 && Word == 'S') Stored++;
            close(Ready[0]);
            Pids.push_back(Pid);
        }
    }
    ~LiveRuns() { End(); }
    // Kills them all (SIGKILL: their records stay, left by runs that ended).
    void End() {
        for (pid_t Pid : Pids) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        Pids.clear();
    }
    std::vector<pid_t> Pids;
    int Stored = 0;
};

int CountOtherRecords(uint8_t Drive) {
    KeptSector Kept;
    int Count = 0;
    while (FindOtherKeptSector(Drive, Count, Kept)) Count++;
    return Count;
}

}  // namespace

// Twenty runs share one state directory, each on a medium of its own: a record that a running
// keldron holds is that run's, never named as one left for another medium; the run that wants to
// store one for the same medium is told that a running keldron (by its pid) has it. Once the runs
// have ended, their records are what they left behind, and each is named.
TEST_F(KeptRecord, RecordsOfRunningProgramsAreNoLeftovers) {
    const int Runs = 20;
    LiveRuns Live(Directory, Runs);
    ASSERT_EQ(Live.Stored, Runs);
    EXPECT_EQ(CountOtherRecords(0x80), 0) << "a live run's record named as made for another medium";
    Wire(Directory + "/live-0.img");
    KeptSector Kept;
    ASSERT_TRUE(FindKeptSector(0x80, Kept));
    EXPECT_EQ(Kept.HeldBy, Live.Pids[0]);
    const char* Reason = "";
    EXPECT_FALSE(StoreKeptSector(0x80, Bytes(512, 0x22).data(), Text(Began), RunRandom(), Reason));
    EXPECT_EQ(std::string(Reason), "the kept copy " + Record() + " is in use by a running keldron (pid " +
                                       std::to_string(Live.Pids[0]) + ")");
    Live.End();
    ASSERT_TRUE(FindKeptSector(0x80, Kept));
    EXPECT_EQ(Kept.HeldBy, 0);
    Wire(Image);
    EXPECT_EQ(CountOtherRecords(0x80), Runs);
    EXPECT_EQ(CountOtherRecords(0x81), 0);
    // This program's own record is never held against it.
    Store(Incrementing());
    ASSERT_TRUE(FindKeptSector(0x80, Kept));
    EXPECT_EQ(Kept.HeldBy, 0);
    EXPECT_TRUE(RemoveOwnRecord(0x80));
}

// Set aside twice in one second, two records keep two names: nothing set aside is ever lost.
TEST_F(KeptRecord, SetAsideUnderNamesThatNothingUses) {
    std::vector<std::string> Places;
    for (uint8_t Fill : {0x01, 0x02, 0x03}) {
        Store(Bytes(512, Fill));
        const char* Location = "";
        ASSERT_TRUE(SetKeptSectorAside(0x80, Location));
        Places.push_back(Location);
        EXPECT_FALSE(std::filesystem::exists(Record()));
        Bytes Aside = ReadAll(Places.back());
        ASSERT_GE(Aside.size(), 512u);
        EXPECT_EQ(Bytes(Aside.end() - 512, Aside.end()), Bytes(512, Fill));
    }
    std::sort(Places.begin(), Places.end());
    EXPECT_EQ(std::unique(Places.begin(), Places.end()), Places.end());
    for (const std::string& Place : Places)
        EXPECT_EQ(Place.rfind(Record() + "-", 0), 0u) << Place;
    const char* Nowhere = "";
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
        if (!Why.empty()) SKIP_WITHOUT(Why);
    }
    const std::string ChildWired = GetParam() == Names::LoopHeldFileAsked ? Device.Device() : Image;
    const std::string ParentWired = GetParam() == Names::FileHeldLoopAsked ? Device.Device() : Image;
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

// A loop device whose path no longer leads back to its file: its name ends in a blank (which a
// read of sysfs that drops blanks loses), or the name it was attached by is removed while a hard
// link remains. Another process that holds the image by its name keeps this one's transfers off,
// and the other way round: the two meet on the loop device, whose lock the image's drive takes
// too. Each way, a transfer waits, fails with 80h and reads nothing. A name ending in a blank still
// leads back, read as sysfs gives it: that loop device is the image's very medium.
TEST_F(KeptRecord, LoopWhosePathNoLongerLeadsBackStillSharesTheImagesLocks) {
    struct Case {
        const char* Name;
        const char* Attached;  // the name losetup is given
        const char* Wired;     // the name the image is wired by
        bool RemoveAttached;   // the attached name removed once the loop device stands
    };
    const Case Cases[] = {
        {"a name ending in a blank", "blank.img ", "blank.img ", false},
        {"the attached name removed, a hard link left", "first.img", "link.img", true},
    };
    for (const Case& C : Cases) {
        const std::string Attached = Directory + "/" + C.Attached;
        const std::string Wired = Directory + "/" + C.Wired;
        WriteAll(Attached, Bytes(1 << 16, 0x5A));
        if (Wired != Attached) {
            ASSERT_EQ(link(Attached.c_str(), Wired.c_str()), 0);
        }
        Loop Device;
        std::string Why = Device.Attach(Attached);
        if (!Why.empty()) SKIP_WITHOUT(Why);
        if (C.RemoveAttached) {
            ASSERT_EQ(unlink(Attached.c_str()), 0);
        } else {
            // Its path, blank and all, still leads to it: the loop device is the image's medium.
            Wire(Device.Device());
            EXPECT_EQ(IdentityOfDrive(), FileIdentityOf(Wired)) << C.Name;
        }
        for (bool LoopHeld : {true, false}) {
            const std::string Label = std::string(C.Name) + (LoopHeld ? ", the loop device held" : ", the image held");
            unsetenv("KELDRON_HD0");
            WireDrives();
            Holder Child(LoopHeld ? Device.Device() : Wired);
            ASSERT_EQ(Child.Hear(), 'H') << Label;
            Wire(LoopHeld ? Wired : Device.Device());
            EXPECT_TRUE(DriveHeldElsewhere(0x80)) << Label;
            Bytes Sector;
            EXPECT_EQ(ReadFirstSector(Sector), DiskTimeOut) << Label;
            EXPECT_EQ(Sector, Bytes(512, 0x99)) << Label << ": nothing read";
            EXPECT_EQ(Child.Release(), 'R') << Label;
            EXPECT_EQ(ReadFirstSector(Sector), DiskOk) << Label;
            EXPECT_EQ(Sector, Bytes(512, 0x5A)) << Label;
        }
        unsetenv("KELDRON_HD0");
        WireDrives();
        Device.Detach();
        std::filesystem::remove(Wired);
        std::filesystem::remove(Attached);
    }
    Wire(Image);
}

// The two drives of this program on one medium share its locks: each holds and transfers at once
// while the other holds (no wait against itself, never "held elsewhere"), another program stays
// out for as long as either holds, and gets in once both have let go.
TEST_F(KeptRecord, TheProgramsOwnTwoDrivesShareTheirLocks) {
    Loop Device;
    std::string Why = Device.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    struct Case {
        const char* Name;
        std::string Hd0, Hd1, Other;  // Other: what another program wires
    };
    const Case Cases[] = {
        {"one image twice", Image, Image, Image},
        {"an image and a loop device over it", Image, Device.Device(), Image},
        {"a loop device and its image", Device.Device(), Image, Image},
    };
    for (const Case& C : Cases) {
        unsetenv("KELDRON_HD0");
        unsetenv("KELDRON_HD1");
        WireDrives();
        setenv("KELDRON_HD0", C.Hd0.c_str(), 1);
        setenv("KELDRON_HD1", C.Hd1.c_str(), 1);
        WireDrives();
        ASSERT_EQ(HoldDrive(0x80), DiskOk) << C.Name;
        Clock::time_point Start = Clock::now();
        EXPECT_FALSE(DriveHeldElsewhere(0x81)) << C.Name;
        EXPECT_EQ(HoldDrive(0x81), DiskOk) << C.Name;
        Bytes Sector(512, 0x99);
        DiskRegisters Registers = {ReadFunction, 1, 0, 1, 0, 0x81, Sector.data()};
        ReleaseDrive(0x81);
        BiosDiskService(Registers);
        EXPECT_EQ(Registers.AH, DiskOk) << C.Name;
        EXPECT_LT(MillisecondsSince(Start), 1000) << C.Name << ": it waited against itself";
        // Drive 81h has let go: 80h still holds, so another program stays out.
        {
            Holder Outside(C.Other);
            EXPECT_EQ(Outside.Hear(), 'F') << C.Name << ": the other program got in while drive 80h holds";
        }
        ReleaseDrive(0x80);
        Holder After(C.Other);
        EXPECT_EQ(After.Hear(), 'H') << C.Name << ": the locks were not given back";
        EXPECT_EQ(After.Release(), 'R');
    }
    unsetenv("KELDRON_HD1");
    Wire(Image);
}

// ---- The state directory, and what stands at a record's name ------------------------------

namespace {

std::vector<std::string> GatheredNotes;
void GatherNote(const char* Line) { GatheredNotes.push_back(Line); }

// The notes of a start: the store taken anew, as a program that starts takes it.
std::vector<std::string> NotesAtStart() {
    GatheredNotes.clear();
    ForgetRecordDirectory();
    CheckRecordStore(GatherNote);
    return GatheredNotes;
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string All;
    for (const std::string& Line : Lines) All += Line + "\n";
    return All;
}

std::string Kind(const std::string& Path) {
    struct stat Status;
    if (lstat(Path.c_str(), &Status) != 0) return "nothing";
    if (S_ISREG(Status.st_mode)) return "file";
    if (S_ISDIR(Status.st_mode)) return "directory";
    if (S_ISLNK(Status.st_mode)) return "symlink";
    if (S_ISFIFO(Status.st_mode)) return "fifo";
    if (S_ISSOCK(Status.st_mode)) return "socket";
    return "other";
}

// XDG_STATE_HOME set to Path for as long as the object lives, the store forgetting its directory
// on the way in and out.
struct StateHomeAt {
    explicit StateHomeAt(const std::string& Path) {
        setenv("XDG_STATE_HOME", Path.c_str(), 1);
        ForgetRecordDirectory();
    }
    ~StateHomeAt() {
        setenv("XDG_STATE_HOME", StateDirectory().c_str(), 1);
        ForgetRecordDirectory();
    }
};

// A child process runs Check (true: as it should be) under a deadline of five seconds: a call that
// hangs fails the test instead of hanging it.
bool InAChildWithADeadline(bool (*Check)()) {
    pid_t Child = fork();
    if (Child == 0) {
        alarm(5);
        _exit(Check() ? 0 : 1);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

const uid_t Nobody = 65534;

}  // namespace

// Someone who can write the state directory, or put another there, chooses what a later start
// writes to a drive: a directory that is not the user's alone is neither read nor written, and the
// start says whose it is, its mode, and the fix.
TEST_F(KeptRecord, DirectoryThatIsNotTheUsersAloneIsNeverUsed) {
    const std::string Path = RecordDirectory();
    const std::string Me = std::to_string(geteuid());
    struct Case {
        const char* Name;
        bool NeedsRoot;
        void (*Change)(const std::string& Path, const std::string& Target);
        std::vector<std::string> Says;  // in the reason of the store and in the start note
    };
    const Case Cases[] = {
        {"owned by another user", true, [](const std::string& P, const std::string&) { ASSERT_EQ(chown(P.c_str(), Nobody, -1), 0); },
         {"the state directory " + Path + " belongs to uid 65534 (nobody), mode 0700, not to you (uid " + Me,
          "chown " + Me + " " + Path + "; chmod 700 " + Path}},
        {"group-writable", false, [](const std::string& P, const std::string&) { ASSERT_EQ(chmod(P.c_str(), 0770), 0); },
         {"the state directory " + Path + " has mode 0770", "others can write in it; fix it with chmod 700 " + Path}},
        {"writable by all", false, [](const std::string& P, const std::string&) { ASSERT_EQ(chmod(P.c_str(), 0777), 0); },
         {"has mode 0777", "chmod 700 " + Path}},
        {"writable by all, sticky like /tmp", false, [](const std::string& P, const std::string&) { ASSERT_EQ(chmod(P.c_str(), 01777), 0); },
         {"has mode 1777", "chmod 700 " + Path}},
        {"a symbolic link to a directory of the user's", false,
         [](const std::string& P, const std::string& Target) {
             std::filesystem::rename(P, Target);
             std::filesystem::create_directory_symlink(Target, P);
         },
         {"the state directory " + Path + " is a symbolic link, not a directory", "mkdir -m 700 " + Path}},
    };
    const std::string Target = Directory + "/elsewhere";
    for (const Case& C : Cases) {
        if (C.NeedsRoot && geteuid() != 0) {
            std::cout << "skipping " << C.Name << ": chown needs root" << std::endl;
            continue;
        }
        EmptyStore();
        std::filesystem::remove_all(Target);
        Store(Incrementing());
        const std::string Made = Record();
        const Bytes Kept = ReadAll(Made);
        C.Change(Path, Target);

        std::vector<std::string> Notes = NotesAtStart();
        ASSERT_EQ(Notes.size(), 1u) << C.Name << "\n" << Joined(Notes);
        EXPECT_EQ(Notes[0].rfind("keldron: no kept copy of a first sector can be read or made, so no test can run: ", 0), 0u)
            << C.Name << "\n" << Notes[0];
        KeptSector Found;
        EXPECT_FALSE(FindKeptSector(0x80, Found)) << C.Name << ": read from " << Path;
        EXPECT_FALSE(FindOtherKeptSector(0x80, 0, Found)) << C.Name;
        const char* Reason = "";
        EXPECT_FALSE(StoreKeptSector(0x80, Bytes(512, 0xEE).data(), Text(Began), RunRandom(), Reason)) << C.Name;
        for (const std::string& Said : C.Says) {
            EXPECT_NE(Notes[0].find(Said), std::string::npos) << C.Name << ": " << Said << "\n" << Notes[0];
            EXPECT_NE(std::string(Reason).find(Said), std::string::npos) << C.Name << ": " << Said << "\n" << Reason;
        }
        RemoveOwnRecord(0x80);
        const char* Aside = "";
        EXPECT_FALSE(SetKeptSectorAside(0x80, Aside)) << C.Name;
        // Nothing in it changed: the record as it was, and nothing new beside it.
        EXPECT_EQ(ReadAll(Made), Kept) << C.Name;
        size_t Entries = 0;
        for (const auto& Entry : std::filesystem::directory_iterator(Path)) {
            (void)Entry;
            ++Entries;
        }
        EXPECT_EQ(Entries, 1u) << C.Name;

        chown(Path.c_str(), geteuid(), -1);
        chmod(Path.c_str(), 0700);
        if (Kind(Path) == "symlink") std::filesystem::remove(Path);
    }
    std::filesystem::remove_all(Target);
}

// Opened to others while the program runs, the directory is given up at its next use: a record
// planted in it then is never read.
TEST_F(KeptRecord, DirectoryOpenedToOthersWhileInUseIsGivenUp) {
    Store(Incrementing());
    KeptSector Kept;
    ASSERT_TRUE(FindKeptSector(0x80, Kept));
    ASSERT_EQ(chmod(RecordDirectory(), 0777), 0);
    EXPECT_FALSE(FindKeptSector(0x80, Kept));
    RemoveOwnRecord(0x80);
    EXPECT_TRUE(std::filesystem::exists(Record()));
    const char* Reason = "";
    EXPECT_FALSE(StoreKeptSector(0x80, Incrementing().data(), Text(Began), RunRandom(), Reason));
    EXPECT_NE(std::string(Reason).find("has mode 0777"), std::string::npos) << Reason;
    ASSERT_EQ(chmod(RecordDirectory(), 0700), 0);
    EXPECT_TRUE(FindKeptSector(0x80, Kept)) << "the user's alone again";
}

// A FIFO, a socket, a symbolic link, a directory, another user's file or one with a second link at
// a record's name: named at start as no record, never opened as one (the FIFO would hang the open),
// never replaced, moved or removed, and the store says what is in its way.
TEST_F(KeptRecord, WhatIsNotARecordIsNeverReadNorReplaced) {
    struct Case {
        const char* Name;
        bool NeedsRoot;
        void (*Make)(const std::string& Record, const Bytes& Sound, const std::string& Scratch);
        const char* What;  // as the note and the reason say it
        const char* Kind;  // as it stays
    };
    const Case Cases[] = {
        {"a FIFO", false, [](const std::string& R, const Bytes&, const std::string&) { ASSERT_EQ(mkfifo(R.c_str(), 0600), 0); },
         "a FIFO", "fifo"},
        {"a socket", false,
         [](const std::string& R, const Bytes&, const std::string&) {
             ASSERT_EQ(support::MakeSocket(R), "");
         },
         "a socket", "socket"},
        {"a symbolic link to a sound record", false,
         [](const std::string& R, const Bytes& Sound, const std::string& Scratch) {
             WriteAll(Scratch + "/planted.kept", Sound);
             ASSERT_EQ(symlink((Scratch + "/planted.kept").c_str(), R.c_str()), 0);
         },
         "a symbolic link", "symlink"},
        {"a directory", false, [](const std::string& R, const Bytes&, const std::string&) { ASSERT_EQ(mkdir(R.c_str(), 0700), 0); },
         "a directory", "directory"},
        {"a sound record of another user", true,
         [](const std::string& R, const Bytes& Sound, const std::string&) {
             WriteAll(R, Sound);
             ASSERT_EQ(chown(R.c_str(), Nobody, -1), 0);
         },
         "a file of uid 65534 (nobody)", "file"},
        {"a sound record with a second link", false,
         [](const std::string& R, const Bytes& Sound, const std::string& Scratch) {
             WriteAll(R, Sound);
             ASSERT_EQ(link(R.c_str(), (Scratch + "/second-link").c_str()), 0);
         },
         "a file with 2 links", "file"},
    };
    for (const Case& C : Cases) {
        if (C.NeedsRoot && geteuid() != 0) {
            std::cout << "skipping " << C.Name << ": chown needs root" << std::endl;
            continue;
        }
        EmptyStore();
        std::filesystem::remove(Directory + "/planted.kept");
        std::filesystem::remove(Directory + "/second-link");
        Store(Incrementing());
        const Bytes Sound = ReadAll(Record());
        std::filesystem::remove(Record());
        C.Make(Record(), Sound, Directory);

        std::vector<std::string> Notes = NotesAtStart();
        ASSERT_EQ(Notes.size(), 1u) << C.Name << "\n" << Joined(Notes);
        EXPECT_EQ(Notes[0], "keldron: " + Record() + " is not a record (it is " + C.What + "); it is left alone and never read.")
            << C.Name;
        EXPECT_TRUE(InAChildWithADeadline([] {
            KeptSector Kept;
            return !FindKeptSector(0x80, Kept) && !FindOtherKeptSector(0x80, 0, Kept);
        })) << C.Name << ": read as a record, or the look did not come back";
        const char* Reason = "";
        EXPECT_FALSE(StoreKeptSector(0x80, Bytes(512, 0xEE).data(), Text(Began), RunRandom(), Reason)) << C.Name;
        EXPECT_EQ(std::string(Reason), Record() + " is in the way, and it is not a record but " + C.What + ": move it away")
            << C.Name;
        EXPECT_FALSE(std::filesystem::exists(Record() + ".new")) << C.Name;
        RemoveOwnRecord(0x80);
        const char* Aside = "";
        EXPECT_FALSE(SetKeptSectorAside(0x80, Aside)) << C.Name;
        EXPECT_EQ(Kind(Record()), C.Kind) << C.Name << ": left alone";
        if (std::string(C.Kind) == "file") {
            EXPECT_EQ(ReadAll(Record()), Sound) << C.Name;
        }
        if (std::string(C.Kind) == "symlink") {
            EXPECT_EQ(ReadAll(Directory + "/planted.kept"), Sound) << C.Name;
        }
        std::filesystem::remove_all(Record());
    }
}

// A new record that a killed program left (no lock on it) goes at the next start, whatever medium
// it was for; one that another program holds locked, because it is writing it, stays and is never
// written over, not even emptied.
TEST_F(KeptRecord, NewRecordLeftByAKilledProgramIsRemovedAtStart) {
    const Bytes Half = {'h', 'a', 'l', 'f'};
    const std::string Mine = Record() + ".new";
    const std::string Another = std::string(RecordDirectory()) + "/sector-0badf00d.kept.new";
    Store(Incrementing());
    RemoveOwnRecord(0x80);
    WriteAll(Mine, Half);
    WriteAll(Another, Half);
    EXPECT_EQ(NotesAtStart(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(Mine));
    EXPECT_FALSE(std::filesystem::exists(Another));

    WriteAll(Mine, Half);
    int Writer = open(Mine.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Writer, 0);
    ASSERT_EQ(flock(Writer, LOCK_EX), 0);
    EXPECT_EQ(NotesAtStart(), std::vector<std::string>{});
    EXPECT_EQ(ReadAll(Mine), Half) << "removed while another program wrote it";
    const char* Reason = "";
    Clock::time_point Start = Clock::now();
    EXPECT_FALSE(StoreKeptSector(0x80, Incrementing().data(), Text(Began), RunRandom(), Reason));
    EXPECT_GE(MillisecondsSince(Start), 4500) << "it waits for the other program before it gives up";
    EXPECT_EQ(std::string(Reason), "another program keeps " + Mine + " locked");
    EXPECT_EQ(ReadAll(Mine), Half) << "written over while another program wrote it";
    EXPECT_FALSE(std::filesystem::exists(Record()));
    close(Writer);
    Store(Incrementing());
    EXPECT_FALSE(std::filesystem::exists(Mine));

    // A FIFO in the place of the new record: named, left alone, and the store says so at once
    // (an open for writing would wait for a reader).
    RemoveOwnRecord(0x80);
    ASSERT_EQ(mkfifo(Mine.c_str(), 0600), 0);
    EXPECT_EQ(Joined(NotesAtStart()), "keldron: " + Mine + " is not a record (it is a FIFO); it is left alone and never read.\n");
    EXPECT_TRUE(InAChildWithADeadline([] {
        const char* Why = "";
        return !StoreKeptSector(0x80, Incrementing().data(), Text(Began), RunRandom(), Why) &&
               std::string(Why) == "cannot create " + std::string(KeptSectorLocation(0x80)) + ".new: a FIFO stands in its place";
    })) << "the store did not refuse the FIFO, or did not come back";
    EXPECT_EQ(Kind(Mine), "fifo");
    std::filesystem::remove(Mine);

    if (geteuid() == 0) {
        WriteAll(Mine, Half);
        ASSERT_EQ(chown(Mine.c_str(), Nobody, -1), 0);
        std::vector<std::string> Notes = NotesAtStart();
        EXPECT_EQ(Joined(Notes), "keldron: " + Mine + " is not a record (it is a file of uid 65534 (nobody)); it is left alone and never read.\n");
        EXPECT_EQ(ReadAll(Mine), Half) << "another user's file removed";
    }
}

// Every start removes the new records that a killed program left: those that no one holds locked.
// A run's own new record is made before it is locked, so another start may take it away in that
// moment; the store then makes it again rather than giving up. The clean-up here is the start's,
// run by a second process the moment each new record appears, as a start after start would.
TEST_F(KeptRecord, ANewRecordTakenAwayBeforeItsLockIsMadeAgain) {
    const std::string Mine = Record() + ".new";
    Store(Incrementing());
    ASSERT_TRUE(RemoveOwnRecord(0x80));
    // The second process wakes the moment a new record appears and does the start's clean-up of it
    // once: the lock, if it gets it, then the removal.
    int Watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(inotify_add_watch(Watch, RecordDirectory(), IN_CREATE), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        alarm(10);
        alignas(struct inotify_event) char Events[4096];
        while (read(Watch, Events, sizeof Events) > 0) {
            int Fd = open(Mine.c_str(), O_RDONLY | O_CLOEXEC);
            if (Fd < 0) continue;
            if (flock(Fd, LOCK_EX | LOCK_NB) == 0) unlink(Mine.c_str());
            close(Fd);
            // A start does the rest of its work before another start comes to clean up.
            struct timespec Rest = {0, 2000000};
            nanosleep(&Rest, nullptr);
        }
        _exit(0);
    }
    close(Watch);
    int Stores = 0, Failed = 0;
    std::string FirstReason;
    Clock::time_point End = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < End) {
        const char* Reason = "";
        Stores++;
        if (StoreKeptSector(0x80, Incrementing().data(), Text(Began), RunRandom(), Reason)) {
            RemoveOwnRecord(0x80);
        } else if (Failed++ == 0) {
            FirstReason = Reason;
        }
    }
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    EXPECT_GT(Stores, 0);
    EXPECT_EQ(Failed, 0) << Failed << " of " << Stores << " stores failed, the first: " << FirstReason;
    EXPECT_FALSE(std::filesystem::exists(Record()));
}

// The whole path of a record, however long the state directory's path, in what the store gives;
// a path too long for the records' names is refused as such, never taken for a record in the way.
TEST_F(KeptRecord, LongStateDirectoryPathsAreNeverCut) {
    struct Case {
        size_t Length;  // of XDG_STATE_HOME
        bool Usable;
    };
    const Case Cases[] = {{300, true}, {4000, true}, {4040, true}, {4060, false}, {4085, false}};
    for (const Case& C : Cases) {
        std::string Label = std::to_string(C.Length) + " characters";
        // Made of directories of at most 200 characters each, below the test's own directory.
        std::string Home = Directory;
        while (Home.size() < C.Length) {
            size_t Part = std::min<size_t>(200, C.Length - Home.size() - 1);
            if (Part == 0) Part = 1;
            Home += "/" + std::string(Part, 'd');
        }
        ASSERT_EQ(Home.size(), C.Length);
        std::filesystem::create_directories(Home);
        StateHomeAt Guard(Home);
        const std::string Expected = Home + "/keldron/" + std::filesystem::path(Record()).filename().string();
        EXPECT_EQ(std::string(KeptSectorLocation(0x80)), Expected) << Label;
        const char* Reason = "";
        bool Stored = StoreKeptSector(0x80, Incrementing().data(), Text(Began), RunRandom(), Reason);
        std::vector<std::string> Notes = NotesAtStart();
        if (C.Usable) {
            EXPECT_TRUE(Stored) << Label << ": " << Reason;
            EXPECT_EQ(Notes, std::vector<std::string>{}) << Label;
            KeptSector Kept;
            ASSERT_TRUE(FindKeptSector(0x80, Kept)) << Label;
            EXPECT_EQ(std::string(Kept.Location), Expected) << Label;
            const char* Aside = "";
            ASSERT_TRUE(SetKeptSectorAside(0x80, Aside)) << Label;
            EXPECT_TRUE(std::regex_match(std::string(Aside), std::regex(Expected + "-\\d{8}-\\d{6}"))) << Label << "\n" << Aside;
            EXPECT_TRUE(std::filesystem::exists(Aside)) << Label;
        } else {
            EXPECT_FALSE(Stored) << Label;
            EXPECT_EQ(std::string(Reason).rfind("the state directory path is too long: " + std::to_string(C.Length + 8) +
                                                " characters, where at most ", 0),
                      0u)
                << Label << ": " << Reason;
            EXPECT_EQ(std::string(Reason).find("in the way"), std::string::npos) << Label << ": " << Reason;
            ASSERT_EQ(Notes.size(), 1u) << Label << "\n" << Joined(Notes);
            EXPECT_NE(Notes[0].find("the state directory path is too long"), std::string::npos) << Label;
            EXPECT_FALSE(std::filesystem::exists(Home + "/keldron")) << Label << ": nothing made";
        }
        std::filesystem::remove_all(Directory + "/" + std::string(200, 'd'));
    }
}

// Kept in memory, a record outlives a crash of the program but not a power cut: the start says so,
// whether the directory is there yet or not, and the store goes on working there.
TEST_F(KeptRecord, StateDirectoryInMemoryGetsANote) {
    EXPECT_EQ(NotesAtStart(), std::vector<std::string>{}) << "a directory on a disk";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    struct Case {
        const char* Type;
        bool Made;  // the state directory is there before the start
    };
    const Case Cases[] = {{"tmpfs", false}, {"tmpfs", true}, {"ramfs", true}};
    for (const Case& C : Cases) {
        std::string Label = std::string(C.Type) + (C.Made ? ", made" : ", not made yet");
        const std::string Point = Directory + "/memory";
        std::filesystem::create_directories(Point);
        if (RunCommand("mount -t " + std::string(C.Type) + " -o mode=0700 keldron-test " + Point + " && echo mounted") != "mounted")
            GTEST_SKIP() << "cannot mount " << C.Type << " here";
        struct Unmount {
            std::string Point;
            ~Unmount() {
                ForgetRecordDirectory();
                RunCommand("umount " + Point);
            }
        } Mounted{Point};
        {
            StateHomeAt Guard(Point + "/state");
            if (C.Made) Store(Incrementing());
            std::vector<std::string> Notes = NotesAtStart();
            ASSERT_EQ(Notes.size(), 1u) << Label << "\n" << Joined(Notes);
            EXPECT_EQ(Notes[0], "keldron: kept copies of the first sector go to " + Point + "/state/keldron, which is in memory (" +
                                    C.Type + "): they outlive a crash of the program but not a power cut; set XDG_STATE_HOME "
                                    "to a directory on a disk to keep them durably.")
                << Label;
            if (!C.Made) Store(Incrementing());
            KeptSector Kept;
            EXPECT_TRUE(FindKeptSector(0x80, Kept)) << Label;
            // Let go of, so that the file system can be unmounted.
            EXPECT_TRUE(RemoveOwnRecord(0x80)) << Label;
        }
    }
}

// A state directory on an overlay (a live system's home) is in memory when the overlay's upper
// directory is, as the mount table names it (its escapes undone); an overlay mounted volatile
// syncs nothing, wherever its upper directory is; a bind mount of an overlay's directory is that
// overlay. An upper directory on a disk, or one that cannot be reached any more, gets no note.
TEST_F(KeptRecord, StateDirectoryOnAnOverlayInMemoryGetsANote) {
    if (geteuid() != 0) SKIP_WITHOUT("mounting a file system needs root");
    const std::string Base = Directory + "/overlays";
    std::vector<std::string> Mounted;  // unmounted at the end, last first
    auto Mount = [&Mounted](const std::string& Arguments, const std::string& Point) {
        std::filesystem::create_directories(Point);
        if (RunCommand("mount " + Arguments + " '" + Point + "' && echo mounted") != "mounted") return false;
        Mounted.push_back(Point);
        return true;
    };
    struct Unmount {
        std::vector<std::string>& Points;
        ~Unmount() {
            ForgetRecordDirectory();
            for (auto Point = Points.rbegin(); Point != Points.rend(); ++Point) RunCommand("umount '" + *Point + "'");
        }
    } Guard{Mounted};
    ASSERT_TRUE(Mount("-t tmpfs -o mode=0700 keldron-test", Base + "/memory"));
    auto Overlay = [&](const std::string& Name, const std::string& UpperBase, const std::string& More) {
        const std::string Upper = UpperBase + "/" + Name + " upper", Work = UpperBase + "/" + Name + " work";
        std::filesystem::create_directories(Upper);
        std::filesystem::create_directories(Work);
        std::filesystem::create_directories(Base + "/" + Name + "-lower");
        return Mount("-t overlay overlay -o 'lowerdir=" + Base + "/" + Name + "-lower,upperdir=" + Upper + ",workdir=" + Work +
                         More + "'",
                     Base + "/" + Name);
    };
    const std::string Memory = "which is in memory (tmpfs, below an overlay): they outlive a crash of the program but not a "
                               "power cut; set XDG_STATE_HOME to a directory on a disk to keep them durably.";
    const std::string Unsynced = "which is on an overlay mounted volatile: its records are not synced, so they outlive a crash "
                                 "of the program but not a power cut; set XDG_STATE_HOME to a directory on a disk to keep them "
                                 "durably.";
    ASSERT_TRUE(Overlay("in-memory", Base + "/memory", ""));
    ASSERT_TRUE(Overlay("on-disk", Base, ""));
    ASSERT_TRUE(Overlay("volatile", Base, ",volatile"));
    ASSERT_TRUE(Overlay("moved", Base + "/memory/away", ""));
    std::filesystem::create_directories(Base + "/in-memory/bound");
    ASSERT_TRUE(Mount("--bind '" + Base + "/in-memory/bound'", Base + "/bind"));
    std::filesystem::rename(Base + "/memory/away", Base + "/memory/gone");
    struct Case {
        const char* Name;
        std::string State;
        std::string Said;  // "" for no note
    };
    const Case Cases[] = {
        {"upper directory in memory", Base + "/in-memory/state", Memory},
        {"upper directory on a disk", Base + "/on-disk/state", ""},
        {"mounted volatile", Base + "/volatile/state", Unsynced},
        {"a bind mount of an overlay's directory", Base + "/bind/state", Memory},
        {"upper directory no longer reachable", Base + "/moved/state", ""},
    };
    for (const Case& C : Cases) {
        StateHomeAt Home(C.State);
        std::vector<std::string> Notes = NotesAtStart();
        if (C.Said.empty()) {
            EXPECT_EQ(Notes, std::vector<std::string>{}) << C.Name;
        } else {
            ASSERT_EQ(Notes.size(), 1u) << C.Name << "\n" << Joined(Notes);
            EXPECT_EQ(Notes[0], "keldron: kept copies of the first sector go to " + C.State + "/keldron, " + C.Said) << C.Name;
        }
    }
}

// Made by the store, the directory is the user's alone whatever the umask took from it.
TEST_F(KeptRecord, DirectoryMadeForTheUserAloneWhateverTheUmask) {
    for (mode_t Mask : {0000, 0022, 0277}) {
        EmptyStore();
        mode_t Before = umask(Mask);
        Store(Incrementing());
        umask(Before);
        struct stat Status;
        ASSERT_EQ(lstat(RecordDirectory(), &Status), 0);
        EXPECT_TRUE(S_ISDIR(Status.st_mode));
        EXPECT_EQ(Status.st_mode & 07777, 0700u) << "umask " << Mask;
        EXPECT_EQ(Status.st_uid, geteuid());
    }
}
