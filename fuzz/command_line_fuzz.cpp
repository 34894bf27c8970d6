// The command-line split: any text of up to 255 bytes must split into the same words as a plain
// reference split, where every byte with a code up to 32 (and only those) separates words. The
// long options read from the same text must be what a plain reference reading of those words
// gives: the same line taken as long options or not, the same usage error or not, the same options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "shell/longoptions.h"
#include "shell/commandline.h"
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

static std::string Upper(std::string Word) {
    for (char& Code : Word)
        if (Code >= 'a' && Code <= 'z') Code = static_cast<char>(Code - 'a' + 'A');
    return Word;
}

struct ReferenceOptions {
    bool Long = false, Error = false, Help = false, Version = false, Test = false, Json = false;
    uint32_t Passes = 0;
};

// N of --passes: decimal digits only (leading zeros too), 1..MostPasses.
static bool ReferencePassCount(const std::string& Digits, uint32_t& Passes) {
    if (Digits.empty() || Digits.find_first_not_of("0123456789") != std::string::npos) return false;
    size_t First = Digits.find_first_not_of('0');
    if (First == std::string::npos || Digits.size() - First > 7) return false;
    unsigned long Value = std::stoul(Digits.substr(First));
    if (Value > MostPasses) return false;
    Passes = static_cast<uint32_t>(Value);
    return true;
}

static ReferenceOptions ReferenceLongOptions(const std::string& Line, const std::vector<std::string>& Words) {
    ReferenceOptions Out;
    for (const std::string& Word : Words)
        if (Word.rfind("--", 0) == 0) Out.Long = true;
    if (Words.size() == 1 && (Upper(Words[0]) == "-H" || Upper(Words[0]) == "-V")) Out.Long = true;
    if (!Out.Long) return Out;
    Out.Error = true;
    if (Line.size() == TextCapacity) return Out;
    bool PassesGiven = false;
    for (size_t Index = 0; Index < Words.size(); Index++) {
        std::string Word = Upper(Words[Index]);
        if (Word == "--HELP" || Word == "-H" || Word == "--VERSION" || Word == "-V") {
            if (Words.size() != 1) return Out;
            (Word == "--HELP" || Word == "-H" ? Out.Help : Out.Version) = true;
            Out.Error = false;
            return Out;
        }
        if (Word == "--TEST" || Word == "--JSON") {
            bool& Flag = Word == "--TEST" ? Out.Test : Out.Json;
            if (Flag) return Out;
            Flag = true;
        } else if (Word == "--PASSES" || Word.rfind("--PASSES=", 0) == 0) {
            if (PassesGiven) return Out;
            PassesGiven = true;
            std::string Digits;
            if (Word == "--PASSES") {
                if (Index + 1 == Words.size()) return Out;
                Digits = Words[++Index];
            } else {
                Digits = Words[Index].substr(9);
            }
            if (!ReferencePassCount(Digits, Out.Passes)) return Out;
        } else {
            return Out;
        }
    }
    Out.Error = !Out.Test;
    return Out;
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

    LongOptions Options;
    Text Error;
    const ReferenceOptions Reference = ReferenceLongOptions(Line, Expected);
    Require(ReadLongOptions(CommandLine, Options, Error) == Reference.Long);
    if (!Reference.Long) return 0;
    Require((Error.Length != 0) == Reference.Error);
    if (Reference.Error) return 0;
    Require(Options.Help == Reference.Help && Options.Version == Reference.Version);
    Require(Options.Test == Reference.Test && Options.Json == Reference.Json && Options.Passes == Reference.Passes);
    return 0;
}
