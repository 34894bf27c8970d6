#pragma once
// Start-up and the command line: the program from its first screen to the end of the main menu.
#include <cstdint>
#include "base/text.h"

// The program: from start-up to the end of the main menu (ShutDown, shutdown.h). Returns the exit
// code.
int ProgramMain();

void ShowSwitchHelp();
