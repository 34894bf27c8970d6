#pragma once
// Renderings of bytes and numbers as text.
#include <cstdint>
#include "base/text.h"

extern const char HexDigits[17];  // "0123456789ABCDEF"
extern Text HexNumberText;        // the result of the last HexNumber, at most 20 characters

Text HexByte(uint8_t Value);                    // exactly two upper-case hex digits
void HexNumber(int32_t Value, int32_t Width);   // Width digits of Value into HexNumberText
double Power(double Base, double Exponent);     // e^(Exponent * ln Base) in extended precision
Text PrintableChar(uint8_t Value);              // 32..126 as itself, every other value as "."

// "1 of the 512 bytes is not <What> !!!", or "<Count> of the 512 bytes are not <What> !!!".
Text BytesNotLine(uint16_t Count, const char* What);
