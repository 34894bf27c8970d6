#pragma once
// The words of the command line, which both the DOS switch and the long options read.
#include <cstdint>

#include "base/text.h"

// The command line's parameters: words separated by runs of characters with codes up to 32.
uint8_t ParamCount(const Text& CommandLine);
Text ParamStr(const Text& CommandLine, uint8_t Index);  // 1-based; empty past the last

Text UpperCaseText(const Text& Value);
