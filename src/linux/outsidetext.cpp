#include "linux/outsidetext.h"

#include <string.h>

#include "linux/cp437.h"
#include "linux/utf8.h"

// The length of the valid UTF-8 character at In (Left bytes), with its code point; 0 when the bytes
// there are not one, or only the start of one.
static int Utf8Length(const uint8_t* In, size_t Left, uint32_t& Point) {
    Utf8Character Read = DecodeUtf8(In, Left);
    Point = Read.Point;
    return Read.Form == Utf8Form::Valid ? Read.Length : 0;
}

static bool IsControlPoint(uint32_t Point) {
    return Point < 0x20 || (Point >= 0x7F && Point <= 0x9F) || (Point >= 0x202A && Point <= 0x202E) ||
           (Point >= 0x2066 && Point <= 0x2069);
}

int CleanOutsideCharacter(const char* In, size_t Left, OutsideCharset Charset, char* Out, int& Written) {
    const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(In);
    Written = 1;
    if (Charset == EightBitCharset) {
        uint8_t Byte = Bytes[0];
        bool Control = Byte < 0x20 || Byte == 0x7F || (Byte >= 0x80 && Byte <= 0x9F);
        Out[0] = Control ? OutsideStandIn : static_cast<char>(Byte);
        return 1;
    }
    uint32_t Point = 0;
    int Length = Utf8Length(Bytes, Left, Point);
    if (Length == 0 || IsControlPoint(Point)) {
        Out[0] = OutsideStandIn;
        // A control character stands in as a whole; a broken sequence byte by byte, so that the
        // next valid character is not swallowed.
        return Length == 0 ? 1 : Length;
    }
    memcpy(Out, In, static_cast<size_t>(Length));
    Written = Length;
    return Length;
}

int ScreenCodeOfOutside(const char* In, size_t Left, OutsideCharset Charset, uint8_t& Code) {
    const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(In);
    if (Charset == EightBitCharset) {
        // The charset is unknown: a byte of 80h or more shows as its own glyph, which is no control
        // on the PC screen.
        Code = Bytes[0] < 0x20 || Bytes[0] == 0x7F ? static_cast<uint8_t>(OutsideStandIn) : Bytes[0];
        return 1;
    }
    uint32_t Point = 0;
    int Length = Utf8Length(Bytes, Left, Point);
    int Pc = Length == 0 || IsControlPoint(Point) ? -1 : PcOfUnicode(Point);
    Code = Pc < 0 ? static_cast<uint8_t>(OutsideStandIn) : static_cast<uint8_t>(Pc);
    return Length == 0 ? 1 : Length;
}

size_t CleanOutsideText(const char* In, OutsideCharset Charset, char* Out, size_t Size) {
    size_t Used = 0;
    size_t Left = strlen(In);
    while (Left > 0) {
        char Piece[4];
        int Written = 0;
        int Taken = CleanOutsideCharacter(In, Left, Charset, Piece, Written);
        if (Used + static_cast<size_t>(Written) >= Size) break;
        memcpy(Out + Used, Piece, static_cast<size_t>(Written));
        Used += static_cast<size_t>(Written);
        In += Taken;
        Left -= static_cast<size_t>(Taken);
    }
    Out[Used] = '\0';
    return Used;
}
