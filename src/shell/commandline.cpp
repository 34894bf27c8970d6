/*
 * Splits a command line into words by walking it afresh on each call, from separators to word end
 * and on. Counting and fetching take the same steps, so their numbering agrees, and nothing is
 * kept between calls.
 */
#include "shell/commandline.h"

#include "console/output.h"

// The cast keeps characters above 127 inside words; as a signed char they would be negative and
// pass for separators.
static bool IsSeparator(char Value) { return static_cast<uint8_t>(Value) <= 32; }

// The first position at or after Start that is not a separator, or the end of the line.
static int SkipSeparators(const Text& Line, int Start) {
    while (Start < Line.Length && IsSeparator(Line[Start])) Start++;
    return Start;
}

static int SkipWord(const Text& Line, int Start) {
    while (Start < Line.Length && !IsSeparator(Line[Start])) Start++;
    return Start;
}

uint8_t ParamCount(const Text& CommandLine) {
    uint8_t Count = 0;
    for (int Position = SkipSeparators(CommandLine, 0); Position < CommandLine.Length;
         Position = SkipSeparators(CommandLine, SkipWord(CommandLine, Position)))
        Count++;
    return Count;
}

Text ParamStr(const Text& CommandLine, uint8_t Index) {
    if (Index == 0) return Text();
    uint8_t Count = 0;
    for (int Position = SkipSeparators(CommandLine, 0); Position < CommandLine.Length;) {
        int End = SkipWord(CommandLine, Position);
        // With two spaces in "a  bc" and Index 2, Position is 3 and End 5, which gives "bc".
        if (++Count == Index) return Text(CommandLine.Chars + Position, static_cast<size_t>(End - Position));
        Position = SkipSeparators(CommandLine, End);
    }
    return Text();
}

Text UpperCaseText(const Text& Value) {
    Text Result = Value;
    for (int Index = 0; Index < Result.Length; Index++)
        Result.Chars[Index] = static_cast<char>(UpperCaseKey(static_cast<uint8_t>(Result.Chars[Index])));
    return Result;
}
