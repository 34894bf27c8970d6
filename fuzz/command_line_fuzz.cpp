// The command-line split: any text of up to 255 bytes must split into the same words as a plain
// reference split, where every byte with a code up to 32 (and only those) separates words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "shell/startup.h"

static std::vector<std::string> ReferenceSplit(const std::string& Line) {
    std::vector<std::string> Words;
    std::string Word;
    for (unsigned char Code : Line) {
        if (Code <= 32) {
            if (!Word.empty()) Words.push_back(Word);
            Word.clear();
        } else {
            Word.push_back(static_cast<char>(Code));
        }
    }
    if (!Word.empty()) Words.push_back(Word);
    return Words;
}

static void Require(bool Condition) {
    if (!Condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > TextCapacity) Size = TextCapacity;
    const std::string Line(reinterpret_cast<const char*>(Data), Size);
    const Text CommandLine(Line.data(), Line.size());
    const std::vector<std::string> Expected = ReferenceSplit(Line);

    const uint8_t Count = ParamCount(CommandLine);
    Require(Count == Expected.size());
    for (size_t Index = 1; Index <= Expected.size(); Index++) {
        const Text Word = ParamStr(CommandLine, static_cast<uint8_t>(Index));
        Require(std::string(Word.Chars, Word.Length) == Expected[Index - 1]);
    }
    // Past the last word, and at the far end of the index range, the word is empty.
    Require(ParamStr(CommandLine, static_cast<uint8_t>(Count + 1)).Length == 0);
    Require(ParamStr(CommandLine, 255).Length == 0);
    return 0;
}
