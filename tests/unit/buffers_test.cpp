/*
 * Checks the drive toggle, the sector fills, the two counters and the random generator. They work
 * on globals: a fill writes WorkBuffer and ExpectedBuffer, CountMatches looks for one value in
 * WorkBuffer, and CountDifferences compares WorkBuffer with the buffer it is given. The results of
 * random draws depend on RandomState, so a test that expects exact values needs it set first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sector/buffers.h"
#include "sector/random.h"

static std::string Str(const Text& Value) { return std::string(Value.Chars, Value.Length); }

class Buffers : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&WorkBuffer, 0, sizeof WorkBuffer);
        std::memset(&ExpectedBuffer, 0, sizeof ExpectedBuffer);
        std::memset(&CopyBuffer, 0, sizeof CopyBuffer);
        // TargetDrive is not reset here, so a test that depends on it sets it itself.
        RandomState = 0;
    }
};

TEST_F(Buffers, ToggleAlternatesDriveAndNameAndLeavesBuffersAlone) {
    TargetDrive = 0x81;
    ToggleTargetDrive();
    EXPECT_EQ(TargetDrive, 0x80);
    EXPECT_EQ(Str(TargetDriveName), "Hard drive 0 (BIOS drive 80h)");
    CopyBuffer.Bytes[10] = 0x42;
    ToggleTargetDrive();
    EXPECT_EQ(TargetDrive, 0x81);
    EXPECT_EQ(Str(TargetDriveName), "Hard drive 1 (BIOS drive 81h)");
    EXPECT_EQ(CopyBuffer.Bytes[10], 0x42);
    // A value that is neither of the two drives goes to 80h, not to 81h.
    TargetDrive = 0x17;
    ToggleTargetDrive();
    EXPECT_EQ(TargetDrive, 0x80);
}

TEST_F(Buffers, IncrementingFillRunsTwiceThroughAllByteValues) {
    FillIncrementing();
    // Positions count from 1 and the value is (Position - 1) mod 256: position 257 gives 256 mod
    // 256, which is 0x00 again.
    const struct { int Position; uint8_t Value; } Rows[] = {{1, 0x00}, {2, 0x01}, {256, 0xFF}, {257, 0x00}, {512, 0xFF}};
    for (const auto& Row : Rows) {
        EXPECT_EQ(WorkBuffer.Bytes[Row.Position - 1], Row.Value) << Row.Position;
        EXPECT_EQ(ExpectedBuffer.Bytes[Row.Position - 1], Row.Value) << Row.Position;
    }
    EXPECT_EQ(CountDifferences(ExpectedBuffer), 0);
}

TEST_F(Buffers, RandomFillPutsTheSameDrawsInBothBuffersAndNeverFF) {
    FillRandom();
    EXPECT_EQ(CountDifferences(ExpectedBuffer), 0);
    // The draws come from below 255, so 254 (0xFE) is the highest byte a fill can hold.
    EXPECT_EQ(CountMatches(0xFF), 0);
    // From state 0 the draws are known, so the first bytes are too.
    const uint8_t First[] = {0, 8, 219, 51, 69, 171, 81, 41};
    for (int Index = 0; Index < 8; Index++) EXPECT_EQ(WorkBuffer.Bytes[Index], First[Index]) << Index;
    SectorBuffer Before = WorkBuffer;
    FillRandom();
    EXPECT_NE(std::memcmp(Before.Bytes, WorkBuffer.Bytes, SectorSize), 0) << "each fill continues the sequence";
}

TEST(Random, DrawsFromStateZero) {
    RandomState = 0;
    const uint16_t Expected[] = {0, 8, 219, 51, 69, 171, 81, 41};
    for (uint16_t Value : Expected) EXPECT_EQ(RandomBelow(255), Value);
}

TEST(Random, DrawsFromTheStateOfASeedAt134530Point50) {
    RandomState = 0x1E320D2D;
    // The state's bytes 1E 32 0D 2D are 30, 50, 13 and 45 in decimal, the parts of the time in the
    // test's name.
    const uint16_t Expected[] = {54, 67, 47, 205};
    for (uint16_t Value : Expected) EXPECT_EQ(RandomBelow(255), Value);
}

TEST(Random, StaysBelowItsBound) {
    RandomState = 12345;
    // Bound 1 leaves 0 as the only valid draw.
    const uint16_t Bounds[] = {1, 2, 255, 256, 65535};
    for (uint16_t Bound : Bounds)
        for (int Draw = 0; Draw < 2000; Draw++) ASSERT_LT(RandomBelow(Bound), Bound);
}

TEST_F(Buffers, CountsSeeEveryPosition) {
    FillBuffer(WorkBuffer, 0x55);
    EXPECT_EQ(CountMatches(0x55), 512);
    EXPECT_EQ(CountMatches(0xAA), 0);
    const int Positions[] = {1, 2, 256, 511, 512};
    for (int Position : Positions) {
        FillBuffer(WorkBuffer, 0x55);
        FillBuffer(ExpectedBuffer, 0x55);
        // 0x54 differs from 0x55 in the lowest bit alone, at either end or in the middle of the
        // sector.
        WorkBuffer.Bytes[Position - 1] = 0x54;
        EXPECT_EQ(CountMatches(0x55), 511) << Position;
        EXPECT_EQ(CountDifferences(ExpectedBuffer), 1) << Position;
    }
    FillBuffer(ExpectedBuffer, 0xAA);
    EXPECT_EQ(CountDifferences(ExpectedBuffer), 512);
}
