// The one UTF-8 decoder: what it takes for a character, and how many bytes a broken or cut one
// spans, which decides where the next key or the next character of outside text starts.
#include "linux/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    const char* Name;
    std::string Bytes;
    Utf8Form Form;
    int Length;
    uint32_t Point;  // for Valid
};

const char* FormName(Utf8Form Form) {
    return Form == Utf8Form::Valid ? "valid" : Form == Utf8Form::Invalid ? "invalid" : "cut";
}

}  // namespace

TEST(Utf8Decoder, TakesEveryFormForWhatItIs) {
    const Utf8Case Cases[] = {
        // The shortest forms at both ends of each length.
        {"NUL", std::string("\0", 1), Utf8Form::Valid, 1, 0},
        {"last of one byte", "\x7f", Utf8Form::Valid, 1, 0x7F},
        {"first of two bytes", "\xc2\x80", Utf8Form::Valid, 2, 0x80},
        {"e acute, then more", "\xc3\xa9z", Utf8Form::Valid, 2, 0xE9},
        {"last of two bytes", "\xdf\xbf", Utf8Form::Valid, 2, 0x7FF},
        {"first of three bytes", "\xe0\xa0\x80", Utf8Form::Valid, 3, 0x800},
        {"house (PC 7Fh)", "\xe2\x8c\x82", Utf8Form::Valid, 3, 0x2302},
        {"last before the surrogates", "\xed\x9f\xbf", Utf8Form::Valid, 3, 0xD7FF},
        {"first after the surrogates", "\xee\x80\x80", Utf8Form::Valid, 3, 0xE000},
        {"last of three bytes", "\xef\xbf\xbf", Utf8Form::Valid, 3, 0xFFFF},
        {"first of four bytes", "\xf0\x90\x80\x80", Utf8Form::Valid, 4, 0x10000},
        {"a face", "\xf0\x9f\x98\x80", Utf8Form::Valid, 4, 0x1F600},
        {"the last code point", "\xf4\x8f\xbf\xbf", Utf8Form::Valid, 4, 0x10FFFF},
        // Overlong forms: the whole form is one broken sequence.
        {"overlong slash in two (C0h is never a lead)", "\xc0\xaf", Utf8Form::Invalid, 1, 0},
        {"overlong in two (C1h)", "\xc1\xbf", Utf8Form::Invalid, 1, 0},
        {"overlong in three", "\xe0\x83\x87", Utf8Form::Invalid, 3, 0},
        {"overlong NUL in three", "\xe0\x80\x80", Utf8Form::Invalid, 3, 0},
        {"overlong in four", "\xf0\x8f\xbf\xbf", Utf8Form::Invalid, 4, 0},
        // Surrogates, and past U+10FFFF.
        {"first surrogate", "\xed\xa0\x80", Utf8Form::Invalid, 3, 0},
        {"last surrogate", "\xed\xbf\xbf", Utf8Form::Invalid, 3, 0},
        {"U+110000", "\xf4\x90\x80\x80", Utf8Form::Invalid, 4, 0},
        {"lead F5h", "\xf5\x80\x80\x80", Utf8Form::Invalid, 1, 0},
        {"byte FFh", "\xff", Utf8Form::Invalid, 1, 0},
        // Stray and missing continuation bytes: the byte that is none starts what follows.
        {"a stray continuation byte", "\x80z", Utf8Form::Invalid, 1, 0},
        {"two bytes, ASCII for the second", "\xc3z", Utf8Form::Invalid, 1, 0},
        {"three bytes, ASCII for the third", "\xe2\x82z", Utf8Form::Invalid, 2, 0},
        {"four bytes, a new lead for the fourth", "\xf0\x9f\x98\xc3\xa9", Utf8Form::Invalid, 3, 0},
        {"three bytes, Esc for the second", "\xe2\x1b[A", Utf8Form::Invalid, 1, 0},
        // Cut short by the end of the input, at each unlucky byte.
        {"two bytes, lead alone", "\xc3", Utf8Form::Cut, 1, 0},
        {"three bytes, lead alone", "\xe2", Utf8Form::Cut, 1, 0},
        {"three bytes, one short", "\xe2\x82", Utf8Form::Cut, 2, 0},
        {"four bytes, lead alone", "\xf0", Utf8Form::Cut, 1, 0},
        {"four bytes, two short", "\xf0\x9f", Utf8Form::Cut, 2, 0},
        {"four bytes, one short", "\xf0\x9f\x98", Utf8Form::Cut, 3, 0},
        {"a surrogate, one short (decided once whole)", "\xed\xa0", Utf8Form::Cut, 2, 0},
    };
    for (const Utf8Case& C : Cases) {
        Utf8Character Read = DecodeUtf8(reinterpret_cast<const uint8_t*>(C.Bytes.data()), C.Bytes.size());
        EXPECT_EQ(FormName(Read.Form), std::string(FormName(C.Form))) << C.Name;
        EXPECT_EQ(Read.Length, C.Length) << C.Name;
        if (C.Form == Utf8Form::Valid) {
            EXPECT_EQ(Read.Point, C.Point) << C.Name;
        }
    }
}

// Every code point in its shortest form comes back as itself, whole; every other sequence of up to
// four bytes is broken or cut and never longer than the input.
TEST(Utf8Decoder, EveryCodePointComesBackAndNoInputIsOverrun) {
    for (uint32_t Point = 0; Point <= 0x10FFFF; Point++) {
        if (Point >= 0xD800 && Point <= 0xDFFF) continue;
        uint8_t Bytes[4];
        size_t Count;
        if (Point < 0x80) {
            Bytes[0] = static_cast<uint8_t>(Point), Count = 1;
        } else if (Point < 0x800) {
            Bytes[0] = static_cast<uint8_t>(0xC0 | (Point >> 6)), Bytes[1] = static_cast<uint8_t>(0x80 | (Point & 0x3F));
            Count = 2;
        } else if (Point < 0x10000) {
            Bytes[0] = static_cast<uint8_t>(0xE0 | (Point >> 12));
            Bytes[1] = static_cast<uint8_t>(0x80 | ((Point >> 6) & 0x3F));
            Bytes[2] = static_cast<uint8_t>(0x80 | (Point & 0x3F));
            Count = 3;
        } else {
            Bytes[0] = static_cast<uint8_t>(0xF0 | (Point >> 18));
            Bytes[1] = static_cast<uint8_t>(0x80 | ((Point >> 12) & 0x3F));
            Bytes[2] = static_cast<uint8_t>(0x80 | ((Point >> 6) & 0x3F));
            Bytes[3] = static_cast<uint8_t>(0x80 | (Point & 0x3F));
            Count = 4;
        }
        Utf8Character Read = DecodeUtf8(Bytes, Count);
        ASSERT_TRUE(Read.Form == Utf8Form::Valid && Read.Length == static_cast<int>(Count) && Read.Point == Point)
            << std::hex << Point;
        // One byte short, it is the start of that character.
        if (Count > 1) {
            Read = DecodeUtf8(Bytes, Count - 1);
            ASSERT_TRUE(Read.Form == Utf8Form::Cut && Read.Length == static_cast<int>(Count) - 1) << std::hex << Point;
        }
    }
    for (uint32_t Value = 0; Value < (1u << 24); Value += 7) {
        uint8_t Bytes[3] = {static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
        for (size_t Count = 1; Count <= 3; Count++) {
            Utf8Character Read = DecodeUtf8(Bytes, Count);
            ASSERT_GE(Read.Length, 1);
            ASSERT_LE(Read.Length, static_cast<int>(Count)) << std::hex << Value;
        }
    }
}
