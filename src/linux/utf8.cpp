/*
 * Takes the length from the lead byte, gathers six bits from each continuation byte, and judges
 * the finished code point last.
 */
#include "linux/utf8.h"

Utf8Character DecodeUtf8(const uint8_t* Bytes, size_t Count) {
    uint8_t Lead = Bytes[0];
    if (Lead < 0x80) return {Utf8Form::Valid, 1, Lead};
    int Length;
    uint32_t Point, Least;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2, Point = Lead & 0x1Fu, Least = 0x80;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3, Point = Lead & 0x0Fu, Least = 0x800;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4, Point = Lead & 0x07u, Least = 0x10000;
    } else {
        return {Utf8Form::Invalid, 1, 0};
    }
    for (int Index = 1; Index < Length; Index++) {
        // Tested before the byte is read: E2 82 with Count 2 gives Cut, Length 2.
        if (static_cast<size_t>(Index) >= Count) return {Utf8Form::Cut, Index, 0};
        if ((Bytes[Index] & 0xC0) != 0x80) return {Utf8Form::Invalid, Index, 0};
        Point = (Point << 6) | (Bytes[Index] & 0x3Fu);
    }
    // E0 80 80 gathers to 0, below Least 0x800: overlong, so Invalid with Length 3.
    if (Point < Least || Point > 0x10FFFF || (Point >= 0xD800 && Point <= 0xDFFF)) return {Utf8Form::Invalid, Length, 0};
    return {Utf8Form::Valid, Length, Point};
}
