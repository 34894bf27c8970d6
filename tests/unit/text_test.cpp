// The shortening of a text to a width: whole when it fits, else its start and its end around "...".
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace {

std::string Shortened(const std::string& Value, int Width) {
    Text Result = MiddleShortened(Value.data(), Value.size(), Width);
    return std::string(Result.Chars, Result.Length);
}

TEST(MiddleShortened, KeepsTheStartAndTheLargerEnd) {
    struct Row {
        std::string Value;
        int Width;
        std::string Expected;
    };
    const Row Rows[] = {
        {"", 10, ""},
        {"abcdefghij", 10, "abcdefghij"},     // fits exactly
        {"abcdefghijk", 10, "abc...hijk"},    // one too long: 3 + "..." + 4
        {"abcdefghijkl", 11, "abcd...ijkl"},
        {"abcdef", 4, "...f"},
        {"abcdef", 3, "..."},
        {"abcdef", 1, "."},
        {"abcdef", 0, ""},
        {"abcdef", -5, ""},
    };
    for (const Row& R : Rows) EXPECT_EQ(Shortened(R.Value, R.Width), R.Expected) << R.Value << " in " << R.Width;
}

TEST(MiddleShortened, CutsALongerValueToAWholeTextWithItsEndKept) {
    std::string Long = std::string(300, 'a') + "/hd0.img (1.0 MiB, image file)";
    std::string Result = Shortened(Long, 1000);
    ASSERT_EQ(Result.size(), static_cast<size_t>(TextCapacity));
    EXPECT_EQ(Result.substr(0, 126), std::string(126, 'a'));
    EXPECT_EQ(Result.substr(126, 3), "...");
    EXPECT_EQ(Result.substr(Result.size() - 30), "/hd0.img (1.0 MiB, image file)");
    // A text as the source: the same rule.
    Text Source("0123456789");
    Text Cut = MiddleShortened(Source, 7);
    EXPECT_EQ(std::string(Cut.Chars, Cut.Length), "01...89");
}

}  // namespace
