/*
 * Checks the text formatting helpers against tables of expected strings, and where the range is
 * small enough against every value in it. HexNumber leaves its result in the shared HexNumberText,
 * so each check reads that right after the call, before another call replaces it.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/format.h"
#include "base/text.h"

// Takes exactly Length characters, so a wrong Length fails a comparison even when the characters
// are right.
static std::string Str(const Text& Value) { return std::string(Value.Chars, Value.Length); }

TEST(HexByte, GivesTwoUpperCaseDigits) {
    const struct { uint8_t Value; const char* Expected; } Rows[] = {
        {0x00, "00"}, {0x0F, "0F"}, {0x5A, "5A"}, {0xAA, "AA"}, {0xFF, "FF"}, {0x99, "99"},
    };
    // The cast makes a failure print the number; a uint8_t would be streamed as a character.
    for (const auto& Row : Rows) EXPECT_EQ(Str(HexByte(Row.Value)), Row.Expected) << int(Row.Value);
}

TEST(HexNumber, GivesExactlyWidthDigits) {
    const struct { int32_t Value, Width; const char* Expected; } Rows[] = {
        {0, 4, "0000"},   {16, 4, "0010"},   {240, 4, "00F0"},      {256, 4, "0100"},
        {496, 4, "01F0"}, {4096, 4, "1000"}, {65535, 4, "FFFF"},    {0xABCDEF, 6, "ABCDEF"},
        {255, 2, "FF"},   {7, 1, "7"},       {0, 0, ""},            {12, -3, ""},
    };
    for (const auto& Row : Rows) {
        HexNumber(Row.Value, Row.Width);
        EXPECT_EQ(Str(HexNumberText), Row.Expected) << Row.Value << " width " << Row.Width;
    }
}

TEST(HexNumber, EveryFourDigitValueMatchesPrintf) {
    char Expected[8];
    for (int32_t Value = 0; Value <= 0xFFFF; Value++) {
        HexNumber(Value, 4);
        snprintf(Expected, sizeof Expected, "%04X", Value);
        ASSERT_EQ(Str(HexNumberText), Expected);
    }
}

TEST(HexNumber, ReplacesThePreviousTextAndStaysWithinTwentyCharacters) {
    HexNumber(0x1F0, 4);
    HexNumber(0x10, 2);
    EXPECT_EQ(Str(HexNumberText), "10");
    // A width of 25 is cut to 20 digits, while zero and negative widths, in the table above, give
    // an empty text.
    HexNumber(0, 25);
    EXPECT_EQ(Str(HexNumberText), std::string(20, '0'));
}

TEST(Power, PowersOfSixteenAreExact) {
    EXPECT_EQ(Power(16.0, 0), 1.0);
    EXPECT_EQ(Power(16.0, 1), 16.0);
    EXPECT_EQ(Power(16.0, 2), 256.0);
    EXPECT_EQ(Power(16.0, 3), 4096.0);
}

TEST(PrintableChar, ShowsOnlyPrintableAscii) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int Value = 0; Value < 256; Value++) {
        std::string Expected = Value >= 32 && Value <= 126 ? std::string(1, char(Value)) : ".";
        EXPECT_EQ(Str(PrintableChar(uint8_t(Value))), Expected) << Value;
    }
}

TEST(Text, CutsAtTwoHundredFiftyFiveCharacters) {
    Text Long(std::string(300, 'x').c_str());
    EXPECT_EQ(Long.Length, 255);
    // 200 and 100 characters make 300, so only 55 of the second text fit below the limit of 255.
    Text Joined = Text(std::string(200, 'a').c_str()) + Text(std::string(100, 'b').c_str());
    EXPECT_EQ(Str(Joined), std::string(200, 'a') + std::string(55, 'b'));
}

TEST(Text, DecimalHasNoLeadingZerosOrBlanks) {
    const struct { long Value; const char* Expected; } Rows[] = {
        {0, "0"}, {1, "1"}, {512, "512"}, {-7, "-7"}, {65536, "65536"},
    };
    for (const auto& Row : Rows) EXPECT_EQ(Str(DecimalText(Row.Value)), Row.Expected);
}
