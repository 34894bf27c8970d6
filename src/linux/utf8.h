#pragma once
// The one UTF-8 decoder of the platform layer: the keys a terminal sends and the outside text that
// is shown are read by it alike. Pure.
#include <stddef.h>
#include <stdint.h>

// What the bytes at the start of some input are.
enum class Utf8Form : uint8_t {
    Valid,    // a whole character in its shortest form, U+0000..U+10FFFF, no surrogate
    Invalid,  // no character: a stray continuation byte, a lead byte never used (C0h, C1h, F5h..FFh),
              // a lead byte without the continuation bytes it needs, an overlong form, a surrogate,
              // or past U+10FFFF
    Cut,      // the start of a character, cut short by the end of the input: more bytes may make it whole
};

struct Utf8Character {
    Utf8Form Form;
    // Valid: the character's bytes (1..4). Invalid: the bytes that belong to the broken sequence, at
    // least 1: the lead byte alone where it is none; the lead byte and its continuation bytes up to
    // the first byte that is none (which starts what follows); the whole form where it decodes to
    // no character. Cut: all the bytes there were.
    int Length;
    uint32_t Point;  // the code point, for Valid
};

// Decodes the character at the start of Bytes[0..Count), Count at least 1.
Utf8Character DecodeUtf8(const uint8_t* Bytes, size_t Count);
