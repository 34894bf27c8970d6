// Which block devices are sent commands of their own: a loop device and a partition of it are read
// and written through the system alone, and the kernel never gets a SCSI or NVMe command, or a
// request to drop its cache, for them (a command to a partition would address its whole disk).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

using namespace e2e;

namespace {

const size_t PartitionedImageSize = 32u << 20;
// Y at the start-up question, T, a key for each of the eight pauses of a run, Q.
const std::string WholeRun = "yt          q";

struct NoCommandCase {
    const char* Name;
    bool Partition;
};

class NoCommandFixture : public ::testing::TestWithParam<NoCommandCase>, public SampleDisk {};

TEST_P(NoCommandFixture, AWholeTestSendsNoCommandOfItsOwn) {
    SKIP_WITHOUT_STRACE();
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    LoopDevice Loop;
    std::string Why = Loop.Attach(Disk, false, {"-P"});
    if (!Why.empty()) SKIP_WITHOUT(Why);
    std::string Wired = Loop.Device();
    if (GetParam().Partition) {
        Wired = Loop.Partition(1);
        ASSERT_NE(Wired, "") << "the kernel gave the loop device no partition";
    }
    const std::string Log = Dir.File("strace.log");
    // A note about a partition waits for a key at start.
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Wired}}, (GetParam().Partition ? " " : "") + WholeRun, {}, 30000,
                            Strace(Log));
    ASSERT_TRUE(Run.Status.Exited) << Describe(Run.Status) << "\n" << Run.Output;
    EXPECT_EQ(Run.Status.Code, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("TEST #7"), std::string::npos) << Run.Output;
    int Ioctls = 0;
    for (const std::string& Line : StraceLines(Log)) {
        if (Line.rfind("ioctl(", 0) != 0) continue;
        Ioctls++;
        for (const char* Command : {"SG_IO", "NVME", "0x4e", "BLKFLSBUF"}) EXPECT_EQ(Line.find(Command), std::string::npos) << Line;
    }
    // The log does hold the drive's own ioctls (its size, its block size): it is the right log.
    EXPECT_GT(Ioctls, 0);
}

INSTANTIATE_TEST_SUITE_P(Nodes, NoCommandFixture,
                         ::testing::Values(NoCommandCase{"LoopDevice", false}, NoCommandCase{"LoopPartition", true}),
                         [](const ::testing::TestParamInfo<NoCommandCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
