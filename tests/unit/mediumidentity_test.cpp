// What names a disk and what describes it: sysfs read below a tree that the test builds the way the
// kernel lays it out (a USB disk behind its bridge, virtio, SCSI, NVMe, a disk with no names), the
// identity made of those names, the identity of a disk with no names of its own (good for one
// attach: the boot and the disk's sequence number), and the kernel's device-number encoding.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/blockdevice.h"
#include "linux/mediumidentity.h"
#include "linux/recordformat.h"
#include "needs.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A sysfs of the test's own, laid out as the kernel lays it out: each disk's directory below
// devices/, reached through dev/block/MAJOR:MINOR and block/NAME, its device link pointing at the
// node of the bus it hangs on. SysfsRoot points at it for as long as it stands.
class FakeSysfs {
public:
    FakeSysfs() : Dir_("sysfs") {
        Saved_ = SysfsRoot;
        SysfsRoot = Dir_.Path().c_str();
    }
    ~FakeSysfs() { SysfsRoot = Saved_; }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string Path(const std::string& Below) const { return Dir_.Path() + "/" + Below; }

    // Writes the file Below (its directories made) with Contents and the line end that sysfs adds.
    void Write(const std::string& Below, const std::string& Contents, bool LineEnd = true) {
        fs::create_directories(fs::path(Path(Below)).parent_path());
        std::ofstream Out(Path(Below), std::ios::binary);
        Out << Contents;
        if (LineEnd) Out << '\n';
    }

    // A link at Below to Target (a path in the tree), relative as sysfs makes its links.
    void Link(const std::string& Below, const std::string& Target) {
        const fs::path From = fs::path(Path(Below)).parent_path();
        fs::create_directories(From);
        fs::create_directories(Target);
        fs::create_directory_symlink(fs::relative(Target, From), Path(Below));
    }

    // The disk Name, numbered Device, of Sectors 512-byte units, in the directory DiskDir below
    // devices/, whose device link leads to DeviceDir (below devices/ too; none when empty).
    void Disk(const std::string& DiskDir, const std::string& Name, dev_t Device, unsigned long long Sectors,
              const std::string& DeviceDir) {
        const std::string Dir = "devices/" + DiskDir;
        Write(Dir + "/dev", Number(Device));
        Write(Dir + "/size", std::to_string(Sectors));
        Write(Dir + "/uevent", "MAJOR=" + std::to_string(major(Device)) + "\nMINOR=" + std::to_string(minor(Device)) +
                                   "\nDEVNAME=" + Name + "\nDEVTYPE=disk");
        if (!DeviceDir.empty()) Link(Dir + "/device", Path("devices/" + DeviceDir));
        Link("dev/block/" + Number(Device), Path(Dir));
        Link("block/" + Name, Path(Dir));
    }

    // Partition Index of the disk in DiskDir, starting at Start.
    void Partition(const std::string& DiskDir, const std::string& Name, dev_t Device, int Index, unsigned long long Start,
                   unsigned long long Sectors) {
        const std::string Dir = "devices/" + DiskDir + "/" + Name;
        Write(Dir + "/dev", Number(Device));
        Write(Dir + "/partition", std::to_string(Index));
        Write(Dir + "/start", std::to_string(Start));
        Write(Dir + "/size", std::to_string(Sectors));
        Write(Dir + "/uevent", "DEVNAME=" + Name + "\nDEVTYPE=partition");
        Link("dev/block/" + Number(Device), Path(Dir));
    }

    // VPD page 80h as the SCSI layer keeps it: a four-byte header, then the serial padded with blanks.
    void UnitSerialPage(const std::string& DeviceDir, const std::string& Serial) {
        std::string Page = {'\0', '\x80', '\0', static_cast<char>(Serial.size())};
        Write("devices/" + DeviceDir + "/vpd_pg80", Page + Serial, false);
    }

    static std::string Number(dev_t Device) { return std::to_string(major(Device)) + ":" + std::to_string(minor(Device)); }

private:
    support::TempDir Dir_;
    const char* Saved_;
};

const char* const Pci = "pci0000:00";
const char* const Bridge = "pci0000:00/0000:00:04.0/usb2";  // the root hub of a USB host controller

// The USB device Port below the root hub, with Serial where it has one.
void UsbDevice(FakeSysfs& Sys, const std::string& Port, const std::string& Id, const std::string& Serial) {
    const std::string Dir = std::string("devices/") + Bridge + "/" + Port;
    Sys.Write(Dir + "/idVendor", Id.substr(0, 4));
    Sys.Write(Dir + "/idProduct", Id.substr(5));
    if (!Serial.empty()) Sys.Write(Dir + "/serial", Serial);
    Sys.Write(Dir + "/" + Port + ":1.0/bInterfaceClass", "08");
}

// The SCSI device Lun of the USB device Port (usb-storage makes one host per device), its directory
// below devices/.
std::string UsbScsiDevice(FakeSysfs& Sys, const std::string& Port, int Host, const std::string& Vendor,
                          const std::string& Model) {
    const std::string H = std::to_string(Host);
    const std::string Dir = std::string(Bridge) + "/" + Port + "/" + Port + ":1.0/host" + H + "/target" + H + ":0:0/" + H + ":0:0:0";
    Sys.Write("devices/" + Dir + "/vendor", Vendor);
    Sys.Write("devices/" + Dir + "/model", Model);
    return Dir;
}

// The machine that the tables below read: one disk of every kind.
void BuildMachine(FakeSysfs& Sys) {
    // The root hub has a serial of its own (its controller's address), which no disk may take.
    Sys.Write(std::string("devices/") + Bridge + "/idVendor", "1d6b");
    Sys.Write(std::string("devices/") + Bridge + "/idProduct", "0003");
    Sys.Write(std::string("devices/") + Bridge + "/serial", "0000:00:04.0");

    // A USB stick whose bridge passes no VPD page: only the USB device has a serial.
    UsbDevice(Sys, "2-1", "0781:5583", "4C530001230812113325");
    std::string Stick = UsbScsiDevice(Sys, "2-1", 2, "SanDisk ", "Ultra           ");
    Sys.Disk(Stick + "/block/sdb", "sdb", makedev(8, 16), 60063744, Stick);
    Sys.Partition(Stick + "/block/sdb", "sdb1", makedev(8, 17), 1, 2048, 60061696);

    // An enclosure whose bridge has no serial of its own either.
    UsbDevice(Sys, "2-2", "152d:0578", "");
    std::string Cheap = UsbScsiDevice(Sys, "2-2", 3, "JMicron ", "Generic         ");
    Sys.Disk(Cheap + "/block/sdc", "sdc", makedev(8, 32), 1953525168, Cheap);
    Sys.Partition(Cheap + "/block/sdc", "sdc2", makedev(8, 34), 2, 206848, 1953318320);

    // A UAS enclosure that passes the disk's own pages on: they come before the bridge's serial.
    UsbDevice(Sys, "2-3", "174c:55aa", "MSFT30123456789");
    std::string Uas = UsbScsiDevice(Sys, "2-3", 4, "Seagate ", "ST2000DM008-2FR1");
    Sys.Write("devices/" + Uas + "/wwid", "naa.5000c500a1b2c3d4");
    Sys.UnitSerialPage(Uas, "        ZFL1B2C3");
    Sys.Disk(Uas + "/block/sdd", "sdd", makedev(8, 48), 3907029168, Uas);

    // A bridge that passes the serial page but no world-wide name.
    UsbDevice(Sys, "2-4", "1058:25a2", "575834314131");
    std::string Passport = UsbScsiDevice(Sys, "2-4", 5, "WD      ", "My Passport 25A2");
    Sys.UnitSerialPage(Passport, "WX41A1234567");
    Sys.Disk(Passport + "/block/sde", "sde", makedev(8, 64), 1953458176, Passport);

    // A USB device whose serial carries a line end and a control byte.
    UsbDevice(Sys, "2-5", "abcd:1234", "AB\ncrc32: 0\x01");
    std::string Hostile = UsbScsiDevice(Sys, "2-5", 6, "Bad\x1b[2J", "Stick");
    Sys.Disk(Hostile + "/block/sdf", "sdf", makedev(8, 80), 2048, Hostile);

    // virtio-blk: the PCI vendor id on the virtio device, the serial on the disk.
    const std::string Virtio = std::string(Pci) + "/0000:00:02.0/virtio1";
    Sys.Write("devices/" + Virtio + "/vendor", "0x1af4");
    Sys.Write("devices/" + Virtio + "/device", "0x0002");
    Sys.Link("devices/" + Virtio + "/subsystem", Sys.Path("bus/virtio"));
    Sys.Disk(Virtio + "/block/vda", "vda", makedev(253, 0), 131072, Virtio);
    Sys.Write("devices/" + Virtio + "/block/vda/serial", "RIG-VB-0001");
    const std::string Bare = std::string(Pci) + "/0000:00:03.0/virtio2";
    Sys.Write("devices/" + Bare + "/vendor", "0x1af4");
    Sys.Link("devices/" + Bare + "/subsystem", Sys.Path("bus/virtio"));
    Sys.Disk(Bare + "/block/vdb", "vdb", makedev(253, 16), 131072, Bare);

    // A SCSI disk (virtio-scsi, or SATA through libata) with its world-wide name and serial page.
    const std::string Scsi = std::string(Pci) + "/0000:00:06.0/virtio3/host0/target0:0:0/0:0:0:0";
    Sys.Write("devices/" + Scsi + "/vendor", "QEMU    ");
    Sys.Write("devices/" + Scsi + "/model", "QEMU HARDDISK   ");
    Sys.Write("devices/" + Scsi + "/wwid", "naa.5000c50015ea71ac");
    Sys.UnitSerialPage(Scsi, "RIG-SD-0001");
    Sys.Link("devices/" + Scsi + "/subsystem", Sys.Path("bus/scsi"));
    Sys.Disk(Scsi + "/block/sda", "sda", makedev(8, 0), 131072, Scsi);

    // NVMe: the namespace sits right below its controller, which has the model and serial.
    const std::string Nvme = std::string(Pci) + "/0000:00:05.0/nvme/nvme0";
    Sys.Write("devices/" + Nvme + "/model", "QEMU NVMe Ctrl                          ");
    Sys.Write("devices/" + Nvme + "/serial", "RIG-NV-0001         ");
    Sys.Disk(Nvme + "/nvme0n1", "nvme0n1", makedev(259, 0), 131072, Nvme);
    Sys.Write("devices/" + Nvme + "/nvme0n1/wwid", "nvme.1b36-5249472d4e562d30303031-51454d55204e564d65204374726c-00000001");
    Sys.Partition(Nvme + "/nvme0n1", "nvme0n1p1", makedev(259, 1), 1, 2048, 129024);

    // A disk that sysfs says nothing of (a RAM disk, a disk of a driver without names).
    Sys.Disk("virtual/block/ram0", "ram0", makedev(1, 0), 8192, "");
    Sys.Partition("virtual/block/ram0", "ram0p1", makedev(259, 7), 1, 63, 8000);
}

const char* const Boot = "6c3a1f9e-2b7d-4e08-9a51-0d4c2e8b7f31";
const unsigned long long Sequence = 41;

// The identity that MediumIdentity gives Device on this machine, in this boot, at this attach.
std::string IdentityOf(dev_t Device, unsigned long long Bytes) {
    DiskFacts Facts;
    DiskFactsOf(Device, Facts);
    snprintf(Facts.Boot, sizeof Facts.Boot, "%s", Boot);
    Facts.Sequence = Sequence;
    char Identity[600];
    DiskIdentity(Facts, Bytes, Identity, sizeof Identity);
    return Identity;
}

std::string DescriptionOf(dev_t Device) {
    char Model[512];
    DiskModelOf(Device, Model, sizeof Model);
    return Model;
}

// Each kind of disk is named by the best of what it has, and described by what tells a technician
// which one it is.
TEST(DiskNames, EachKindOfDiskIsToldAndDescribedByTheRightNode) {
    FakeSysfs Sys;
    BuildMachine(Sys);
    const std::string Weak = std::string("disk boot=") + Boot + " diskseq=41";
    const struct {
        const char* Name;
        dev_t Device;
        unsigned long long Bytes;
        std::string Identity;
        std::string Description;  // of the whole disk
    } Rows[] = {
        {"USB stick: its USB device's serial and id, the disk's vendor and model", makedev(8, 16), 30752636928,
         "disk usb-serial=4C530001230812113325 usb-id=0781:5583 vendor=SanDisk model=Ultra partition=0 size=30752636928",
         "USB disk SanDisk Ultra 4C530001230812113325"},
        {"a partition of it", makedev(8, 17), 30751588352,
         "disk usb-serial=4C530001230812113325 usb-id=0781:5583 vendor=SanDisk model=Ultra partition=1 size=30751588352", ""},
        {"USB enclosure without a serial: never the root hub's, one attach only", makedev(8, 32), 1000204886016,
         Weak + " size=1000204886016", "USB disk JMicron Generic"},
        {"a partition of it: its start as well", makedev(8, 34), 1000098979840,
         Weak + " partition-start=206848 size=1000098979840", ""},
        {"UAS enclosure passing the disk's own pages: its WWN first", makedev(8, 48), 2000398934016,
         "disk wwid=naa.5000c500a1b2c3d4 partition=0 size=2000398934016", "USB disk Seagate ST2000DM008-2FR1 ZFL1B2C3"},
        {"bridge passing the serial page: the disk's serial first", makedev(8, 64), 1000170586112,
         "disk serial=WX41A1234567 partition=0 size=1000170586112", "USB disk WD My Passport 25A2 WX41A1234567"},
        {"USB serial with a line end and a control byte", makedev(8, 80), 1048576,
         "disk usb-serial=AB?crc32:_0? usb-id=abcd:1234 vendor=Bad?[2J model=Stick partition=0 size=1048576",
         "USB disk Bad\x1b[2J Stick AB\ncrc32: 0\x01"},
        {"virtio disk with a serial", makedev(253, 0), 67108864, "disk serial=RIG-VB-0001 partition=0 size=67108864",
         "virtio disk RIG-VB-0001"},
        {"virtio disk without one", makedev(253, 16), 67108864, Weak + " size=67108864", "virtio disk"},
        {"SCSI disk with WWN and serial page", makedev(8, 0), 67108864,
         "disk wwid=naa.5000c50015ea71ac partition=0 size=67108864", "QEMU QEMU HARDDISK RIG-SD-0001"},
        {"NVMe namespace", makedev(259, 0), 67108864,
         "disk wwid=nvme.1b36-5249472d4e562d30303031-51454d55204e564d65204374726c-00000001 partition=0 size=67108864",
         "QEMU NVMe Ctrl RIG-NV-0001"},
        {"NVMe partition, major 259", makedev(259, 1), 66060288,
         "disk wwid=nvme.1b36-5249472d4e562d30303031-51454d55204e564d65204374726c-00000001 partition=1 size=66060288", ""},
        {"a disk with no names", makedev(1, 0), 4194304, Weak + " size=4194304", ""},
        {"a partition of it, major 259", makedev(259, 7), 4096000, Weak + " partition-start=63 size=4096000", ""},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        EXPECT_EQ(IdentityOf(Row.Device, Row.Bytes), Row.Identity);
        bool IsPartition = false;
        WholeDiskOf(Row.Device, IsPartition);
        if (!IsPartition) {
            EXPECT_EQ(DescriptionOf(Row.Device), Row.Description);
        }
    }
}

// A partition belongs to its disk through the directory it sits in, majors of 256 and more too.
TEST(DiskNames, APartitionFindsItsWholeDisk) {
    FakeSysfs Sys;
    BuildMachine(Sys);
    const struct {
        dev_t Device;
        dev_t Whole;
        bool IsPartition;
    } Rows[] = {
        {makedev(8, 17), makedev(8, 16), true},
        {makedev(8, 16), makedev(8, 16), false},
        {makedev(259, 1), makedev(259, 0), true},
        {makedev(259, 7), makedev(1, 0), true},
        {makedev(259, 0), makedev(259, 0), false},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(FakeSysfs::Number(Row.Device));
        bool IsPartition = !Row.IsPartition;
        EXPECT_EQ(WholeDiskOf(Row.Device, IsPartition), Row.Whole);
        EXPECT_EQ(IsPartition, Row.IsPartition);
    }
}

// Identity with the mark of this run ("4711-0123456789abcdef": the process id and 16 hex digits)
// written MARK; the identity unchanged where it holds no well-formed mark.
std::string WithoutRunMark(const std::string& Identity) {
    const std::string Key = "run=";
    size_t At = Identity.find(Key);
    if (At == std::string::npos) return Identity;
    size_t Start = At + Key.size(), End = Identity.find(' ', Start);
    std::string Mark = Identity.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    size_t Dash = Mark.find('-');
    if (Dash == std::string::npos || Dash == 0 || Mark.size() - Dash - 1 != 16) return Identity;
    if (Mark.find_first_not_of("0123456789") != Dash) return Identity;
    if (Mark.find_first_not_of("0123456789abcdef", Dash + 1) != std::string::npos) return Identity;
    return Identity.substr(0, Start) + "MARK" + (End == std::string::npos ? "" : Identity.substr(End));
}

// Where the boot, the disk's sequence number or a partition's start cannot be told, an identity
// without names holds for this run alone: nothing made now may be taken for a later medium.
TEST(DiskNames, WithoutBootOrSequenceADiskWithNoNamesIsToldForThisRunOnly) {
    const struct {
        const char* Name;
        const char* Boot;
        unsigned long long Sequence;
        bool IsPartition;
        const char* Start;
        const char* Expected;  // MARK for this run's mark
    } Rows[] = {
        {"all known", "b-1", 7, false, "", "disk boot=b-1 diskseq=7 size=512"},
        {"a partition, all known", "b-1", 7, true, "2048", "disk boot=b-1 diskseq=7 partition-start=2048 size=512"},
        {"no boot id", "", 7, false, "", "disk run=MARK size=512"},
        {"no sequence number", "b-1", 0, false, "", "disk run=MARK size=512"},
        {"a partition without its start", "b-1", 7, true, "", "disk run=MARK size=512"},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        DiskFacts Facts{};
        Facts.IsPartition = Row.IsPartition;
        snprintf(Facts.Number, sizeof Facts.Number, "1");
        snprintf(Facts.Start, sizeof Facts.Start, "%s", Row.Start);
        snprintf(Facts.Boot, sizeof Facts.Boot, "%s", Row.Boot);
        Facts.Sequence = Row.Sequence;
        char Identity[600];
        DiskIdentity(Facts, 512, Identity, sizeof Identity);
        EXPECT_EQ(WithoutRunMark(Identity), Row.Expected);
        EXPECT_EQ(HowIdentityTells(Identity), MediumTold::ForOneAttach);
    }
}

// A name cut to fit the identity would lose the size at its end and could stand for other disks:
// one too long is no name, and the disk is told for one attach.
TEST(DiskNames, ANameTooLongToKeepWholeTellsTheDiskForOneAttach) {
    DiskFacts Facts{};
    snprintf(Facts.Names.Wwid, sizeof Facts.Names.Wwid, "naa.%0200d", 7);
    snprintf(Facts.Boot, sizeof Facts.Boot, "b-1");
    Facts.Sequence = 9;
    const struct {
        size_t Size;
        std::string Identity;
    } Rows[] = {
        {600, std::string("disk wwid=naa.") + std::string(199, '0') + "7 partition=0 size=1000204886016"},
        {246, "disk wwid=naa." + std::string(199, '0') + "7 partition=0 size=1000204886016"},
        {245, "disk boot=b-1 diskseq=9 size=1000204886016"},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Size);
        char Identity[600];
        DiskIdentity(Facts, 1000204886016, Identity, Row.Size);
        EXPECT_EQ(std::string(Identity), Row.Identity);
    }
}

// How surely an identity tells its medium decides what recovery says of a record: the forms of
// this version and the older "disk device=", each read back from a record's header.
TEST(DiskNames, HowAnIdentityTellsItsMediumComesBackFromTheRecord) {
    const struct {
        const char* Identity;
        MediumTold ToldBy;
    } Rows[] = {
        {"image dev=2049 ino=12 birth=1798199746.708458570 size=1048576", MediumTold::Surely},
        {"image dev=2049 ino=12 birth=unknown run=77-0123456789abcdef size=1048576", MediumTold::Surely},
        {"disk wwid=naa.5000c50015ea71ac partition=0 size=67108864", MediumTold::Surely},
        {"disk serial=RIG-VB-0001 partition=1 size=67108864", MediumTold::Surely},
        {"disk usb-serial=4C53 usb-id=0781:5583 vendor=SanDisk model=Ultra partition=0 size=512", MediumTold::ByUsbBridge},
        {"disk boot=b-1 diskseq=7 size=512", MediumTold::ForOneAttach},
        {"disk run=77-0123456789abcdef size=512", MediumTold::ForOneAttach},
        {"disk device=8:32 size=1000204886016", MediumTold::ForOneAttach},
    };
    RandomPattern Random{};
    uint8_t Sector[KeptBytes] = {};
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Identity);
        EXPECT_EQ(HowIdentityTells(Row.Identity), Row.ToldBy);
        char Record[8192];
        size_t Size = ComposeRecord(Record, sizeof Record - 1, 0x80, "/dev/sdb", Row.Identity, Text("01/01/2027 10:00:00"),
                                    Sector, Random);
        ASSERT_GT(Size, 0u);
        KeptSector Kept{};
        Kept.ToldBy = Row.ToldBy == MediumTold::Surely ? MediumTold::ForOneAttach : MediumTold::Surely;
        char Identity[600], Drive[16];
        ParseRecord(Record, Size, Kept, Identity, Drive);
        EXPECT_TRUE(Kept.Intact);
        EXPECT_STREQ(Identity, Row.Identity);
        EXPECT_EQ(Kept.ToldBy, Row.ToldBy);
    }
}

// The loop driver gives its backing file's device in the kernel's encoding: 12 bits of major and
// 20 of minor, the minor's low byte first. Majors of 256 and more (259: NVMe, the partitions of a
// loop device) and minors of 256 and more are where glibc's encoding parts from it.
TEST(DeviceNumbers, TheKernelsEncodingIsDecodedWhole) {
    const struct {
        unsigned Major, Minor;
    } Rows[] = {{8, 1}, {0, 45}, {7, 300}, {259, 0}, {259, 3}, {259, 1048575}, {4095, 255}, {511, 70000}};
    for (const auto& Row : Rows) {
        SCOPED_TRACE(std::to_string(Row.Major) + ":" + std::to_string(Row.Minor));
        unsigned long long Encoded = (Row.Minor & 0xFFu) | (Row.Major << 8) | ((Row.Minor & ~0xFFu) << 12);
        dev_t Device = DeviceOfKernelEncoding(Encoded);
        EXPECT_EQ(major(Device), Row.Major);
        EXPECT_EQ(minor(Device), Row.Minor);
    }
}

// The same through the loop driver itself: a loop device over a file on a partition of another
// loop device, whose device number has major 259, names that file's device whole.
TEST(DeviceNumbers, ALoopDeviceOverAFileOnAMajorAbove255NamesItsFile) {
    support::TempDir Dir("major");
    const std::string Outer = Dir.File("outer.img");
    {
        std::vector<char> Bytes(16 << 20, 0);
        // One partition from sector 2048 to the end, in an MBR partition table.
        unsigned char Entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x78, 0, 0};
        memcpy(&Bytes[446], Entry, sizeof Entry);
        Bytes[510] = 0x55;
        Bytes[511] = static_cast<char>(0xAA);
        std::ofstream(Outer, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    support::LoopDevice OuterLoop;
    std::string Why = OuterLoop.Attach(Outer, false, {"-P"});
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Partition = OuterLoop.Partition(1);
    ASSERT_FALSE(Partition.empty()) << "no partition node for " << OuterLoop.Device();
    if (support::RunTool({"mkfs.ext4", "-q", "-F", Partition}) != 0) SKIP_WITHOUT("mkfs.ext4 failed (is e2fsprogs installed?)");
    const std::string Point = Dir.File("mnt");
    fs::create_directories(Point);
    ASSERT_EQ(support::RunTool({"mount", Partition, Point}), 0);
    struct Unmount {
        std::string Point;
        ~Unmount() { support::RunTool({"umount", Point}); }
    } Mounted{Point};
    const std::string Inner = Point + "/inner.img";
    std::ofstream(Inner, std::ios::binary).write(std::string(1 << 20, '\x5A').data(), 1 << 20);
    struct stat File;
    ASSERT_EQ(stat(Inner.c_str(), &File), 0);
    ASSERT_GE(major(File.st_dev), 256u) << "the partition's file system is not on a major of 256 or more: the case is not made";
    {
        support::LoopDevice InnerLoop;
        ASSERT_EQ(InnerLoop.Attach(Inner), "");
        int Fd = open(InnerLoop.Device().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        struct stat Node;
        ASSERT_EQ(fstat(Fd, &Node), 0);
        LoopBacking Backing{};
        ASSERT_TRUE(LoopBackingOf(Fd, Node.st_rdev, Backing));
        close(Fd);
        EXPECT_EQ(major(Backing.Device), major(File.st_dev));
        EXPECT_EQ(minor(Backing.Device), minor(File.st_dev));
        EXPECT_EQ(Backing.Inode, File.st_ino);
        EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino), std::vector<dev_t>{Node.st_rdev});
    }
}

// Every loop device over a file, and only those, each time it is asked: one attached since the
// last look is found, one detached since is gone, and one over another file is never counted.
TEST(DeviceNumbers, TheLoopDevicesOverAFileAreLookedForAnewEachTime) {
    support::TempDir Dir("loops-over");
    const std::string Image = Dir.File("one.img"), Other = Dir.File("other.img");
    for (const std::string& Path : {Image, Other})
        std::ofstream(Path, std::ios::binary).write(std::string(1 << 20, '\0').data(), 1 << 20);
    struct stat File;
    ASSERT_EQ(stat(Image.c_str(), &File), 0);
    auto NodeOf = [](const support::LoopDevice& Loop) {
        struct stat Node;
        return stat(Loop.Device().c_str(), &Node) == 0 ? Node.st_rdev : dev_t(0);
    };
    auto Sorted = [](std::vector<dev_t> Devices) {
        std::sort(Devices.begin(), Devices.end());
        return Devices;
    };
    support::LoopDevice Elsewhere, First, Second;
    std::string Why = Elsewhere.Attach(Other);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino), std::vector<dev_t>{}) << "only a loop device over another file";
    ASSERT_EQ(First.Attach(Image), "");
    EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino), std::vector<dev_t>{NodeOf(First)});
    ASSERT_EQ(Second.Attach(Image, true), "");
    EXPECT_EQ(Sorted(LoopDevicesOver(File.st_dev, File.st_ino)), Sorted({NodeOf(First), NodeOf(Second)}));
    EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino, {NodeOf(First)}), std::vector<dev_t>{NodeOf(Second)})
        << "one that the caller has already is not given again";
    const dev_t Left = NodeOf(Second);
    First.DetachAndWaitUntilGone();
    EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino), std::vector<dev_t>{Left});
}

// The kernel's list of block devices for a test: a file of the test's own in its place, for as long
// as the object stands; with no lines, a list that cannot be read.
class FakeBlockDeviceList {
public:
    explicit FakeBlockDeviceList(const std::string& Path, const std::vector<std::string>& Lines = {})
        : Path_(Path), Saved_(BlockDeviceList) {
        if (!Lines.empty()) {
            std::ofstream Out(Path_);
            Out << "major minor  #blocks  name\n\n";
            for (const std::string& Line : Lines) Out << Line << "\n";
        }
        BlockDeviceList = Path_.c_str();
    }
    ~FakeBlockDeviceList() { BlockDeviceList = Saved_; }
    FakeBlockDeviceList(const FakeBlockDeviceList&) = delete;
    FakeBlockDeviceList& operator=(const FakeBlockDeviceList&) = delete;

private:
    std::string Path_;
    const char* Saved_;
};

// A scratch image of 1 MiB with a loop device over it, for the looks at the loop devices over a file.
struct LoopOverImage {
    support::TempDir Dir;
    std::string Image;
    support::LoopDevice Loop;
    struct stat File = {};  // the image
    struct stat Node = {};  // the loop device
    std::string Name;       // its kernel name, "loop3"

    explicit LoopOverImage(const char* Tag) : Dir(Tag), Image(Dir.File("one.img")) {}
    // "" once both stand, else why not (no loop device here: the caller skips).
    std::string Make() {
        std::ofstream(Image, std::ios::binary).write(std::string(1 << 20, '\0').data(), 1 << 20);
        if (stat(Image.c_str(), &File) != 0) return "the image could not be made";
        std::string Why = Loop.Attach(Image);
        if (!Why.empty()) return Why;
        if (stat(Loop.Device().c_str(), &Node) != 0) return "the loop device has no node";
        Name = fs::path(Loop.Device()).filename();
        return "";
    }
};

// The loop devices are the whole loop devices of the kernel's list, each asked what it is over: a
// partition of one, or another disk, is never taken for one, and a device that the list does not
// name is not looked for elsewhere (here one that is bound all along).
TEST(DeviceNumbers, TheLoopDevicesOverAFileAreTheWholeLoopDevicesOfTheList) {
    LoopOverImage Over("loops-list");
    std::string Why = Over.Make();
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const struct stat &File = Over.File, &Node = Over.Node;
    const std::string& Name = Over.Name;
    const std::string Numbers = std::to_string(major(Node.st_rdev)) + " " + std::to_string(minor(Node.st_rdev));
    struct Case {
        const char* What;
        std::vector<std::string> Lines;
        std::vector<dev_t> Found;
    };
    const Case Cases[] = {
        {"the device among others", {" 254 0 100 vda", "   " + Numbers + " 1024 " + Name, " 259 7 512 " + Name + "p1"}, {Node.st_rdev}},
        {"only its partition's name and another disk", {" 259 7 512 " + Name + "p1", " 254 0 100 vda"}, {}},
        {"a name that is loop and more", {"   " + Numbers + " 1024 " + Name + "x", "   " + Numbers + " 1024 loop"}, {}},
    };
    for (const Case& C : Cases) {
        FakeBlockDeviceList List(Over.Dir.File("partitions"), C.Lines);
        EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino), C.Found) << C.What;
    }
}

// Where the kernel's list of block devices and the virtual devices' directory cannot be read, the
// loop devices are found through /sys/block (here a tree of the test's own whose block/ leads to
// the real device's directory).
TEST(DeviceNumbers, TheLoopDevicesOverAFileAreFoundThroughBlockAlone) {
    LoopOverImage Over("loops-block");
    std::string Why = Over.Make();
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const struct stat &File = Over.File, &Node = Over.Node;
    const std::string& Name = Over.Name;
    FakeSysfs Sysfs;
    fs::create_directories(Sysfs.Path("block"));
    fs::create_directory_symlink("/sys/devices/virtual/block/" + Name, Sysfs.Path("block/" + Name));
    Sysfs.Write("block/loop4095/dev", "7:4095");  // never bound: no loop directory
    FakeBlockDeviceList Unreadable(Over.Dir.File("no-such-list"));
    EXPECT_EQ(LoopDevicesOver(File.st_dev, File.st_ino), std::vector<dev_t>{Node.st_rdev});
}

// ---- A real device with no names: one attach -----------------------------------------------------

// What the kernel says of Name's attach in the real sysfs (read before a fake one is put in place).
std::string RealAttribute(const std::string& Path) {
    std::ifstream In(Path);
    std::string Value;
    std::getline(In, Value);
    return Value;
}

// The identity that MediumIdentity gives Node, opened in a process of its own: what a later run of
// the program would see.
std::string IdentityInAnotherProcess(const std::string& Node) {
    return support::OutputOfAChild([&Node] {
        int Fd = open(Node.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat Status;
        char Identity[600];
        if (Fd >= 0 && fstat(Fd, &Status) == 0 && MediumIdentity(Fd, Status.st_rdev, 4096, Identity, sizeof Identity))
            return std::string(Identity);
        return std::string();
    });
}

std::string IdentityHere(const std::string& Node) {
    int Fd = open(Node.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return "cannot open " + Node;
    struct stat Status;
    char Identity[600] = "";
    bool Told = fstat(Fd, &Status) == 0 && MediumIdentity(Fd, Status.st_rdev, 4096, Identity, sizeof Identity);
    close(Fd);
    return Told ? Identity : "";
}

// A loop device with a partition, seen through a sysfs that says nothing of it (no loop driver, no
// names): the device of a driver that names nothing, with the real kernel's sequence number. The
// identity holds across opens and processes within one attach, and a new attach (another disk at
// the node, or this one plugged in again) is another medium.
TEST(NamelessDisk, IsToldForOneAttachByTheBootAndTheDisksSequenceNumber) {
    support::TempDir Dir("nameless");
    const std::string Image = Dir.File("disk.img");
    {
        std::vector<char> Bytes(8 << 20, 0);
        // One partition from sector 2048, in an MBR partition table.
        unsigned char Entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x38, 0, 0};
        memcpy(&Bytes[446], Entry, sizeof Entry);
        Bytes[510] = 0x55;
        Bytes[511] = static_cast<char>(0xAA);
        std::ofstream(Image, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    support::LoopDevice Loop;
    std::string Why = Loop.Attach(Image, false, {"-P"});
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Part = Loop.Partition(1);
    ASSERT_FALSE(Part.empty()) << "no partition node for " << Loop.Device();
    const std::string BootId = RealAttribute("/proc/sys/kernel/random/boot_id");
    ASSERT_FALSE(BootId.empty());

    // The sysfs of the attach as the real one gives it, without the loop driver's directory.
    struct Attach {
        std::string Whole, Part;
        std::string Sequence;
    };
    auto SeenNameless = [&](FakeSysfs& Sys, const Attach& Now) {
        struct stat Whole, Partition;
        ASSERT_EQ(stat(Now.Whole.c_str(), &Whole), 0);
        ASSERT_EQ(stat(Now.Part.c_str(), &Partition), 0);
        const std::string Name = fs::path(Now.Whole).filename();
        Sys.Disk("virtual/block/" + Name, Name, Whole.st_rdev, 16384, "");
        Sys.Partition("virtual/block/" + Name, fs::path(Now.Part).filename(), Partition.st_rdev, 1, 2048, 14336);
    };
    auto Sequence = [](const std::string& Node) {
        return RealAttribute("/sys/block/" + std::string(fs::path(Node).filename()) + "/diskseq");
    };

    Attach First = {Loop.Device(), Part, Sequence(Loop.Device())};
    ASSERT_FALSE(First.Sequence.empty());
    std::string WholeFirst, PartFirst;
    {
        FakeSysfs Sys;
        SeenNameless(Sys, First);
        WholeFirst = IdentityHere(First.Whole);
        PartFirst = IdentityHere(First.Part);
        EXPECT_EQ(WholeFirst, "disk boot=" + BootId + " diskseq=" + First.Sequence + " size=4096");
        // A partition answers with its whole disk's sequence number, and adds its start.
        EXPECT_EQ(PartFirst, "disk boot=" + BootId + " diskseq=" + First.Sequence + " partition-start=2048 size=4096");
        EXPECT_EQ(IdentityHere(First.Whole), WholeFirst) << "opened again";
        EXPECT_EQ(IdentityInAnotherProcess(First.Whole), WholeFirst) << "a later run in the same attach";
        EXPECT_EQ(IdentityInAnotherProcess(First.Part), PartFirst);
    }

    // Plugged in again: the same image, perhaps at the same node, is another attach.
    Loop.Detach();
    Why = Loop.Attach(Image, false, {"-P"});
    ASSERT_TRUE(Why.empty()) << Why;
    const std::string PartAgain = Loop.Partition(1);
    ASSERT_FALSE(PartAgain.empty());
    Attach Second = {Loop.Device(), PartAgain, Sequence(Loop.Device())};
    ASSERT_NE(Second.Sequence, First.Sequence);
    {
        FakeSysfs Sys;
        SeenNameless(Sys, Second);
        EXPECT_EQ(IdentityHere(Second.Whole), "disk boot=" + BootId + " diskseq=" + Second.Sequence + " size=4096");
        EXPECT_NE(IdentityHere(Second.Whole), WholeFirst);
        EXPECT_NE(IdentityHere(Second.Part), PartFirst);
    }
}

}  // namespace
