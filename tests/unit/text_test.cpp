// The shortening of a text to a width: whole when it fits, else its start and its end around "...".
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A line of words and paths fitted to a width: only the paths ("{...}" in the rows) give way.
TEST(FittedPieces, ShortensOnlyThePathsEachToItsShare) {
    struct Row {
        std::vector<std::pair<std::string, bool>> Pieces;  // text, is a path
        int Width;
        std::string Expected;
    };
    const std::string Long(40, 'p');
    const Row Rows[] = {
        {{{"/a/b.img", true}, {" (1.0 MiB, image file)", false}}, 30, "/a/b.img (1.0 MiB, image file)"},
        // One too long: the path alone loses the column.
        {{{"/a/bc.img", true}, {" (1.0 MiB, image file)", false}}, 30, "/a...img (1.0 MiB, image file)"},
        // A path within its share keeps it whole, the other gets the rest of the room.
        {{{"/dev/x", true}, {" of ", false}, {Long, true}, {")", false}}, 31, "/dev/x of pppppppp...ppppppppp)"},
        // Both longer than their share: equal shares.
        {{{Long, true}, {" of ", false}, {Long, true}}, 24, "ppp...pppp of ppp...pppp"},
        // The words alone take the room: each path is "..." and the line is longer than asked.
        {{{Long, true}, {" (1.0 MiB, a kind that is long)", false}}, 20, "... (1.0 MiB, a kind that is long)"},
        // No path at all: nothing is cut, however long.
        {{{"no path in these words", false}}, 5, "no path in these words"},
    };
    for (const Row& R : Rows) {
        std::vector<TextPiece> Pieces;
        for (const auto& [Value, IsPath] : R.Pieces) Pieces.push_back(TextPiece{Value.data(), Value.size(), IsPath});
        Text Fitted = FittedPieces(Pieces.data(), static_cast<int>(Pieces.size()), R.Width);
        EXPECT_EQ(std::string(Fitted.Chars, Fitted.Length), R.Expected) << R.Expected;
    }
}

}  // namespace
