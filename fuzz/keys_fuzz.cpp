// The key decoder fed with any byte stream, the way the console feeds it: every key it decides must
// stay within the input, the stream must always move on, an escape sequence is one key (never a few
// stray characters), a key never depends on the bytes after it, and a UTF-8 character gives its
// code-page-437 code or a key without a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "linux/cp437.h"
#include "linux/keys.h"

static void Require(bool Condition) {
    if (!Condition) std::abort();
}

static bool Same(const DecodedKey& Left, const DecodedKey& Right) {
    return Left.Length == Right.Length && Left.Code == Right.Code && Left.ScanCode == Right.ScanCode;
}

// A well-formed UTF-8 character of two to four bytes at the start of Bytes: its length and code
// point, or 0 when the bytes are not one.
static int WellFormedUtf8(const uint8_t* Bytes, int Count, uint32_t& Point) {
    int Length = Bytes[0] >= 0xC2 && Bytes[0] <= 0xDF ? 2 : Bytes[0] >= 0xE0 && Bytes[0] <= 0xEF ? 3
               : Bytes[0] >= 0xF0 && Bytes[0] <= 0xF4 ? 4 : 0;
    if (Length == 0 || Length > Count) return 0;
    Point = Bytes[0] & (0x7F >> Length);
    for (int Index = 1; Index < Length; Index++) {
        if ((Bytes[Index] & 0xC0) != 0x80) return 0;
        Point = Point << 6 | (Bytes[Index] & 0x3F);
    }
    const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Point < Least[Length] || Point > 0x10FFFF || (Point >= 0xD800 && Point <= 0xDFFF)) return 0;
    return Length;
}

static void CheckKey(const uint8_t* Bytes, int Count, const DecodedKey& Key) {
    Require(Key.Length >= 1 && Key.Length <= Count);
    const uint8_t First = Bytes[0];

    // A key does not depend on what follows it: the same bytes alone, with the input ended there,
    // give the same key. (A cut-off sequence may then name another key without a character.)
    const DecodedKey Alone = DecodeKey(Bytes, Key.Length, true);
    Require(Alone.Length == Key.Length && Alone.Code == Key.Code);

    if (First == 0x1B) {
        // An escape sequence is one key without a character; only the Esc key itself gives 27.
        Require(Key.Code == 0 || (Key.Code == 27 && Key.Length == 1));
        return;
    }
    if (First < 0x80) {
        Require(Key.Length == 1);
        const uint8_t Expected = First == 127 ? 8 : First == 10 ? 13 : First;
        Require(Key.Code == Expected);
        return;
    }
    // Bytes from 80h up: a character of the upper half of the code page, or no character at all.
    Require(Key.Code == 0 || Key.Code >= 0x80);
    uint32_t Point = 0;
    const int Length = WellFormedUtf8(Bytes, Count, Point);
    if (Length != 0) {
        Require(Key.Length == Length);
        const int Pc = PcOfUnicode(Point);
        if (Pc >= 0x80) Require(Key.Code == Pc);
        if (Pc < 0) Require(Key.Code == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 4096) Size = 4096;
    const int Total = static_cast<int>(Size);
    int Position = 0;
    while (Position < Total) {
        const uint8_t* Bytes = Data + Position;
        const int Count = Total - Position;
        const DecodedKey Waiting = DecodeKey(Bytes, Count, false);
        const DecodedKey Final = DecodeKey(Bytes, Count, true);
        Require(Waiting.Length >= 0 && Waiting.Length <= Count);
        // Once a key is decided, the end of the input changes nothing about it.
        if (Waiting.Length > 0) Require(Same(Waiting, Final));
        CheckKey(Bytes, Count, Final);
        Position += Final.Length;
    }
    return 0;
}
