/*
 * Renders bytes and numbers as text; HexNumber alone returns nothing and leaves its digits in the
 * shared HexNumberText, which the next call overwrites, so use or copy them first.
 */
#include "console/format.h"

#include <cmath>

const char HexDigits[17] = "0123456789ABCDEF";
Text HexNumberText;

static const int HexNumberCapacity = 20;

Text HexByte(uint8_t Value) {
    Text Result;
    Result.Append(HexDigits[Value >> 4]);
    Result.Append(HexDigits[Value & 0x0F]);
    return Result;
}

// Base must be above 0 for a finite logarithm; the result can carry rounding error.
double Power(double Base, double Exponent) {
    long double Product = static_cast<long double>(Exponent) * logl(static_cast<long double>(Base));
    return static_cast<double>(expl(Product));
}

void HexNumber(int32_t Value, int32_t Width) {
    HexNumberText = Text();
    for (int32_t Position = Width; Position >= 1; Position--) {
        // Exact powers of 16 by shifting. From 16^8 up the power is beyond any 32-bit value, so
        // those leading digits are 0.
        int64_t Place = Position - 1 < 8 ? int64_t{1} << (4 * (Position - 1)) : INT64_MAX;
        int32_t Digit = static_cast<int32_t>(Value / Place);
        // 10 + 55 is 65, 'A'. Value 496 at Width 4 gives digits 0, 1, 15, 0: "01F0".
        char Character = static_cast<char>(Digit <= 9 ? '0' + Digit : Digit + 55);
        // Leading digits come first, so a Width above 20 loses the lowest ones.
        if (HexNumberText.Length < HexNumberCapacity) HexNumberText.Append(Character);
        Value = static_cast<int32_t>(Value - Digit * Place);
    }
}

Text BytesNotLine(uint16_t Count, const char* What) {
    if (Count == 1) return Text("1 of the 512 bytes is not ") + What + " !!!";
    return DecimalText(Count) + " of the 512 bytes are not " + What + " !!!";
}

// Control bytes such as 10 would break up a dump line.
Text PrintableChar(uint8_t Value) {
    return CharText(Value >= 32 && Value <= 126 ? static_cast<char>(Value) : '.');
}
