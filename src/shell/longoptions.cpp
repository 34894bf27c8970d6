/*
 * Decides whether a command line is in the long form and, if so, turns its words into options or a
 * usage error. Words are matched in upper case, while messages quote them as typed. Reading stops
 * at the first error, and options set before it stay in Options, so Error has to be looked at
 * first.
 */
#include "shell/longoptions.h"

#include "shell/commandline.h"

static bool StartsWith(const Text& Word, const char* Start) {
    size_t Length = std::strlen(Start);
    return Word.Length >= Length && std::memcmp(Word.Chars, Start, Length) == 0;
}

// True when the line is one of long options: a word beginning with "--", or "-h" or "-V" alone.
static bool IsLongOptionLine(const Text& CommandLine) {
    uint8_t Count = ParamCount(CommandLine);
    for (uint8_t Index = 1; Index <= Count; Index++)
        if (StartsWith(ParamStr(CommandLine, Index), "--")) return true;
    // A short form beside other words, none beginning with "--", leaves the line to the DOS rules.
    if (Count != 1) return false;
    Text Word = UpperCaseText(ParamStr(CommandLine, 1));
    return Word == Text("-H") || Word == Text("-V");
}

// N of --passes: decimal digits only, 1..MostPasses. False for anything else.
static bool ReadPassCount(const Text& Digits, uint32_t& Passes) {
    if (Digits.Length == 0) return false;
    uint32_t Value = 0;
    for (int Index = 0; Index < Digits.Length; Index++) {
        char Digit = Digits[Index];
        if (Digit < '0' || Digit > '9') return false;
        Value = Value * 10 + static_cast<uint32_t>(Digit - '0');
        // Checking after every digit keeps Value from overflowing however long the number is: it
        // is at most 1000000 before the next step, so 10000009 at most after it. Leading zeros
        // pass, so "007" gives 7.
        if (Value > MostPasses) return false;
    }
    if (Value == 0) return false;
    Passes = Value;
    return true;
}

// Returns true because a faulty line still counts as long options; the caller learns of the
// failure from Error alone.
static bool Fail(Text& Error, const Text& Why) {
    Error = Why + " (try --help)";
    return true;
}

bool ReadLongOptions(const Text& CommandLine, LongOptions& Options, Text& Error) {
    Options = LongOptions();
    Error = Text();
    if (!IsLongOptionLine(CommandLine)) return false;
    // The line is cut at a text's length: a cut word could read as another option.
    if (CommandLine.Length == TextCapacity) return Fail(Error, Text("the command line is too long"));
    uint8_t Count = ParamCount(CommandLine);
    bool PassesGiven = false;
    for (uint8_t Index = 1; Index <= Count; Index++) {
        Text Given = ParamStr(CommandLine, Index);
        Text Word = UpperCaseText(Given);
        bool Alone = Count == 1;
        if (Word == Text("--HELP") || Word == Text("-H") || Word == Text("--VERSION") || Word == Text("-V")) {
            if (!Alone) return Fail(Error, Text("'") + Given + "' stands alone on the command line");
            if (Word == Text("--HELP") || Word == Text("-H"))
                Options.Help = true;
            else
                Options.Version = true;
            return true;
        }
        if (Word == Text("--TEST") || Word == Text("--JSON")) {
            bool& Flag = Word == Text("--TEST") ? Options.Test : Options.Json;
            if (Flag) return Fail(Error, Text("'") + Given + "' given twice");
            Flag = true;
            continue;
        }
        if (Word == Text("--PASSES") || StartsWith(Word, "--PASSES=")) {
            if (PassesGiven) return Fail(Error, Text("'--passes' given twice"));
            PassesGiven = true;
            Text Digits;
            if (Word == Text("--PASSES")) {
                if (Index == Count) return Fail(Error, Text("'--passes' wants a number of passes, 1 to 1000000"));
                // Stepping Index here uses up the number, so the loop doesn't meet it as a word of
                // its own. In "--passes --json" the second word is taken as the number and
                // refused.
                Digits = ParamStr(CommandLine, ++Index);
            } else {
                // 9 is the length of "--passes="; with nothing after it Digits is empty, which
                // ReadPassCount refuses.
                Digits = Text(Given.Chars + 9, static_cast<size_t>(Given.Length - 9));
            }
            if (!ReadPassCount(Digits, Options.Passes))
                return Fail(Error, Text("'--passes' wants a number of passes, 1 to 1000000, not '") + Digits + "'");
            continue;
        }
        if (StartsWith(Word, "--")) return Fail(Error, Text("unknown option '") + Given + "'");
        return Fail(Error, Text("'") + Given + "' cannot go with long options");
    }
    // Checked after the loop because the options may come in any order. Without --test or --json,
    // only --passes can have brought the line this far.
    if (!Options.Test) {
        if (Options.Json) return Fail(Error, Text("'--json' goes only with --test"));
        return Fail(Error, Text("'--passes' goes only with --test"));
    }
    return true;
}
