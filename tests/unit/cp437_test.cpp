#include "linux/cp437.h"

#include <ctype.h>
#include <locale.h>
#include <wctype.h>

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

// Without UTF-8 every code goes out as one byte that any terminal shows in one column: ASCII as
// itself, every other glyph as a visible character, never a blank and never a byte of 0x80 or
// more (0x80..0x9F are controls on an 8-bit terminal: 0x90 starts a device control string).
TEST(CodePage437, AsciiStandInsAreOneVisibleAsciiByteEach) {
    for (int Code = 0; Code < 256; Code++) {
        SCOPED_TRACE(Code);
        char Out[3] = {};
        ASSERT_EQ(GlyphBytes(static_cast<uint8_t>(Code), AsciiGlyphs, Out), 1);
        EXPECT_EQ(Out[0], AsciiOfPc(static_cast<uint8_t>(Code)));
        unsigned char Byte = static_cast<unsigned char>(Out[0]);
        if (Code >= 0x20 && Code <= 0x7E)
            EXPECT_EQ(Byte, Code);
        else if (Code == 0)
            EXPECT_EQ(Byte, ' ');
        else
            EXPECT_TRUE(Byte > 0x20 && Byte < 0x7F) << "stand-in " << int(Byte);
    }
}

struct StandInCase {
    uint8_t Code;
    char StandIn;
};

TEST(CodePage437, StandInsLookLikeTheirGlyphs) {
    const StandInCase Cases[] = {
        {0x1B, '<'},  // the Esc key's echo, a left arrow
        {0x1A, '>'}, {0x18, '^'}, {0x19, 'v'}, {0x82, 'e'}, {0x80, 'C'}, {0x9A, 'U'}, {0xC4, '-'},
        {0xB3, '|'}, {0xC9, '+'}, {0xDB, '#'}, {0xE1, 'B'}, {0xF8, 'o'}, {0xFD, '2'}, {0xFF, '_'},
    };
    for (const StandInCase& Case : Cases) EXPECT_EQ(AsciiOfPc(Case.Code), Case.StandIn) << int(Case.Code);
}

TEST(CodePage437, Utf8FormIsTheGlyphItself) {
    char Out[3];
    ASSERT_EQ(GlyphBytes(0x1B, Utf8Glyphs, Out), 3);
    EXPECT_EQ(std::string(Out, 3), "\xe2\x86\x90");
}

// A stand-in keeps the letter case of its glyph (the upper-case accented letters stand as upper
// case), judged by the character classes of a UTF-8 locale over the accented range 80h..A5h.
TEST(CodePage437, StandInsOfAccentedLettersKeepTheirCase) {
    locale_t Utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (Utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale here";
    int Letters = 0;
    for (int Code = 0x80; Code <= 0xA5; Code++) {
        wint_t Glyph = static_cast<wint_t>(UnicodeOfPc(static_cast<uint8_t>(Code)));
        unsigned char StandIn = static_cast<unsigned char>(AsciiOfPc(static_cast<uint8_t>(Code)));
        if (!iswalpha_l(Glyph, Utf8) || !isalpha(StandIn)) continue;
        Letters++;
        EXPECT_EQ(iswupper_l(Glyph, Utf8) != 0, isupper(StandIn) != 0)
            << std::hex << "code " << Code << " U+" << Glyph << " stands as '" << StandIn << "'";
    }
    freelocale(Utf8);
    EXPECT_GE(Letters, 30) << "most of the range is letters";
}
