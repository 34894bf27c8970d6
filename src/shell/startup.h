#pragma once
// Start-up and the command line: the program from its first screen to the end of the main menu.
#include <cstdint>
#include "base/text.h"

// The program: from start-up to the end of the main menu (ShutDown, shutdown.h). Returns the exit
// code.
int ProgramMain();

// The command line's parameters: words separated by runs of characters with codes up to 32.
uint8_t ParamCount(const Text& CommandLine);
Text ParamStr(const Text& CommandLine, uint8_t Index);  // 1-based; empty past the last

Text UpperCaseText(const Text& Value);
void ShowSwitchHelp();
