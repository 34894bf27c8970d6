/*
 * A 32-bit generator with one global as its whole state: restoring RandomState replays the same
 * draws.
 */
#include "sector/random.h"

#include "pc/dos.h"

uint32_t RandomState = 0;

void SeedRandom() {
    uint8_t Hour, Minute, Second, Hundredths;
    GetTime(Hour, Minute, Second, Hundredths);
    RandomState = (static_cast<uint32_t>(Second) * 256 + Hundredths) * 65536 + (static_cast<uint32_t>(Hour) * 256 + Minute);
}

uint16_t RandomBelow(uint16_t N) {
    RandomState = RandomState * 134775813u + 1u;
    // Scales the state to 0 to N - 1; 80000000h with N = 255 gives 127.
    return static_cast<uint16_t>((static_cast<uint64_t>(RandomState) * N) >> 32);
}
