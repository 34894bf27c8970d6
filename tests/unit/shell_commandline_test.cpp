// The command-line split and the upper-casing of a parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/commandline.h"
#include "shell/startup.h"

namespace {

// Copies by Length instead of stopping at a zero byte, so the "a\0b" row is compared over all
// three characters.
std::string AsString(const Text& Value) { return std::string(Value.Chars, Value.Length); }

struct SplitCase {
    std::string Line;
    std::vector<std::string> Words;
};

TEST(CommandLineSplit, WordsBetweenRunsOfSeparators) {
    const std::vector<SplitCase> Cases = {
        {"", {}},
        {"   ", {}},
        {"/FILE", {"/FILE"}},
        {" /FILE ", {"/FILE"}},
        {"/FILE /FILE", {"/FILE", "/FILE"}},
        {"a  b\tc", {"a", "b", "c"}},
        // Every code up to 32 separates, 0 and 1 included; 33 and above, 127 and 128 up, do not.
        {std::string("x\0y", 3), {"x", "y"}},
        {"\x01x\x1Fy\x20", {"x", "y"}},
        {"!\x7F\x80\xFF", {"!\x7F\x80\xFF"}},
        {"/FILE\xC9 z", {"/FILE\xC9", "z"}},
    };
    for (const SplitCase& Case : Cases) {
        Text Line(Case.Line.data(), Case.Line.size());
        // A wrong count ends the whole test here, so the word checks below run only when the
        // number of words agrees.
        ASSERT_EQ(ParamCount(Line), Case.Words.size()) << Case.Line;
        for (size_t Index = 0; Index < Case.Words.size(); Index++)
            EXPECT_EQ(AsString(ParamStr(Line, static_cast<uint8_t>(Index + 1))), Case.Words[Index]) << Case.Line;
        // ParamStr counts words from 1, so one past the last must give an empty text: index 4 for
        // "a  b\tc", index 1 for a blank line.
        EXPECT_EQ(ParamStr(Line, static_cast<uint8_t>(Case.Words.size() + 1)).Length, 0) << Case.Line;
        // Index 0 is no word either; it does not stand for a program name as argv[0] does.
        EXPECT_EQ(ParamStr(Line, 0).Length, 0) << Case.Line;
    }
}

TEST(CommandLineSplit, FullLengthLine) {
    // 128 one-letter words in 255 characters: the count does not stop early and the last word is whole.
    std::string Line;
    // The first letter gets no space before it: 128 letters and 127 spaces make 255.
    for (int Index = 0; Index < 128; Index++) Line += (Index == 0 ? "" : " ") + std::string(1, static_cast<char>('a' + Index % 26));
    ASSERT_EQ(Line.size(), 255u);
    Text Full(Line.data(), Line.size());
    // 128 is one more than a signed 8-bit value can hold, so a count kept in one would fail here.
    EXPECT_EQ(ParamCount(Full), 128);
    // 127 % 26 is 23, so the last word is "x".
    EXPECT_EQ(AsString(ParamStr(Full, 128)), std::string(1, static_cast<char>('a' + 127 % 26)));
    Text OneWord(std::string(255, 'w').data(), 255);
    EXPECT_EQ(ParamCount(OneWord), 1);
    EXPECT_EQ(ParamStr(OneWord, 1).Length, 255);
}

// Bytes from 128 up must come back unchanged, so the conversion cannot depend on a locale or code
// page.
TEST(UpperCaseText, OnlyLettersAToZChange) {
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"", ""},
        {"/file", "/FILE"},
        {"/FiLe", "/FILE"},
        {"az", "AZ"},
        {"`{@[", "`{@["},  // the neighbours of a..z and A..Z
        {"0123 -.", "0123 -."},
        {"\x82\xE4\xFF", "\x82\xE4\xFF"},
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& [Input, Expected] : Cases) {
        Text Result = UpperCaseText(Text(Input.data(), Input.size()));
        EXPECT_EQ(AsString(Result), Expected) << Input;
    }
}

}  // namespace
