#pragma once
// The bytes that a terminal sends for one key press, turned into the key codes of the PC keyboard.
// Pure: it is fed with bytes and needs no terminal.
//
// A key that gives a character gives its code: ASCII as it is, Enter (CR or LF) 13, Backspace
// (DEL or BS) 8, a lone Esc 27, a UTF-8 character its code-page-437 code from 80h up. A key that
// gives none gives code 0 and a PC scan code: the cursor keys, Home/End, PgUp/PgDn, Ins/Del and
// F1..F12 in the forms of xterm (CSI and SS3, with or without modifiers), rxvt, the Linux console,
// tmux and screen; Alt with a letter or digit (Esc and the key at once); Ctrl-@ (the byte 0). Any
// other escape sequence is consumed whole, up to its final byte, as one key with scan code 0, and a
// character that code page 437 lacks is a key with scan code 0 as well.
#include <cstdint>

// PC scan codes of the keys without a character.
const uint8_t ScanCtrlAt = 0x03;
const uint8_t ScanAltBackspace = 0x0E;
const uint8_t ScanShiftTab = 0x0F;
const uint8_t ScanF1 = 0x3B;  // F1..F10 are 3Bh..44h
const uint8_t ScanF10 = 0x44;
const uint8_t ScanHome = 0x47;
const uint8_t ScanUp = 0x48;
const uint8_t ScanPageUp = 0x49;
const uint8_t ScanLeft = 0x4B;
const uint8_t ScanCentre = 0x4C;  // keypad 5
const uint8_t ScanRight = 0x4D;
const uint8_t ScanEnd = 0x4F;
const uint8_t ScanDown = 0x50;
const uint8_t ScanPageDown = 0x51;
const uint8_t ScanInsert = 0x52;
const uint8_t ScanDelete = 0x53;
const uint8_t ScanF11 = 0x85;
const uint8_t ScanF12 = 0x86;
const uint8_t ScanUnknown = 0x00;

// How long the rest of an escape sequence may take to arrive. An Esc with nothing after it within
// this time is the Esc key itself. Generous, because a lone Esc ends the program: a cursor key
// whose bytes a slow link or a busy terminal multiplexer splits must never pass for one.
const int EscapeDelayMilliseconds = 200;

struct DecodedKey {
    int Length;        // bytes of the input that make up the key; 0 while more bytes are needed
    uint8_t Code;      // the key's code: its character, or 0 for a key without one
    uint8_t ScanCode;  // with Code 0: the PC scan code, read as the next code
};

// Decodes the key at the start of Bytes[0..Count). With Final false, a sequence that could still go
// on gives Length 0: wait for more bytes. With Final true (nothing followed within the Esc delay, or
// the input ended) what is there is decided now: a lone Esc is 27, a cut-off sequence one key
// without a character. Length never exceeds Count, and with Count > 0 and Final it is at least 1.
DecodedKey DecodeKey(const uint8_t* Bytes, int Count, bool Final);

// The bytes at the start of Bytes[0..Count) that continue an escape sequence whose first part was
// already decided as a key (one longer than the input buffer): parameter and intermediate bytes up
// to the final byte. Ended when the final byte (counted) or a byte that cannot belong to a
// sequence (not counted, it starts the next key) was reached.
struct SequenceRest {
    int Length;
    bool Ended;
};
SequenceRest ContinuedSequence(const uint8_t* Bytes, int Count);
