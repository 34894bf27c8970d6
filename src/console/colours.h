#pragma once
// The colours of the PC text palette that the program uses, each with one meaning.
#include <cstdint>

const uint8_t LightGray = 7;  // ordinary text
const uint8_t LightRed = 12;  // failures and warnings
const uint8_t Green = 2;      // success
const uint8_t Cyan = 3;       // the option keys of a menu
const uint8_t Yellow = 14;    // current values in a menu header
