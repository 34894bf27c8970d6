#pragma once
// The random generator: a linear congruential generator modulo 2^32, seeded once per run.
#include <cstdint>

extern uint32_t RandomState;

void SeedRandom();                 // from the time of day: (s*256 + hs) * 65536 + (h*256 + m)
uint16_t RandomBelow(uint16_t N);  // advances the state, then (state * N) div 2^32, in 0..N-1
