#pragma once
// Verified write steps: write a pattern to the first sector, read it back, check every byte.
#include <cstdint>

bool PatternStepTest(uint8_t Value);
bool IncrementingStepTest();
bool RandomStepTest();
