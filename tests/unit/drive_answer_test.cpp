// What a drive answers to a single command, turned into the BIOS status: SCSI sense (fixed and
// descriptor formats), host and SCSI statuses, NVMe completion statuses; and which block devices
// may be sent such a command at all.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "linux/nvme.h"
#include "linux/passthrough.h"
#include "linux/scsi.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sense data in fixed format (18 bytes, additional length 10), current error.
Bytes FixedSense(uint8_t Key, uint8_t Asc, uint8_t Ascq) {
    // The size follows from the length field: 8 bytes up to and including byte 7, plus the 10 that
    // byte 7 announces, make 18. A test that shortens byte 7 makes the codes at 12 and 13 count as
    // absent although the buffer still holds them.
    Bytes Sense(18, 0);
    // 0x70 is the response code for a current error in fixed format. The deferred form, 0x71, is
    // put in by the test that needs it.
    Sense[0] = 0x70;
    Sense[2] = Key;
    Sense[7] = 10;
    Sense[12] = Asc;
    Sense[13] = Ascq;
    return Sense;
}

// Sense data in descriptor format, with no descriptors.
Bytes DescriptorSense(uint8_t Key, uint8_t Asc, uint8_t Ascq) { return Bytes{0x72, Key, Asc, Ascq, 0, 0, 0, 0}; }

// Builds the outcome of a command that ended in check condition with this sense. The copy is as
// long as the vector, so the sense must fit both the outcome's buffer and an 8-bit length; the
// longest used here is 18 bytes. The fields not set here keep their defaults, so no ioctl or host
// failure hides the sense.
ScsiOutcome CheckCondition(const Bytes& Sense) {
    ScsiOutcome Outcome;
    Outcome.ScsiStatus = ScsiCheckCondition;
    memcpy(Outcome.Sense, Sense.data(), Sense.size());
    Outcome.SenseLength = static_cast<uint8_t>(Sense.size());
    return Outcome;
}

// One sense and the BIOS status expected for it in each direction. The two differ where the same
// answer means something else to a writer: a recovered error is 0x11 on a read, since the data was
// corrected, but plain success on a write. Says only labels a failure.
struct SenseRow {
    const char* Says;
    uint8_t Key, Asc, Ascq;
    uint8_t OnRead, OnWrite;
};

// One row for each line of the table of what a drive says, and more than one where a line names
// several answers.
const SenseRow SenseRows[] = {
    {"recovered error", 0x1, 0x17, 0x01, 0x11, 0x00},
    {"recovered error, ECC", 0x1, 0x18, 0x00, 0x11, 0x00},
    {"medium error, unrecovered read error", 0x3, 0x11, 0x00, 0x10, 0x20},
    {"medium error, write error", 0x3, 0x0C, 0x00, 0x10, 0x20},
    {"medium error, positioning error", 0x3, 0x15, 0x01, 0x40, 0x40},
    {"hardware error, positioning error", 0x4, 0x15, 0x00, 0x40, 0x40},
    {"medium error, record not found", 0x3, 0x14, 0x01, 0x04, 0x04},
    {"illegal request, LBA out of range", 0x5, 0x21, 0x00, 0x04, 0x04},
    {"medium error, data synchronization mark error", 0x3, 0x16, 0x00, 0x02, 0x20},
    {"data protect, write protected", 0x7, 0x27, 0x00, 0x20, 0x03},
    {"data protect, space allocation failed", 0x7, 0x27, 0x07, 0x20, 0x03},
    {"illegal request, invalid opcode", 0x5, 0x20, 0x00, 0x01, 0x01},
    {"illegal request, invalid field in CDB", 0x5, 0x24, 0x00, 0x01, 0x01},
    {"unit attention, medium changed", 0x6, 0x28, 0x00, 0x06, 0x06},
    {"unit attention, reset", 0x6, 0x29, 0x00, 0x06, 0x06},
    {"unit attention, capacity changed", 0x6, 0x2A, 0x09, 0x06, 0x06},
    {"not ready, medium not present", 0x2, 0x3A, 0x00, 0x80, 0x80},
    {"not ready, becoming ready", 0x2, 0x04, 0x01, 0x80, 0x80},
    {"aborted command", 0xB, 0x00, 0x00, 0x20, 0x20},
    {"hardware error, internal target failure", 0x4, 0x44, 0x00, 0x20, 0x20},
    {"no sense", 0x0, 0x00, 0x00, 0x20, 0x20},
    {"volume overflow", 0xD, 0x00, 0x00, 0x20, 0x20},
    {"miscompare", 0xE, 0x1D, 0x00, 0x20, 0x20},
};

// Runs each row through both formats and both directions, so 23 rows give 92 decodes. The expected
// status does not depend on the format: key 0x3 with ASC 0x11 must give 0x10 on a read and 0x20 on
// a write whether the key came from byte 2 or from byte 1.
TEST(ScsiAnswer, EverySenseInBothFormatsGivesItsStatusAndIsKept) {
    for (const SenseRow& Row : SenseRows) {
        for (bool Descriptor : {false, true}) {
            Bytes Sense = Descriptor ? DescriptorSense(Row.Key, Row.Asc, Row.Ascq) : FixedSense(Row.Key, Row.Asc, Row.Ascq);
            for (bool Writing : {false, true}) {
                // A new answer for each decode, so that a sense kept by the previous pass cannot
                // satisfy the checks below.
                DriveAnswer Answer;
                uint8_t Status = StatusOfScsiOutcome(CheckCondition(Sense), Writing, Answer);
                SCOPED_TRACE(std::string(Row.Says) + (Descriptor ? ", descriptor format" : ", fixed format") +
                             (Writing ? ", write" : ", read"));
                EXPECT_EQ(Status, Writing ? Row.OnWrite : Row.OnRead);
                EXPECT_TRUE(Answer.HasSense);
                EXPECT_EQ(Answer.SenseKey, Row.Key);
                EXPECT_EQ(Answer.Asc, Row.Asc);
                EXPECT_EQ(Answer.Ascq, Row.Ascq);
                // A SCSI sense must not be mistaken for an NVMe status when the answer is reported
                // later.
                EXPECT_FALSE(Answer.HasNvmeStatus);
            }
        }
    }
}

// The decode order: the ioctl's failure, then the host, then the SCSI status, then the sense; what
// decides comes first, whatever the later fields hold.
struct OutcomeRow {
    const char* Case;
    ScsiOutcome Outcome;
    uint8_t OnRead, OnWrite;
    // Whether the answer must carry the sense. It is true only where decoding got as far as a
    // readable sense; an earlier cause leaves it out even if sense bytes are present.
    bool SenseKept;
};

// Returns a changed copy, so Recovered and Plain stay as they were for the next row. The sense
// bytes pass through untouched, but all four other fields are replaced: a row that wants its sense
// read must name ScsiCheckCondition again, because passing 0 would turn it into a good status.
ScsiOutcome With(ScsiOutcome Outcome, int IoctlError, uint16_t Host, uint8_t Status, int Residual) {
    Outcome.IoctlError = IoctlError;
    Outcome.HostStatus = Host;
    Outcome.ScsiStatus = Status;
    Outcome.Residual = Residual;
    return Outcome;
}

TEST(ScsiAnswer, TheIoctlThenTheHostThenTheStatusDecide) {
    // A recovered error is the telling sense to hide under a failure: alone it gives 0x11 on a
    // read and 0x00 on a write, so if it were decoded too early, a lost device or a timed-out host
    // would pass for a success. The last row shows that it also outranks a residual, which counts
    // against a command only when the status is good.
    const ScsiOutcome Recovered = CheckCondition(FixedSense(0x1, 0x17, 0x00));
    // The defaults must describe a command that went well, as the first row checks; the other rows
    // built on it then fail for the one thing they change.
    const ScsiOutcome Plain;
    const OutcomeRow Rows[] = {
        {"good", Plain, 0x00, 0x00, false},
        {"the device is gone (ENODEV)", With(Recovered, ENODEV, 0, ScsiCheckCondition, 0), 0x80, 0x80, false},
        {"the device is gone (ENXIO)", With(Plain, ENXIO, 0, 0, 0), 0x80, 0x80, false},
        {"interrupted: the command has ended", With(Plain, EINTR, 0, 0, 0), 0x80, 0x80, false},
        {"another ioctl failure", With(Plain, EIO, 0, 0, 0), 0x20, 0x20, false},
        {"not permitted after the probe", With(Plain, EACCES, 0, 0, 0), 0x20, 0x20, false},
        {"host timed out, over a sense", With(Recovered, 0, HostTimeOut, ScsiCheckCondition, 0), 0x80, 0x80, false},
        {"host lost the target", With(Plain, 0, HostNoConnect, 0, 0), 0x80, 0x80, false},
        {"host: bad target", With(Plain, 0, 0x04, 0, 0), 0x20, 0x20, false},
        {"host: error, over a sense", With(Recovered, 0, 0x07, ScsiCheckCondition, 0), 0x20, 0x20, false},
        {"busy", With(Plain, 0, 0, ScsiBusy, 0), 0x20, 0x20, false},
        {"reservation conflict", With(Plain, 0, 0, ScsiReservationConflict, 0), 0x20, 0x20, false},
        {"task set full", With(Plain, 0, 0, 0x28, 0), 0x20, 0x20, false},
        {"good, but bytes were not moved", With(Plain, 0, 0, ScsiGood, 512), 0x20, 0x20, false},
        {"check condition without sense", With(Plain, 0, 0, ScsiCheckCondition, 0), 0x20, 0x20, false},
        {"check condition, sense of no known format", With(CheckCondition(Bytes{0x7F, 0x03, 0x11, 0}), 0, 0, ScsiCheckCondition, 0),
         0x20, 0x20, false},
        {"recovered error with a residual", With(Recovered, 0, 0, ScsiCheckCondition, 512), 0x11, 0x00, true},
    };
    for (const OutcomeRow& Row : Rows) {
        for (bool Writing : {false, true}) {
            DriveAnswer Answer;
            SCOPED_TRACE(std::string(Row.Case) + (Writing ? ", write" : ", read"));
            EXPECT_EQ(StatusOfScsiOutcome(Row.Outcome, Writing, Answer), Writing ? Row.OnWrite : Row.OnRead);
            EXPECT_EQ(Answer.HasSense, Row.SenseKept);
        }
    }
}

// A sense cut short, a deferred error, a key beyond the low nibble.
TEST(ScsiAnswer, SenseIsReadOnlyAsFarAsItGoes) {
    // Starting from 0xFF shows up an output that ParseSense leaves unset: a code that is absent
    // must come back as 0x00, not as whatever the caller had there.
    uint8_t Key = 0xFF, Asc = 0xFF, Ascq = 0xFF;
    // The additional length says the codes are not there: a medium error of no named code.
    Bytes Cut = FixedSense(0x3, 0x14, 0x01);
    // 8 + 4 = 12 valid bytes, indexes 0 to 11, so the ASC at 12 and the ASCQ at 13 lie outside
    // although 18 bytes are passed.
    Cut[7] = 4;
    ASSERT_TRUE(ParseSense(Cut.data(), Cut.size(), Key, Asc, Ascq));
    EXPECT_EQ(Key, 0x3);
    EXPECT_EQ(Asc, 0x00);
    DriveAnswer Answer;
    // With its codes 0x14 and 0x01 this sense would be record not found, 0x04. Without them only
    // the key is left, and a medium error on a read is 0x10.
    EXPECT_EQ(StatusOfScsiOutcome(CheckCondition(Cut), false, Answer), 0x10);
    // Only 13 bytes came back: the ASC is there, the ASCQ is not.
    Bytes Short = FixedSense(0x3, 0x14, 0x01);
    // The count passed in limits the parse as well as the additional length does: 13 bytes end at
    // index 12, so the 0x01 at index 13 must not be read.
    ASSERT_TRUE(ParseSense(Short.data(), 13, Key, Asc, Ascq));
    EXPECT_EQ(Asc, 0x14);
    EXPECT_EQ(Ascq, 0x00);
    // The key of the fixed format is in byte 2, which two bytes do not reach, so there is nothing
    // to report.
    EXPECT_FALSE(ParseSense(Short.data(), 2, Key, Asc, Ascq));
    Bytes Descriptor = DescriptorSense(0x3, 0x11, 0x00);
    // Three bytes hold the key and the ASC but not the ASCQ. The descriptor format is refused
    // here, unlike the fixed one, where a missing ASCQ reads as 0.
    EXPECT_FALSE(ParseSense(Descriptor.data(), 3, Key, Asc, Ascq));
    EXPECT_FALSE(ParseSense(Descriptor.data(), 0, Key, Asc, Ascq));
    // Deferred errors, and the valid bit and the flags above the key.
    struct Deferred {
        const char* Form;
        Bytes Sense;
        std::vector<std::pair<size_t, uint8_t>> Set;  // bytes put in: where, what
        uint8_t Key, Asc;
    };
    // 0xF1 is the deferred code 0x71 with the valid bit on top, and 0xE3 is key 0x3 under three
    // flag bits. In the descriptor form 0x73 is the deferred code, and 0xF7 must come down to key
    // 0x7. A parser that compares byte 0 whole, or takes the key byte unmasked, fails here.
    const Deferred Cases[] = {
        {"fixed", FixedSense(0x3, 0x11, 0x00), {{0, 0xF1}, {2, 0xE3}}, 0x3, 0x11},
        {"descriptor", DescriptorSense(0x7, 0x27, 0x00), {{0, 0x73}, {1, 0xF7}}, 0x7, 0x27},
    };
    for (const Deferred& C : Cases) {
        Bytes Sense = C.Sense;
        for (const auto& [At, Value] : C.Set) Sense[At] = Value;
        ASSERT_TRUE(ParseSense(Sense.data(), Sense.size(), Key, Asc, Ascq)) << C.Form;
        EXPECT_EQ(Key, C.Key) << C.Form;
        EXPECT_EQ(Asc, C.Asc) << C.Form;
    }
}

// The medium counts as changed only for key 0x6 together with ASC 0x28. The refusals alter one
// condition at a time: another ASC, another key, then a host time-out that keeps the sense from
// counting. IsUnitAttention goes by the key, so a reset qualifies, while the same ASC under a
// recovered error does not.
TEST(ScsiAnswer, OnlyAUnitAttentionOfMediumChangedSaysTheMediumChanged) {
    EXPECT_TRUE(SaysMediumChanged(CheckCondition(FixedSense(0x6, 0x28, 0x00))));
    EXPECT_TRUE(SaysMediumChanged(CheckCondition(DescriptorSense(0x6, 0x28, 0x00))));
    EXPECT_FALSE(SaysMediumChanged(CheckCondition(FixedSense(0x6, 0x29, 0x00))));
    EXPECT_FALSE(SaysMediumChanged(CheckCondition(FixedSense(0x2, 0x28, 0x00))));
    EXPECT_FALSE(SaysMediumChanged(With(CheckCondition(FixedSense(0x6, 0x28, 0x00)), 0, HostTimeOut, ScsiCheckCondition, 0)));
    EXPECT_TRUE(IsUnitAttention(CheckCondition(FixedSense(0x6, 0x29, 0x02))));
    EXPECT_FALSE(IsUnitAttention(CheckCondition(FixedSense(0x1, 0x29, 0x00))));
    EXPECT_FALSE(IsUnitAttention(ScsiOutcome()));
}

// The block number goes into bytes 2 to 5, highest byte first, and the count into bytes 7 and 8.
// 0x01020304 has four different bytes, so a swapped order cannot pass.
TEST(ScsiCommands, EachCommandBlockCarriesItsBlockAndOneBlockToMove) {
    uint8_t Command[Command10Bytes];
    BuildRead10(Command, 0x01020304);
    EXPECT_EQ(Bytes(Command, Command + 10), (Bytes{0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 1, 0}));
    // The buffer still holds the read command, so this also checks that the old block number is
    // overwritten with zeros.
    BuildWrite10(Command, 0, false);
    EXPECT_EQ(Bytes(Command, Command + 10), (Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    // The flag sets 0x08 in byte 1, the force unit access bit, which asks the drive to finish the
    // write on the medium before it answers.
    BuildWrite10(Command, 0xFFFFFFFE, true);
    EXPECT_EQ(Bytes(Command, Command + 10), (Bytes{0x2A, 0x08, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0}));
    // Block 0 with a count of 0 means the whole cache rather than no blocks.
    BuildSynchronizeCache10(Command);
    EXPECT_EQ(Bytes(Command, Command + 10), (Bytes{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Filled with nonzero bytes because the right command is all zeros: a builder that wrote
    // nothing would otherwise pass.
    uint8_t Ready[Command6Bytes] = {1, 2, 3, 4, 5, 6};
    BuildTestUnitReady(Ready);
    EXPECT_EQ(Bytes(Ready, Ready + 6), Bytes(6, 0));
}

// ---- NVMe -----------------------------------------------------------------------------------

struct NvmeRow {
    const char* Says;
    int IoctlError;
    // The low 8 bits are the status code and the next 3 its type. Above them, 0x2000 says that
    // more information exists and 0x4000 that a retry is pointless; neither may change the result,
    // so 0x4281 decodes as 0x281.
    uint32_t Status;
    uint8_t OnRead, OnWrite;
};

const NvmeRow NvmeRows[] = {
    {"success", 0, 0x000, 0x00, 0x00},
    {"unrecovered read error", 0, 0x281, 0x10, 0x20},
    {"unrecovered read error, do not retry", 0, 0x4281, 0x10, 0x20},
    {"write fault", 0, 0x280, 0x10, 0x20},
    {"LBA out of range", 0, 0x080, 0x04, 0x04},
    {"namespace write protected", 0, 0x020, 0x20, 0x03},
    {"access denied", 0, 0x286, 0x20, 0x03},
    {"invalid opcode", 0, 0x001, 0x01, 0x01},
    {"invalid field, more", 0, 0x2002, 0x01, 0x01},
    {"host pathing error", 0, 0x370, 0x80, 0x80},
    {"aborted by the host", 0, 0x371, 0x80, 0x80},
    {"compare failure", 0, 0x285, 0x20, 0x20},
    {"invalid namespace", 0, 0x00B, 0x20, 0x20},
    {"internal error", 0, 0x006, 0x20, 0x20},
    {"timed out and cancelled", EINTR, 0, 0x80, 0x80},
    {"the controller is gone", ENODEV, 0, 0x80, 0x80},
    {"no such device", ENXIO, 0, 0x80, 0x80},
    {"another ioctl failure", EIO, 0, 0x20, 0x20},
};

TEST(NvmeAnswer, EveryStatusGivesItsBiosStatusAndIsKept) {
    for (const NvmeRow& Row : NvmeRows) {
        for (bool Writing : {false, true}) {
            DriveAnswer Answer;
            NvmeOutcome Outcome;
            Outcome.IoctlError = Row.IoctlError;
            Outcome.Status = Row.Status;
            SCOPED_TRACE(std::string(Row.Says) + (Writing ? ", write" : ", read"));
            EXPECT_EQ(StatusOfNvmeOutcome(Outcome, Writing, Answer), Writing ? Row.OnWrite : Row.OnRead);
            // A failed ioctl brought no completion, and success is nothing to report, so a status
            // is kept only when the ioctl worked and the status is not zero.
            bool Kept = Row.IoctlError == 0 && Row.Status != 0;
            EXPECT_EQ(Answer.HasNvmeStatus, Kept);
            if (Kept) {
                // The kept value loses the flags above bit 10: 0x4281 & 0x7FF is 0x281.
                EXPECT_EQ(Answer.NvmeStatus, Row.Status & 0x7FF);
            }
            EXPECT_FALSE(Answer.HasSense);
        }
    }
}

// The identify data of a namespace: format 0 of 512-byte blocks and no metadata, unless a row
// says otherwise.
TEST(NvmeAnswer, OnlyAFormatWithoutMetadataOrProtectionIsPlain) {
    struct Row {
        const char* Case;
        // Bits 0 to 3 are the low part of the format's index, and bits 5 and 6 the high part: 0x21
        // is 1 + 16 = 17. Bit 4 only tells where metadata goes, so 0x12 is format 2.
        uint8_t Flbas;
        int FormatWithMetadata;  // -1: none
        // The low three bits are the protection type. 0x08 gives only the position of the
        // protection information, so with type 0 the format is still plain.
        uint8_t Dps;
        bool Plain;
    };
    const Row Rows[] = {
        {"format 0, no metadata", 0x00, -1, 0, true},
        {"format 0 with 8 bytes of metadata", 0x00, 0, 0, false},
        {"format 1 in use, format 0 has metadata", 0x01, 0, 0, true},
        {"format 1 in use and has metadata", 0x01, 1, 0, false},
        {"metadata at the end of each block (FLBAS bit 4), format 2", 0x12, 2, 0, false},
        {"format 17 (FLBAS bits 5-6) has metadata", 0x21, 17, 0, false},
        {"format 17 in use, format 1 has metadata", 0x21, 1, 0, true},
        {"protection type 1", 0x00, -1, 1, false},
        {"protection type 3", 0x00, -1, 3, false},
        {"protection information first, no type", 0x00, -1, 0x08, true},
    };
    for (const Row& Entry : Rows) {
        std::vector<uint8_t> Identify(NvmeIdentifyBytes, 0);
        Identify[26] = Entry.Flbas;
        Identify[29] = Entry.Dps;
        // The format descriptors start at byte 128, 4 bytes each, with the metadata size in the
        // first two and the block size as a power of two in the third: 9 stands for 512. All 64
        // are filled, so the metadata is what sets one format apart from another.
        for (int Format = 0; Format < 64; Format++) Identify[128 + 4 * Format + 2] = 9;  // 512-byte blocks
        // Only the low byte of the metadata size is needed for 8. For format 17 it is at 128 + 68
        // = 196, and a reader that dropped the high index bits would look at format 1 instead.
        if (Entry.FormatWithMetadata >= 0) Identify[128 + 4 * Entry.FormatWithMetadata] = 8;
        EXPECT_EQ(IdentifyShowsPlainFormat(Identify.data()), Entry.Plain) << Entry.Case;
    }
}

// ---- Which nodes take commands --------------------------------------------------------------

// A sysfs tree of block devices in a scratch directory: /sys/dev/block/M:m links to the device's
// directory, as in the real one.
class SysfsTree : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so each starts with an empty tree.
    support::TempDir Root{"sysfs"};

    // The directory of a block device named Name, reached as dev/block/Numbers.
    std::string Node(const std::string& Numbers, const std::string& Name) {
        std::string Directory = Root.File("devices/" + Name);
        std::filesystem::create_directories(Directory);
        std::filesystem::create_directories(Root.File("dev/block"));
        // The target is relative to dev/block, hence the two steps up. Creating a link that exists
        // throws, so a test must not use the same numbers twice.
        std::filesystem::create_directory_symlink("../../devices/" + Name, Root.File("dev/block/" + Numbers));
        // Returns the path through the link, which ends in the numbers. The device's name can be
        // learnt only by following it.
        return Root.File("dev/block/" + Numbers);
    }
    void Driver(const std::string& Node, const std::string& Driver) {
        // Two devices may share a driver, as sda and sda1 do; a directory that exists already is
        // no error here.
        std::filesystem::create_directories(Root.File("bus/drivers/" + Driver));
        std::filesystem::create_directories(Node + "/device");
        std::filesystem::create_directory_symlink(Root.File("bus/drivers/" + Driver), Node + "/device/driver");
    }
    void Attribute(const std::string& Node, const std::string& Leaf, const std::string& Value) {
        // Leaf may name a subdirectory, as integrity/tuple_size does, so the parent is made first.
        std::filesystem::create_directories(std::filesystem::path(Node + "/" + Leaf).parent_path());
        // The value ends in a newline, as in the real sysfs, so the code under test must cope with
        // "8\n" and not just "8".
        std::ofstream(Node + "/" + Leaf) << Value << "\n";
    }
};

TEST_F(SysfsTree, OnlyWholeSdDisksAndPlainNamespacesTakeCommands) {
    std::string Disk = Node("8:0", "sda");
    Driver(Disk, "sd");
    std::string Partition = Node("8:1", "sda1");
    // The partition gets the same driver as its disk, so the driver alone cannot decide: the
    // partition attribute has to rule it out.
    Driver(Partition, "sd");
    Attribute(Partition, "partition", "1");
    std::string Cdrom = Node("11:0", "sr0");
    Driver(Cdrom, "sr");
    std::string Virtio = Node("253:0", "vda");
    Driver(Virtio, "virtio_blk");
    std::string Loop = Node("7:0", "loop0");
    std::string Mapper = Node("254:0", "dm-0");
    // No attributes at all: a missing metadata or integrity file counts as none, the same as the
    // explicit zeros of the next namespace.
    std::string Namespace = Node("259:0", "nvme0n1");
    std::string Spoken = Node("259:1", "nvme1n1");
    Attribute(Spoken, "metadata_bytes", "0");
    Attribute(Spoken, "integrity/tuple_size", "0");
    std::string WithMetadata = Node("259:2", "nvme2n1");
    // Either attribute alone is enough to refuse the namespace, so this one and the next set just
    // one each.
    Attribute(WithMetadata, "metadata_bytes", "8");
    std::string WithProtection = Node("259:3", "nvme3n1");
    Attribute(WithProtection, "integrity/tuple_size", "8");
    std::string NamespacePartition = Node("259:4", "nvme0n1p1");
    Attribute(NamespacePartition, "partition", "1");
    // These two names only resemble a namespace: one has a controller part in the middle, the
    // other a stray letter at the end. The whole name must match, not just its beginning.
    std::string HiddenPath = Node("259:5", "nvme0c0n1");
    std::string NotANamespace = Node("259:6", "nvme0n1x");

    struct Row {
        // A reference to one of the strings above, which must therefore outlive the table.
        const std::string& Node;
        Transport Expected;
    };
    const Row Rows[] = {
        {Disk, Transport::Scsi},           {Partition, Transport::System},        {Cdrom, Transport::System},
        {Virtio, Transport::System},       {Loop, Transport::System},             {Mapper, Transport::System},
        {Namespace, Transport::Nvme},      {Spoken, Transport::Nvme},             {WithMetadata, Transport::System},
        {WithProtection, Transport::System}, {NamespacePartition, Transport::System}, {HiddenPath, Transport::System},
        {NotANamespace, Transport::System},
    };
    for (const Row& Entry : Rows)
        EXPECT_EQ(static_cast<int>(TransportOfSysfsNode(Entry.Node.c_str())), static_cast<int>(Entry.Expected)) << Entry.Node;
    // No link was made for these numbers; a node that cannot be found falls back to the system's
    // own path.
    EXPECT_EQ(static_cast<int>(TransportOfSysfsNode(Root.File("dev/block/9:9").c_str())), static_cast<int>(Transport::System));
}

TEST(DurableWrites, AsTheKernelMakesThemAndFlushedWhereUnknown) {
    struct Row {
        // A null pointer in either column stands for an attribute that could not be had.
        const char* WriteCache;
        const char* Fua;
        DurableWrite Expected;
    };
    // Write through needs nothing more, whatever the second column says. Write back uses force
    // unit access only when that is known to be "1". The rest flushes afterwards, including the
    // unknown spelling "write-back" with "1": an unrecognised cache mode is not taken as a reason
    // to skip the flush.
    const Row Rows[] = {
        {"write through", "0", DurableWrite::Alone},
        {"write through", "1", DurableWrite::Alone},
        {"write through", nullptr, DurableWrite::Alone},
        {"write back", "1", DurableWrite::ForceUnitAccess},
        {"write back", "0", DurableWrite::ThenSynchronize},
        {"write back", nullptr, DurableWrite::ThenSynchronize},
        {nullptr, "1", DurableWrite::ThenSynchronize},
        {"write-back", "1", DurableWrite::ThenSynchronize},
    };
    for (const Row& Entry : Rows)
        EXPECT_EQ(static_cast<int>(DurableWriteOf(Entry.WriteCache, Entry.Fua)), static_cast<int>(Entry.Expected))
            << (Entry.WriteCache ? Entry.WriteCache : "(none)") << " / " << (Entry.Fua ? Entry.Fua : "(none)");
}

}  // namespace
