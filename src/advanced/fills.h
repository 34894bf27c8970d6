#pragma once
// Fills of the first sector with verification.
#include <cstdint>

void FillSectorWithByte(uint8_t Value);
void FillSectorIncrementing();
void FillSectorRandom();
