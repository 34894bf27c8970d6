// Outside text made safe: what reaches stderr in an 8-bit and a UTF-8 locale, and what the PC
// screen shows of it.
#include <gtest/gtest.h>

#include <string>

#include "linux/outsidetext.h"

namespace {

std::string Cleaned(const std::string& In, OutsideCharset Charset, size_t Size = 512) {
    char Out[512];
    size_t Count = CleanOutsideText(In.c_str(), Charset, Out, Size);
    EXPECT_EQ(Count, std::string(Out).size());
    return Out;
}

std::string OnScreen(const std::string& In, OutsideCharset Charset) {
    std::string Codes;
    for (size_t At = 0; At < In.size();) {
        uint8_t Code = 0;
        int Taken = ScreenCodeOfOutside(In.c_str() + At, In.size() - At, Charset, Code);
        EXPECT_GT(Taken, 0);
        Codes += static_cast<char>(Code);
        At += static_cast<size_t>(Taken);
    }
    return Codes;
}

}  // namespace

TEST(OutsideText, ControlsAndWhatTheCharsetTakesForThemStandIn) {
    struct Case {
        const char* Name;
        std::string In;
        std::string EightBit;  // in an 8-bit locale
        std::string Utf8;      // in a UTF-8 locale
    };
    const Case Cases[] = {
        {"plain", "/dev/loop3p1", "/dev/loop3p1", "/dev/loop3p1"},
        {"a title sequence", "a\x1b]0;x\x07z", "a?]0;x?z", "a?]0;x?z"},
        {"a screen clear", "\x1b[2J", "?[2J", "?[2J"},
        {"line ends, tab, DEL", "a\r\nb\tc\x7f", "a??b?c?", "a??b?c?"},
        {"an 8-bit CSI byte", "a\x9b" "31m", "a?31m", "a?31m"},
        {"a C1 control as UTF-8", "a\xc2\x9b" "31m", "a\xc2?31m", "a?31m"},
        {"the last C1 control, the first that is none", "\xc2\x9f\xc2\xa0", "\xc2?\xc2\xa0", "?\xc2\xa0"},
        {"valid UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2?\xac \xf0???",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a stray continuation byte", "a\xa9z", "a\xa9z", "a?z"},
        {"a cut sequence before ASCII", "\xe2\x82z", "\xe2?z", "??z"},
        {"an overlong slash", "\xc0\xaf", "\xc0\xaf", "??"},
        {"a surrogate", "\xed\xa0\x80", "\xed\xa0?", "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4???", "????"},
        {"a right-to-left override", "a\xe2\x80\xae" "b", "a\xe2?\xae" "b", "a?b"},
        {"a byte FFh", "\xff", "\xff", "?"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(Cleaned(C.In, EightBitCharset), C.EightBit) << C.Name;
        EXPECT_EQ(Cleaned(C.In, Utf8Charset), C.Utf8) << C.Name;
    }
}

// Cut to fit, never inside a character.
TEST(OutsideText, CutBeforeACharacterThatDoesNotFit) {
    EXPECT_EQ(Cleaned("ab\xc3\xa9", Utf8Charset, 4), "ab");
    EXPECT_EQ(Cleaned("ab\xc3\xa9", Utf8Charset, 5), "ab\xc3\xa9");
    EXPECT_EQ(Cleaned("abc", Utf8Charset, 1), "");
}

// On the PC screen every character becomes one code: its code-page-437 code where there is one,
// else the stand-in; no control code (which would move the cursor or sound the bell) ever.
TEST(OutsideText, TheScreenShowsCodePageCodes) {
    struct Case {
        const char* Name;
        std::string In;
        std::string EightBit, Utf8;
    };
    const Case Cases[] = {
        {"plain", "/tmp/x", "/tmp/x", "/tmp/x"},
        {"controls", "a\x07\x08\r\n\x1b" "b", "a?????b", "a?????b"},
        {"an e acute", "caf\xc3\xa9", "caf\xc3\xa9", "caf\x82"},
        {"a C1 control", "\xc2\x9b", "\xc2\x9b", "?"},
        {"no glyph in the code page", "\xe2\x82\xac", "\xe2\x82\xac", "?"},
        {"broken UTF-8", "\xff" "a", "\xff" "a", "?a"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(OnScreen(C.In, EightBitCharset), C.EightBit) << C.Name;
        EXPECT_EQ(OnScreen(C.In, Utf8Charset), C.Utf8) << C.Name;
    }
}
