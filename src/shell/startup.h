#pragma once
// Start-up, command line and shutdown.
#include <cstdint>
#include "base/text.h"

// The program: from start-up to shutdown. Returns the exit code.
int ProgramMain();

// The command line's parameters: words separated by runs of characters with codes up to 32.
uint8_t ParamCount(const Text& CommandLine);
Text ParamStr(const Text& CommandLine, uint8_t Index);  // 1-based; empty past the last

Text UpperCaseText(const Text& Value);
void ShowSwitchHelp();
