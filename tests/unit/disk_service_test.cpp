// The BIOS disk service over image files and loop devices, reached through the program's two
// primitives, BiosReadSector and BiosWriteSector, and with raw registers for the requests they never make.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "needs.h"
#include "support/scratch.h"
#include "commands.h"
#include "pc/disk.h"
#include "pc/drives.h"
#include "linux/disk.h"
#include "linux/wiring.h"
#include "sector/transfer.h"

namespace {

const int Sector = 512;

using Bytes = std::vector<uint8_t>;

// A byte that differs from sector to sector and from place to place within a sector.
uint8_t Pattern(uint64_t Lba, int Offset) { return static_cast<uint8_t>(Lba * 31 + Offset * 7 + 1); }

Bytes PatternSector(uint64_t Lba) {
    Bytes Result(Sector);
    for (int Offset = 0; Offset < Sector; Offset++) Result[Offset] = Pattern(Lba, Offset);
    return Result;
}

Bytes Filled(uint8_t Value, size_t Count = Sector) { return Bytes(Count, Value); }

// The program's two primitives, for the tables that try both.
struct Primitive {
    const char* Name;
    uint8_t (*Transfer)(uint8_t Drive, uint8_t Head, uint16_t Cylinder, uint16_t Sector, BufferAddress Buffer);
    bool Writes;
};
const Primitive Primitives[] = {{"read", BiosReadSector, false}, {"write", BiosWriteSector, true}};

// The service called with these registers as they are, for the requests that the primitives never
// make: other functions, other sector counts. The status in AH after the call.
uint8_t CallService(uint8_t AH, uint8_t AL, uint8_t CH, uint8_t CL, uint8_t DH, uint8_t DL, uint8_t* Buffer) {
    DiskRegisters Registers;
    Registers.AH = AH;
    Registers.AL = AL;
    Registers.CH = CH;
    Registers.CL = CL;
    Registers.DH = DH;
    Registers.DL = DL;
    Registers.Buffer = Buffer;
    BiosDiskService(Registers);
    return Registers.AH;
}

Bytes ReadAt(const std::string& Path, uint64_t Offset, size_t Count) {
    Bytes Result(Count);
    int Fd = open(Path.c_str(), O_RDONLY);
    EXPECT_GE(Fd, 0) << Path;
    if (Fd < 0) return Result;
    EXPECT_EQ(pread(Fd, Result.data(), Count, static_cast<off_t>(Offset)), static_cast<ssize_t>(Count));
    close(Fd);
    return Result;
}

void WriteAt(const std::string& Path, uint64_t Offset, const Bytes& Data) {
    int Fd = open(Path.c_str(), O_WRONLY);
    ASSERT_GE(Fd, 0) << Path;
    ASSERT_EQ(pwrite(Fd, Data.data(), Data.size(), static_cast<off_t>(Offset)), static_cast<ssize_t>(Data.size()));
    close(Fd);
}

// An image of Sectors patterned sectors.
void MakeImage(const std::string& Path, uint64_t Sectors) {
    std::ofstream Out(Path, std::ios::binary);
    for (uint64_t Lba = 0; Lba < Sectors; Lba++) {
        Bytes Data = PatternSector(Lba);
        Out.write(reinterpret_cast<const char*>(Data.data()), Sector);
    }
}

off_t SizeOf(const std::string& Path) {
    struct stat Status;
    return stat(Path.c_str(), &Status) == 0 ? Status.st_size : -1;
}

// The open-file flags (O_DSYNC, O_DIRECT...) of this process's descriptor on Path, or -1.
long OpenFlagsOf(const std::string& Path) {
    DIR* Descriptors = opendir("/proc/self/fd");
    if (!Descriptors) return -1;
    long Flags = -1;
    while (dirent* Entry = readdir(Descriptors)) {
        char Target[4096];
        std::string Link = std::string("/proc/self/fd/") + Entry->d_name;
        ssize_t Length = readlink(Link.c_str(), Target, sizeof Target - 1);
        if (Length <= 0) continue;
        Target[Length] = '\0';
        if (Path != Target) continue;
        std::ifstream Info(std::string("/proc/self/fdinfo/") + Entry->d_name);
        std::string Key;
        while (Info >> Key)
            if (Key == "flags:") {
                std::string Octal;
                Info >> Octal;
                Flags = std::stol(Octal, nullptr, 8);
                break;
            }
    }
    closedir(Descriptors);
    return Flags;
}

void Wire(const char* Drive0, const char* Drive1) {
    if (Drive0) {
        setenv("KELDRON_HD0", Drive0, 1);
    } else {
        unsetenv("KELDRON_HD0");
    }
    if (Drive1) {
        setenv("KELDRON_HD1", Drive1, 1);
    } else {
        unsetenv("KELDRON_HD1");
    }
    WireDrives();
}

class TempDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        Scratch.emplace("disk");
        Directory = Scratch->Path();
        Image = Directory + "/hd0.img";
    }
    void TearDown() override {
        Wire(nullptr, nullptr);  // closes the drives before their files go
        Scratch.reset();
    }
    std::optional<support::TempDir> Scratch;  // the test's own directory, gone with it
    std::string Directory;
    std::string Image;
};

// ---- The status table -----------------------------------------------------------------------

TEST(DiskStatusOfError, OneTableForReadsAndWrites) {
    struct Row {
        int Error;
        uint8_t OnRead, OnWrite;
    };
    const Row Rows[] = {
        {ENOENT, 0x80, 0x80},    {ENXIO, 0x80, 0x80},   {ENODEV, 0x80, 0x80},  {ENOMEDIUM, 0x80, 0x80},
        {ETIMEDOUT, 0x80, 0x80}, {EACCES, 0x80, 0x03},  {EROFS, 0x20, 0x03},   {EPERM, 0x20, 0x03},
        {EIO, 0x10, 0x20},       {EILSEQ, 0x10, 0x20},  {ENODATA, 0x10, 0x20}, {EBADMSG, 0x10, 0x20},
        {ENOSPC, 0x20, 0x20},    {EINVAL, 0x20, 0x20},
    };
    for (const Row& Entry : Rows) {
        EXPECT_EQ(DiskStatusOfError(Entry.Error, false), Entry.OnRead) << "read, errno " << Entry.Error;
        EXPECT_EQ(DiskStatusOfError(Entry.Error, true), Entry.OnWrite) << "write, errno " << Entry.Error;
    }
}

// ---- Image files ----------------------------------------------------------------------------

using DiskImage = TempDirectory;

TEST_F(DiskImage, CylinderHeadSectorMapTo255HeadsOf63Sectors) {
    struct Row {
        unsigned Cylinder;
        uint8_t Head;
        unsigned SectorNumber;
        uint64_t Lba;
    };
    const Row Rows[] = {
        {0, 0, 1, 0},      {0, 0, 2, 1},          {0, 0, 63, 62},       {0, 1, 1, 63},
        {0, 254, 63, 16064}, {1, 0, 1, 16065},    {2, 3, 4, 2 * 16065 + 3 * 63 + 3},
        {256, 0, 1, 256 * 16065},  // cylinder bit 8 travels in CL bit 6
        {768, 0, 1, 768 * 16065},  // bits 8 and 9
    };
    // Sparse: the image reaches past cylinder 768 without taking the space.
    {
        std::ofstream Create(Image);
    }
    ASSERT_EQ(truncate(Image.c_str(), static_cast<off_t>(769ULL * 16065 * Sector)), 0);
    Wire(Image.c_str(), nullptr);
    for (const Row& Entry : Rows) {
        SCOPED_TRACE("LBA " + std::to_string(Entry.Lba));
        Bytes Data = PatternSector(Entry.Lba);
        const uint64_t Before = Entry.Lba > 0 ? Entry.Lba - 1 : 0;
        const Bytes Neighbours = ReadAt(Image, Before * Sector, Sector), After = ReadAt(Image, (Entry.Lba + 1) * Sector, Sector);
        ASSERT_EQ(BiosWriteSector(0x80, Entry.Head, Entry.Cylinder, Entry.SectorNumber, Data.data()), 0x00);
        EXPECT_EQ(ReadAt(Image, Entry.Lba * Sector, Sector), Data);
        if (Entry.Lba > 0) {
            EXPECT_EQ(ReadAt(Image, Before * Sector, Sector), Neighbours) << "the sector before changed";
        }
        EXPECT_EQ(ReadAt(Image, (Entry.Lba + 1) * Sector, Sector), After) << "the sector after changed";
        Bytes Back = Filled(0x99);
        ASSERT_EQ(BiosReadSector(0x80, Entry.Head, Entry.Cylinder, Entry.SectorNumber, Back.data()), 0x00);
        EXPECT_EQ(Back, Data);
    }
}

// What another process writes to the image shows in the next read: nothing is kept from the
// first one.
TEST_F(DiskImage, EveryReadGoesToTheMedium) {
    MakeImage(Image, 4);
    Wire(Image.c_str(), nullptr);
    Bytes Buffer = Filled(0);
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    WriteAt(Image, 0, Filled(0x5A));
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, Filled(0x5A));
}

TEST_F(DiskImage, AbsentDrivesTimeOut) {
    MakeImage(Image, 4);
    struct Row {
        const char* Drive1;  // the wiring of drive 81h
        uint8_t Drive;
    };
    const std::string Missing = Directory + "/missing.img";
    const Row Rows[] = {
        {nullptr, 0x81}, {"", 0x81}, {Missing.c_str(), 0x81}, {Directory.c_str(), 0x81}, {nullptr, 0x82}, {nullptr, 0x00},
    };
    for (const Row& Entry : Rows) {
        Wire(Image.c_str(), Entry.Drive1);
        for (const Primitive& Op : Primitives) {
            SCOPED_TRACE(std::string("81h wired to ") + (Entry.Drive1 ? Entry.Drive1 : "(unset)") + ", drive " +
                         std::to_string(Entry.Drive) + ", " + Op.Name);
            Bytes Buffer = Filled(0x99);
            EXPECT_EQ(Op.Transfer(Entry.Drive, 0, 0, 1, Buffer.data()), 0x80);
            EXPECT_EQ(Buffer, Filled(0x99));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Missing)) << "a write created the missing image";
    EXPECT_EQ(ReadAt(Image, 0, Sector), PatternSector(0));
}

TEST_F(DiskImage, OnlyReadAndWriteOfAtLeastOneSectorAreServed) {
    MakeImage(Image, 4);
    Wire(Image.c_str(), nullptr);
    Bytes Buffer = Filled(0x99);
    // The first sector of drive 80h each time: CH 0, CL 1, DH 0.
    EXPECT_EQ(CallService(0x00, 1, 0, 1, 0, 0x80, Buffer.data()), 0x01);  // reset
    EXPECT_EQ(CallService(0x04, 1, 0, 1, 0, 0x80, Buffer.data()), 0x01);  // verify
    EXPECT_EQ(CallService(ReadFunction, 0, 0, 1, 0, 0x80, Buffer.data()), 0x01);
    EXPECT_EQ(CallService(WriteFunction, 0, 0, 1, 0, 0x80, Buffer.data()), 0x01);
    EXPECT_EQ(Buffer, Filled(0x99));
    EXPECT_EQ(ReadAt(Image, 0, Sector), PatternSector(0));
}

TEST_F(DiskImage, SeveralSectorsFollowInBlockOrder) {
    MakeImage(Image, 130);
    Wire(Image.c_str(), nullptr);
    Bytes Buffer(3 * Sector, 0x99);
    // Three sectors from cylinder 0, head 0, sector 62: LBA 61, 62 and, on head 1, 63.
    ASSERT_EQ(CallService(ReadFunction, 3, 0, 62, 0, 0x80, Buffer.data()), 0x00);
    for (int Index = 0; Index < 3; Index++)
        EXPECT_EQ(Bytes(Buffer.begin() + Index * Sector, Buffer.begin() + (Index + 1) * Sector), PatternSector(61 + Index));
}

TEST_F(DiskImage, RelativeWiringIsTakenFromTheDirectoryAtWiring) {
    MakeImage(Image, 4);
    const std::filesystem::path Previous = std::filesystem::current_path();
    ASSERT_EQ(chdir(Directory.c_str()), 0);
    Wire("hd0.img", nullptr);
    ASSERT_EQ(chdir("/"), 0);
    Bytes Buffer = Filled(0x99);
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    std::filesystem::current_path(Previous);
    EXPECT_EQ(Buffer, PatternSector(0));
}

// Wiring again forgets the old drives, open or not.
TEST_F(DiskImage, RewiringSwitchesTheMedium) {
    const std::string Other = Directory + "/other.img";
    MakeImage(Image, 4);
    {
        std::ofstream Create(Other);
    }
    ASSERT_EQ(truncate(Other.c_str(), 4 * Sector), 0);
    Wire(Image.c_str(), nullptr);
    Bytes Buffer = Filled(0x99);
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    Wire(nullptr, Image.c_str());
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x80);
    Wire(Other.c_str(), Image.c_str());
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, Filled(0));
    ASSERT_EQ(BiosReadSector(0x81, 0, 0, 2, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, PatternSector(1));
    EXPECT_EQ(OpenFlagsOf(Image) != -1, true);
    Wire(nullptr, nullptr);
    EXPECT_EQ(OpenFlagsOf(Image), -1) << "the old drive stayed open";
}

// tmpfs is the usual file system that may refuse direct I/O: reads and writes work there all
// the same, synchronously.
TEST(DiskImageInMemory, ServedOnAFileSystemWithoutDirectIo) {
    char Template[] = "/dev/shm/keldron-disk-XXXXXX";
    if (mkdtemp(Template) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const std::string Image = std::string(Template) + "/hd0.img";
    MakeImage(Image, 8);
    Wire(Image.c_str(), nullptr);
    Bytes Data = Filled(0x3C);
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 2, Data.data()), 0x00);
    Bytes Buffer = Filled(0x99);
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 2, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, Data);
    EXPECT_EQ(ReadAt(Image, Sector, Sector), Data);
    EXPECT_EQ(ReadAt(Image, 0, Sector), PatternSector(0));
    Wire(nullptr, nullptr);
    std::filesystem::remove_all(Template);
}

// ---- Loop devices ---------------------------------------------------------------------------

// Each test attaches its own loop device to an image in its own directory, and detaches it by
// name at the end.
class DiskLoop : public TempDirectory {
protected:
    void TearDown() override {
        Wire(nullptr, nullptr);
        if (!Device.empty()) RunCommand("losetup -d " + Device);
        TempDirectory::TearDown();
    }
    // Attaches the image with these losetup options, or skips the test.
    void Attach(const std::string& Options) {
        if (geteuid() != 0) SKIP_WITHOUT("loop devices need root");
        if (RunCommand("command -v losetup").empty()) SKIP_WITHOUT("losetup is not installed");
        Device = RunCommand("losetup --find --show " + Options + " " + Image);
        if (Device.rfind("/dev/loop", 0) != 0) {
            Device.clear();
            SKIP_WITHOUT("no loop device could be attached");
        }
    }
    // A 128-sector image on a loop device of plain 512-byte blocks, wired as 80h; false when the
    // test has been skipped for want of a loop device.
    bool WireLoopOverImage() {
        MakeImage(Image, 128);
        Attach("");
        if (Device.empty()) return false;
        Wire(Device.c_str(), nullptr);
        return true;
    }
    std::string Device;
};

// With 4096-byte logical blocks, a sector write reads, patches and writes back the whole block.
TEST_F(DiskLoop, SectorsOfALargerLogicalBlockAreServedSingly) {
    MakeImage(Image, 128);
    Attach("--sector-size 4096");
    if (Device.empty()) return;
    if (RunCommand("blockdev --getss " + Device) != "4096") GTEST_SKIP() << "the loop device kept 512-byte blocks";
    Wire(Device.c_str(), nullptr);

    Bytes Buffer = Filled(0x99);
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 3, Buffer.data()), 0x00);  // LBA 2, inside the first block
    EXPECT_EQ(Buffer, PatternSector(2));
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 10, Buffer.data()), 0x00);  // LBA 9, inside the second
    EXPECT_EQ(Buffer, PatternSector(9));

    Bytes First = Filled(0x11), Third = Filled(0x33);
    ASSERT_EQ(BiosWriteSector(0x80, 0, 0, 1, First.data()), 0x00);
    ASSERT_EQ(BiosWriteSector(0x80, 0, 0, 3, Third.data()), 0x00);
    EXPECT_EQ(First, Filled(0x11));
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, First);

    Wire(nullptr, nullptr);
    RunCommand("losetup -d " + Device);
    Device.clear();
    EXPECT_EQ(ReadAt(Image, 0, Sector), First);
    EXPECT_EQ(ReadAt(Image, 2 * Sector, Sector), Third);
    for (uint64_t Lba : {1, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(ReadAt(Image, Lba * Sector, Sector), PatternSector(Lba)) << Lba;
}

// A loop device whose file grew and was read again (losetup -c) may stand for another medium: the
// transfer that finds the new size fails with 06h, reads go on, and no write reaches it any more.
TEST_F(DiskLoop, ADeviceWhoseSizeChangedTakesNoMoreWrites) {
    if (!WireLoopOverImage()) return;
    Bytes Buffer = Filled(0x99);
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    Bytes Written = Filled(0x5A);
    ASSERT_EQ(BiosWriteSector(0x80, 0, 0, 1, Written.data()), 0x00);
    EXPECT_FALSE(DriveMediumChanged(0x80));

    ASSERT_EQ(truncate(Image.c_str(), 256 * Sector), 0);
    ASSERT_EQ(RunCommand("losetup -c " + Device + " && blockdev --getsz " + Device), "256");
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x06);
    EXPECT_TRUE(DriveMediumChanged(0x80));
    Buffer = Filled(0x99);
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, Written);
    Bytes Other = Filled(0xC3);
    for (int Try = 0; Try < 2; Try++) EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Other.data()), 0x06) << Try;
    EXPECT_EQ(ReadAt(Image, 0, Sector), Written);

    // Wired again, the drive opens on what it holds now.
    Wire(Device.c_str(), nullptr);
    EXPECT_FALSE(DriveMediumChanged(0x80));
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Other.data()), 0x00);
}

// A device that the system is told to keep from writes while the program has it open takes no
// write from then on, and takes them again once it is writable.
TEST_F(DiskLoop, ADeviceSetReadOnlyUnderTheRunIsWriteProtected) {
    if (!WireLoopOverImage()) return;
    Bytes Written = Filled(0x5A), Other = Filled(0xC3);
    ASSERT_EQ(BiosWriteSector(0x80, 0, 0, 1, Written.data()), 0x00);
    ASSERT_EQ(RunCommand("blockdev --setro " + Device + " && blockdev --getro " + Device), "1");
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Other.data()), 0x03);
    EXPECT_EQ(ReadAt(Image, 0, Sector), Written);
    ASSERT_EQ(RunCommand("blockdev --setrw " + Device + " && blockdev --getro " + Device), "0");
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Other.data()), 0x00);
    EXPECT_EQ(ReadAt(Image, 0, Sector), Other);
}

// A block device whose size reads 0 after its open is gone: 80h for reads and writes, not 04h, and
// it takes no write even once it is back.
TEST_F(DiskLoop, ADeviceThatVanishedTimesOut) {
    if (!WireLoopOverImage()) return;
    Bytes Buffer = Filled(0x99);
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    ASSERT_EQ(truncate(Image.c_str(), 0), 0);
    ASSERT_EQ(RunCommand("losetup -c " + Device + " && blockdev --getsz " + Device), "0");
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x80);
    Bytes Other = Filled(0xC3);
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Other.data()), 0x80);
    EXPECT_TRUE(DriveMediumChanged(0x80));
    MakeImage(Image, 128);
    ASSERT_EQ(RunCommand("losetup -c " + Device + " && blockdev --getsz " + Device), "128");
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Other.data()), 0x06);
    EXPECT_EQ(ReadAt(Image, 0, Sector), PatternSector(0));
}

// ---- Both media -----------------------------------------------------------------------------

// What drive 80h is wired to over the test's image: the image file itself, or a loop device
// attached to it.
struct Medium {
    const char* Name;
    bool Loop;
    int OpenFlags;  // what the drive's descriptor must carry: durable writes, and no page cache for a device
};

class DiskMedium : public DiskLoop, public ::testing::WithParamInterface<Medium> {
protected:
    // Wires drive 80h to the image as the medium of the test, write-protected when asked (the
    // image file by its bits, the loop device by losetup). False when the test has been skipped or
    // has failed.
    bool WireMedium(bool ReadOnly = false) {
        if (!GetParam().Loop) {
            if (ReadOnly && chmod(Image.c_str(), 0444) != 0) {
                ADD_FAILURE() << "chmod " << Image << ": " << strerror(errno);
                return false;
            }
            Wire(Image.c_str(), nullptr);
            return true;
        }
        Attach(ReadOnly ? "-r" : "");
        if (Device.empty()) return false;
        Wire(Device.c_str(), nullptr);
        return true;
    }
    const std::string& Wired() const { return GetParam().Loop ? Device : Image; }
    // Lets the medium go, so that the image file shows whatever reached it.
    void Release() {
        Wire(nullptr, nullptr);
        if (Device.empty()) return;
        RunCommand("losetup -d " + Device);
        Device.clear();
    }
};

TEST_P(DiskMedium, ReadGivesTheSectorAndWriteKeepsTheNeighbours) {
    MakeImage(Image, 200);
    if (!WireMedium()) return;
    Bytes Buffer = Filled(0x99);
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, PatternSector(0));
    ASSERT_EQ(BiosReadSector(0x80, 1, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, PatternSector(63));

    Bytes Data = Filled(0xAA);
    const Bytes Before = Data;
    ASSERT_EQ(BiosWriteSector(0x80, 0, 0, 1, Data.data()), 0x00);
    EXPECT_EQ(Data, Before) << "a write changed its buffer";
    ASSERT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, Data);

    Release();
    EXPECT_EQ(ReadAt(Image, 0, Sector), Data);
    EXPECT_EQ(ReadAt(Image, Sector, Sector), PatternSector(1));
    EXPECT_EQ(SizeOf(Image), 200 * Sector);
}

TEST_P(DiskMedium, WriteIsDurableBeforeItReportsSuccess) {
    MakeImage(Image, 64);
    if (!WireMedium()) return;
    Bytes Data = Filled(0x55);
    ASSERT_EQ(BiosWriteSector(0x80, 0, 0, 1, Data.data()), 0x00);
    long Flags = OpenFlagsOf(Wired());
    ASSERT_NE(Flags, -1) << "the drive's descriptor was not found";
    EXPECT_EQ(Flags & GetParam().OpenFlags, GetParam().OpenFlags)
        << "writes not synchronous or a device read through the page cache: flags " << std::oct << Flags;
    Release();
    EXPECT_EQ(ReadAt(Image, 0, Sector), Data);
}

// 100 sectors and 4 bytes: a loop device leaves the partial sector out, an image file must not
// serve it either.
TEST_P(DiskMedium, SectorZeroAndSectorsPastTheEndAreNotFound) {
    MakeImage(Image, 100);
    std::ofstream(Image, std::ios::binary | std::ios::app) << "half";
    if (!WireMedium()) return;
    struct Row {
        unsigned Cylinder;
        uint8_t Head;
        unsigned SectorNumber;
        uint8_t Status;
    };
    const Row Rows[] = {
        {0, 0, 0, 0x04},    // sector numbers start at 1
        {0, 1, 37, 0x00},   // LBA 99, the last whole sector
        {0, 1, 38, 0x04},   // LBA 100, only 4 bytes of it exist
        {0, 255, 1, 0x04},  // there is no head 255
        {1, 0, 1, 0x04},
        {1023, 254, 63, 0x04},
    };
    for (const Primitive& Op : Primitives) {
        for (const Row& Entry : Rows) {
            SCOPED_TRACE(std::string(Op.Name) + " C" + std::to_string(Entry.Cylinder) + " H" + std::to_string(Entry.Head) +
                         " S" + std::to_string(Entry.SectorNumber));
            Bytes Buffer = Filled(0x99);
            if (Op.Writes) Buffer = PatternSector(99);  // what LBA 99 holds already
            const Bytes Before = Buffer;
            EXPECT_EQ(Op.Transfer(0x80, Entry.Head, Entry.Cylinder, Entry.SectorNumber, Buffer.data()), Entry.Status);
            if (Entry.Status != 0x00) {
                EXPECT_EQ(Buffer, Before);
            }
        }
    }
    Release();
    EXPECT_EQ(SizeOf(Image), 100 * Sector + 4) << "the image grew or shrank";
    EXPECT_EQ(ReadAt(Image, 99 * Sector, Sector), PatternSector(99));
    EXPECT_EQ(ReadAt(Image, 100 * Sector, 4), (Bytes{'h', 'a', 'l', 'f'}));
}

// Root could write the image file regardless of its bits; the drive must still be write-protected.
TEST_P(DiskMedium, ReadOnlyMediumRefusesWritesAndServesReads) {
    MakeImage(Image, 64);
    if (!WireMedium(true)) return;
    Bytes Data = Filled(0xFF);
    EXPECT_EQ(BiosWriteSector(0x80, 0, 0, 1, Data.data()), 0x03);
    EXPECT_EQ(Data, Filled(0xFF));
    Bytes Buffer = Filled(0x99);
    EXPECT_EQ(BiosReadSector(0x80, 0, 0, 1, Buffer.data()), 0x00);
    EXPECT_EQ(Buffer, PatternSector(0));
    Release();
    EXPECT_EQ(ReadAt(Image, 0, Sector), PatternSector(0));
}

INSTANTIATE_TEST_SUITE_P(
    Media, DiskMedium,
    ::testing::Values(Medium{"Image", false, O_DSYNC}, Medium{"Loop", true, O_DSYNC | O_DIRECT}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
