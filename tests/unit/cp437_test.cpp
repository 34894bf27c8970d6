#include "linux/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct GlyphCase {
    uint8_t Code;
    uint32_t Unicode;
    std::string Utf8;
};

const std::vector<GlyphCase> GlyphCases = {
    {0x01, 0x263A, "\xe2\x98\xba"},  // ☺
    {0x07, 0x2022, "\xe2\x80\xa2"},  // •
    {0x1B, 0x2190, "\xe2\x86\x90"},  // ← (Esc)
    {0x41, 0x0041, "A"},
    {0x7F, 0x2302, "\xe2\x8c\x82"},  // ⌂
    {0x80, 0x00C7, "\xc3\x87"},      // Ç
    {0x82, 0x00E9, "\xc3\xa9"},      // é
    {0x9E, 0x20A7, "\xe2\x82\xa7"},  // ₧
    {0xB3, 0x2502, "\xe2\x94\x82"},  // │
    {0xC9, 0x2554, "\xe2\x95\x94"},  // ╔
    {0xDB, 0x2588, "\xe2\x96\x88"},  // █
    {0xE1, 0x00DF, "\xc3\x9f"},      // ß
    {0xFE, 0x25A0, "\xe2\x96\xa0"},  // ■
    {0xFF, 0x00A0, "\xc2\xa0"},      // no-break space
};

TEST(CodePage437, MapsCodesToGlyphsAndBack) {
    for (const GlyphCase& Case : GlyphCases) {
        EXPECT_EQ(UnicodeOfPc(Case.Code), Case.Unicode) << int(Case.Code);
        EXPECT_EQ(PcOfUnicode(Case.Unicode), Case.Code) << std::hex << Case.Unicode;
        char Out[3];
        int Length = Utf8OfPc(Case.Code, Out);
        EXPECT_EQ(std::string(Out, Length), Case.Utf8) << int(Case.Code);
    }
}

TEST(CodePage437, CodeZeroIsABlankThatMapsBackTo32) {
    EXPECT_EQ(UnicodeOfPc(0), 0x20u);
    EXPECT_EQ(PcOfUnicode(0x20), 32);
    char Out[3];
    ASSERT_EQ(Utf8OfPc(0, Out), 1);
    EXPECT_EQ(Out[0], ' ');
}

// Every code has a glyph of its own: a slip in the table shows up as a code that does not come back.
TEST(CodePage437, EveryCodeComesBackFromItsGlyph) {
    for (int Code = 1; Code < 256; Code++)
        EXPECT_EQ(PcOfUnicode(UnicodeOfPc(static_cast<uint8_t>(Code))), Code) << Code;
}

TEST(CodePage437, CharactersOutsideTheCodePageHaveNoCode) {
    for (uint32_t Unicode : {0x20ACu, 0x00C0u, 0x0000u, 0x0007u, 0x1F600u, 0x10FFFFu})
        EXPECT_EQ(PcOfUnicode(Unicode), -1) << std::hex << Unicode;
}

}  // namespace
