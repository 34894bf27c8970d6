#pragma once
// The long options. A command line that has a word beginning with "--", or that is "-h" or "-V"
// alone, is read as long options, in any letter case: --test, --json and --passes N (or
// --passes=N) combine in any order; --help, --version, -h and -V stand alone. Every other line
// keeps the DOS rules of ReadCommandLine.
#include <cstdint>

#include "base/text.h"

const uint32_t MostPasses = 1000000;

struct LongOptions {
    bool Help = false;
    bool Version = false;
    bool Test = false;
    bool Json = false;
    uint32_t Passes = 0;  // 1..MostPasses when --passes was given, else 0
};

// True when CommandLine (words as ParamStr splits them) is read as long options. Then either Error
// is empty and Options hold what it asks for, or Error is the usage error in one line, without the
// leading "keldron: ".
bool ReadLongOptions(const Text& CommandLine, LongOptions& Options, Text& Error);
