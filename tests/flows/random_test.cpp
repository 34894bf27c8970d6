// The random generator is seeded from the time of day, so that no two runs a moment apart write the
// same "random" pattern: the state follows the clock by its formula.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "sector/random.h"

namespace {

TEST(RandomSeed, TheStateIsTakenFromTheTimeOfDay) {
    struct Row {
        uint8_t Hour, Minute, Second, Hundredths;
        uint32_t State;  // (s*256 + hs) * 65536 + (h*256 + m)
    };
    const Row Rows[] = {
        {0, 0, 0, 0, 0x00000000u},
        {12, 34, 56, 78, 0x384E0C22u},
        {23, 59, 59, 99, 0x3B63173Bu},
    };
    for (const Row& Case : Rows) {
        FakeReset();
        FakeSetClock(2026, 12, 25, Case.Hour, Case.Minute, Case.Second, Case.Hundredths);
        RandomState = 0xDEADBEEFu;
        SeedRandom();
        EXPECT_EQ(RandomState, Case.State) << int(Case.Hour) << ":" << int(Case.Minute) << ":" << int(Case.Second)
                                           << "." << int(Case.Hundredths);
    }
}

}  // namespace
