#include "linux/keys.h"

#include <cstring>

#include "linux/cp437.h"
#include "linux/utf8.h"

static const uint8_t EscapeByte = 0x1B;

// Escape sequences by what follows the Esc. Modified forms ("[1;5A", "[5;3~", rxvt's "[5^") are
// looked up by their plain form, so a modifier never turns a known key into an unknown one.
struct KeySequence {
    const char* Tail;
    uint8_t ScanCode;
};
static const KeySequence KeyTable[] = {
    // Cursor keys, Home, End and keypad 5: xterm and tmux/screen in normal and application mode.
    {"[A", ScanUp}, {"[B", ScanDown}, {"[C", ScanRight}, {"[D", ScanLeft},
    {"[H", ScanHome}, {"[F", ScanEnd}, {"[E", ScanCentre},
    {"OA", ScanUp}, {"OB", ScanDown}, {"OC", ScanRight}, {"OD", ScanLeft},
    {"OH", ScanHome}, {"OF", ScanEnd}, {"OE", ScanCentre},
    // rxvt: shifted cursor keys, and control ones in SS3 form.
    {"[a", ScanUp}, {"[b", ScanDown}, {"[c", ScanRight}, {"[d", ScanLeft},
    {"Oa", ScanUp}, {"Ob", ScanDown}, {"Oc", ScanRight}, {"Od", ScanLeft},
    // The editing keys in VT220 form: xterm, the Linux console, tmux, screen; 7 and 8 from rxvt.
    {"[1~", ScanHome}, {"[2~", ScanInsert}, {"[3~", ScanDelete}, {"[4~", ScanEnd},
    {"[5~", ScanPageUp}, {"[6~", ScanPageDown}, {"[7~", ScanHome}, {"[8~", ScanEnd},
    // F1..F4: SS3 (xterm, tmux, screen), CSI when modified (xterm), VT220 numbers (rxvt, old xterm).
    {"OP", ScanF1}, {"OQ", ScanF1 + 1}, {"OR", ScanF1 + 2}, {"OS", ScanF1 + 3},
    {"[P", ScanF1}, {"[Q", ScanF1 + 1}, {"[R", ScanF1 + 2}, {"[S", ScanF1 + 3},
    {"[11~", ScanF1}, {"[12~", ScanF1 + 1}, {"[13~", ScanF1 + 2}, {"[14~", ScanF1 + 3},
    // F5..F12 everywhere but the Linux console's F1..F5.
    {"[15~", ScanF1 + 4}, {"[17~", ScanF1 + 5}, {"[18~", ScanF1 + 6}, {"[19~", ScanF1 + 7},
    {"[20~", ScanF1 + 8}, {"[21~", ScanF10}, {"[23~", ScanF11}, {"[24~", ScanF12},
    // The Linux console: F1..F5 and keypad 5.
    {"[[A", ScanF1}, {"[[B", ScanF1 + 1}, {"[[C", ScanF1 + 2}, {"[[D", ScanF1 + 3}, {"[[E", ScanF1 + 4},
    {"[G", ScanCentre},
    {"[Z", ScanShiftTab},
};

// Alt with a letter or a digit, as the PC keyboard reports it.
static uint8_t AltScanCode(uint8_t Byte) {
    static const char Rows[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";
    if (Byte >= 'a' && Byte <= 'z') Byte = static_cast<uint8_t>(Byte - 'a' + 'A');
    if (Byte >= 'A' && Byte <= 'Z') {
        for (int Index = 0; Index < static_cast<int>(sizeof Rows - 1); Index++)
            if (Rows[Index] == static_cast<char>(Byte)) return static_cast<uint8_t>(0x10 + Index);
    }
    if (Byte >= '1' && Byte <= '9') return static_cast<uint8_t>(0x78 + Byte - '1');
    if (Byte == '0') return 0x81;
    return ScanUnknown;
}

// The bytes of a CSI or SS3 sequence after its introducer: parameters and intermediates, then
// one final byte.
static bool IsFinalByte(uint8_t Byte) { return Byte >= 0x40 && Byte <= 0x7E; }
static bool IsParameterOrIntermediate(uint8_t Byte) { return Byte >= 0x20 && Byte <= 0x3F; }

static DecodedKey Character(int Length, uint8_t Code) { return DecodedKey{Length, Code, 0}; }
static DecodedKey NoCharacter(int Length, uint8_t ScanCode) { return DecodedKey{Length, 0, ScanCode}; }
static DecodedKey NeedMore() { return DecodedKey{0, 0, 0}; }

static uint8_t CodeOfAscii(uint8_t Byte) {
    if (Byte == 127) return 8;
    if (Byte == 10) return 13;
    return Byte;
}

// How far the sequence tail T[0..Count) (the bytes after the Esc, starting with '[' or 'O') runs:
// its length when complete, 0 when it may still go on, or -N when byte N does not belong to it.
static int TailLength(const uint8_t* T, int Count) {
    int Index = 1;
    // The Linux console's F1..F5: "[[" and one letter.
    if (T[0] == '[' && Count > 1 && T[1] == '[') {
        if (Count < 3) return 0;
        return IsFinalByte(T[2]) ? 3 : -2;
    }
    bool OnlyDigits = true;
    for (; Index < Count; Index++) {
        uint8_t Byte = T[Index];
        if (IsFinalByte(Byte)) return Index + 1;
        // rxvt ends its shifted editing keys in "$", elsewhere an intermediate byte: "[2$".
        if (Byte == '$' && T[0] == '[' && OnlyDigits && Index > 1) return Index + 1;
        if (Byte < '0' || Byte > '9') OnlyDigits = false;
        if (!IsParameterOrIntermediate(Byte)) return -Index;
    }
    return 0;
}

// The plain form of a complete tail: parameters after the key number dropped ("[5;3~" -> "[5~"),
// rxvt's modifier finals taken as "~" ("[5^" -> "[5~"), letter keys without parameters
// ("[1;5A" -> "[A", "O5P" -> "OP"). Returns false when there is no plainer form.
static bool PlainTail(const uint8_t* T, int Length, char* Plain) {
    if (Length < 3) return false;
    // Only numbers and semicolons: "[?1;2c" and "[<0;3M" are replies and reports, not keys.
    for (int Index = 1; Index < Length - 1; Index++)
        if (!(T[Index] >= '0' && T[Index] <= '9') && T[Index] != ';') return false;
    uint8_t Final = T[Length - 1];
    int Out = 0;
    Plain[Out++] = static_cast<char>(T[0]);
    if (Final == '~' || Final == '^' || Final == '$' || Final == '@') {
        if (T[0] != '[') return false;
        int Index = 1;
        while (Index < Length - 1 && T[Index] >= '0' && T[Index] <= '9' && Out < 4)
            Plain[Out++] = static_cast<char>(T[Index++]);
        if (Out == 1) return false;
        Plain[Out++] = '~';
    } else {
        Plain[Out++] = static_cast<char>(Final);
    }
    Plain[Out] = 0;
    return true;
}

static int LookUpTail(const char* Tail, int Length) {
    for (const KeySequence& Entry : KeyTable)
        if (static_cast<int>(std::strlen(Entry.Tail)) == Length && std::memcmp(Entry.Tail, Tail, Length) == 0)
            return Entry.ScanCode;
    return -1;
}

static uint8_t ScanCodeOfTail(const uint8_t* T, int Length) {
    int Found = LookUpTail(reinterpret_cast<const char*>(T), Length);
    char Plain[8];
    if (Found < 0 && PlainTail(T, Length, Plain)) Found = LookUpTail(Plain, static_cast<int>(std::strlen(Plain)));
    return Found < 0 ? ScanUnknown : static_cast<uint8_t>(Found);
}

// A sequence whose tail starts at Bytes[Start] ('[' or 'O'), as one key of Start + its length bytes.
static DecodedKey Sequence(const uint8_t* Bytes, int Count, int Start, bool Final) {
    int Length = TailLength(Bytes + Start, Count - Start);
    if (Length > 0) return NoCharacter(Start + Length, ScanCodeOfTail(Bytes + Start, Length));
    if (Length < 0) return NoCharacter(Start - Length, ScanUnknown);
    if (!Final) return NeedMore();
    // Cut off: "Esc [" and "Esc O" alone are Alt keys, anything longer an unfinished sequence.
    if (Count - Start == 1) return NoCharacter(Count, Start == 1 ? AltScanCode(Bytes[1]) : ScanUnknown);
    return NoCharacter(Count, ScanUnknown);
}

static DecodedKey Escape(const uint8_t* Bytes, int Count, bool Final) {
    if (Count == 1) return Final ? Character(1, EscapeByte) : NeedMore();
    uint8_t Next = Bytes[1];
    if (Next == '[' || Next == 'O') return Sequence(Bytes, Count, 1, Final);
    if (Next == EscapeByte) {
        // rxvt sends Alt with a cursor or function key as Esc and the key's own sequence.
        if (Count == 2) return Final ? Character(1, EscapeByte) : NeedMore();
        if (Bytes[2] == '[' || Bytes[2] == 'O') return Sequence(Bytes, Count, 2, Final);
        return Character(1, EscapeByte);
    }
    if (Next >= 0x20 && Next <= 0x7E) return NoCharacter(2, AltScanCode(Next));
    if (Next == 127 || Next == 8) return NoCharacter(2, ScanAltBackspace);
    // Esc and then a control or non-ASCII byte: two keys.
    return Character(1, EscapeByte);
}

static DecodedKey Utf8(const uint8_t* Bytes, int Count, bool Final) {
    Utf8Character Read = DecodeUtf8(Bytes, static_cast<size_t>(Count));
    if (Read.Form == Utf8Form::Cut) return Final ? NoCharacter(Count, ScanUnknown) : NeedMore();
    int Code = Read.Form == Utf8Form::Valid ? PcOfUnicode(Read.Point) : -1;
    // Only the upper half: a glyph of the lower half (the arrow of Esc, the note of Ctrl-M) typed as
    // a character must never act as that control key.
    if (Code < 0x80) return NoCharacter(Read.Length, ScanUnknown);
    return Character(Read.Length, static_cast<uint8_t>(Code));
}

DecodedKey DecodeKey(const uint8_t* Bytes, int Count, bool Final) {
    if (Count <= 0) return NeedMore();
    uint8_t First = Bytes[0];
    if (First == EscapeByte) return Escape(Bytes, Count, Final);
    if (First == 0) return NoCharacter(1, ScanCtrlAt);  // a lone 0 would swallow the next key
    if (First < 0x80) return Character(1, CodeOfAscii(First));
    return Utf8(Bytes, Count, Final);
}

SequenceRest ContinuedSequence(const uint8_t* Bytes, int Count) {
    for (int Index = 0; Index < Count; Index++) {
        if (IsFinalByte(Bytes[Index])) return SequenceRest{Index + 1, true};
        if (!IsParameterOrIntermediate(Bytes[Index])) return SequenceRest{Index, true};
    }
    return SequenceRest{Count, false};
}
