#pragma once
// Tools that the unit tests of the real platform need (losetup, blockdev), run through the shell.
#include <string>

// Runs Command with its stderr thrown away and gives its stdout without the blanks and line ends
// at its end, or "" when it failed.
std::string RunCommand(const std::string& Command);
