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

// One piece of a line made of words of the program's and names from outside: a path (Shortened)
// may be shortened in its middle where the line must fit, every other piece is kept whole.
struct TextPiece {
    const char* Chars;
    size_t Length;
    bool Shortened;
};

// The fewest characters a path is shortened to: "...", which says that a path stood there.
const int ShortestPath = 3;

// Pieces (Count of them) joined as they fit in Width characters (at most TextCapacity): whole
// when they fit; else only the paths are shortened in their middle (MiddleShortened), each to a
// share of the room that the other pieces leave, a path shorter than its share kept whole and its
// rest shared by the others. No path is shortened below ShortestPath characters, so when the
// other pieces alone take the room the line is longer than Width.
inline Text FittedPieces(const TextPiece* Pieces, int Count, int Width) {
    if (Width > TextCapacity) Width = TextCapacity;
    long Fixed = 0, Paths = 0;
    int PathCount = 0;
    for (int Index = 0; Index < Count; Index++) {
        if (Pieces[Index].Shortened) {
            Paths += static_cast<long>(Pieces[Index].Length);
            PathCount++;
        } else {
            Fixed += static_cast<long>(Pieces[Index].Length);
        }
    }
    // The room per path that does not fit whole: a path within its share is kept whole, and its
    // rest goes to the longer ones, until the share settles.
    long Share = Paths;
    if (PathCount > 0 && Fixed + Paths > Width) {
        long Room = Width - Fixed;
        Share = Room / PathCount;
        for (;;) {
            long Kept = 0;
            int Longer = 0;
            for (int Index = 0; Index < Count; Index++) {
                if (!Pieces[Index].Shortened) continue;
                long Length = static_cast<long>(Pieces[Index].Length);
                if (Length <= Share)
                    Kept += Length;
                else
                    Longer++;
            }
            long Next = Longer > 0 ? (Room - Kept) / Longer : Share;
            if (Next <= Share) break;
            Share = Next;
        }
        if (Share < ShortestPath) Share = ShortestPath;
    }
    Text Result;
    for (int Index = 0; Index < Count; Index++) {
        const TextPiece& Piece = Pieces[Index];
        if (Piece.Shortened && static_cast<long>(Piece.Length) > Share)
            Result.Append(MiddleShortened(Piece.Chars, Piece.Length, static_cast<int>(Share)));
        else
            Result.Append(Piece.Chars, Piece.Length);
    }
    return Result;
}
