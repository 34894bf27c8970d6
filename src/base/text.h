#pragma once
// A length-counted text of at most 255 characters, cut at 255, held without the heap.
#include <cstddef>
#include <cstdint>
#include <cstring>

const int TextCapacity = 255;

struct Text {
    uint8_t Length = 0;
    char Chars[TextCapacity];

    Text() {}
    Text(const char* Value) { Append(Value, Value ? std::strlen(Value) : 0); }
    Text(const char* Value, size_t Count) { Append(Value, Count); }

    // Appends as much as fits; the rest is cut.
    void Append(const char* Value, size_t Count) {
        size_t Room = TextCapacity - Length;
        if (Count > Room) Count = Room;
        std::memcpy(Chars + Length, Value, Count);
        Length = static_cast<uint8_t>(Length + Count);
    }
    void Append(const Text& Value) { Append(Value.Chars, Value.Length); }
    void Append(char Value) { Append(&Value, 1); }
    char operator[](int Index) const { return Chars[Index]; }
};

inline Text operator+(Text Left, const Text& Right) {
    Left.Append(Right);
    return Left;
}

inline bool operator==(const Text& Left, const Text& Right) {
    return Left.Length == Right.Length && std::memcmp(Left.Chars, Right.Chars, Left.Length) == 0;
}
inline bool operator!=(const Text& Left, const Text& Right) { return !(Left == Right); }

// One character as a text.
inline Text CharText(char Value) { return Text(&Value, 1); }

// A signed whole number in decimal, without leading zeros or blanks.
inline Text DecimalText(long Value) {
    char Digits[24];
    int Count = 0;
    unsigned long Magnitude = Value < 0 ? 0UL - static_cast<unsigned long>(Value) : static_cast<unsigned long>(Value);
    do {
        Digits[Count++] = static_cast<char>('0' + Magnitude % 10);
        Magnitude /= 10;
    } while (Magnitude != 0);
    Text Result;
    if (Value < 0) Result.Append('-');
    while (Count > 0) Result.Append(Digits[--Count]);
    return Result;
}

// Value (Count bytes) as it fits in Width characters: whole when it fits, else its start and its
// end with "..." in place of the middle, the end getting the larger half, so that both a path's
// top and its last name stay in sight. Width is at most TextCapacity.
inline Text MiddleShortened(const char* Value, size_t Count, int Width) {
    if (Width > TextCapacity) Width = TextCapacity;
    if (Width < 0) Width = 0;
    if (Count <= static_cast<size_t>(Width)) return Text(Value, Count);
    if (Width <= 3) return Text("...", static_cast<size_t>(Width));
    size_t Kept = static_cast<size_t>(Width) - 3;
    size_t Head = Kept / 2;
    Text Result(Value, Head);
    Result.Append("...", 3);
    Result.Append(Value + (Count - (Kept - Head)), Kept - Head);
    return Result;
}
inline Text MiddleShortened(const Text& Value, int Width) { return MiddleShortened(Value.Chars, Value.Length, Width); }
