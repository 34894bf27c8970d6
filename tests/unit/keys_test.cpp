#include "linux/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The codes that ReadKeyCode hands out for Bytes, the way the console feeds the decoder: a key is
// decided early only when the bytes say so, and the rest once no more bytes come.
std::vector<int> Codes(const std::string& Bytes) {
    std::vector<int> Result;
    const uint8_t* Data = reinterpret_cast<const uint8_t*>(Bytes.data());
    int At = 0, Count = static_cast<int>(Bytes.size());
    while (At < Count) {
        DecodedKey Key = DecodeKey(Data + At, Count - At, false);
        if (Key.Length == 0) Key = DecodeKey(Data + At, Count - At, true);
        if (Key.Length <= 0 || Key.Length > Count - At) {
            ADD_FAILURE() << "length " << Key.Length << " at byte " << At;
            break;
        }
        Result.push_back(Key.Code);
        if (Key.Code == 0) Result.push_back(Key.ScanCode);
        At += Key.Length;
    }
    return Result;
}

std::string Hex(const std::string& Bytes) {
    std::string Out;
    char Cell[4];
    for (unsigned char Byte : Bytes) {
        snprintf(Cell, sizeof Cell, "%02X ", Byte);
        Out += Cell;
    }
    return Out;
}

struct KeyCase {
    const char* Family;
    std::string Bytes;
    std::vector<int> Expected;
};

const std::vector<KeyCase> KeyCases = {
    {"ascii", "a", {'a'}},
    {"ascii", "Q", {'Q'}},
    {"ascii", " ", {' '}},
    {"ascii", "\t", {9}},
    {"enter", "\r", {13}},
    {"enter", "\n", {13}},
    {"backspace", "\x7f", {8}},
    {"backspace", "\b", {8}},
    {"control", "\x1a", {26}},  // Ctrl-Z
    {"control", "\x1c", {28}},  // Ctrl-\ .
    {"control", std::string("\0", 1), {0, 0x03}},
    {"lone esc", "\x1b", {27}},
    {"burst", "ab\x1b[Bc", {'a', 'b', 0, 0x50, 'c'}},
    {"burst", "\x1b[A\x1b[A", {0, 0x48, 0, 0x48}},

    {"xterm csi", "\x1b[A", {0, 0x48}},
    {"xterm csi", "\x1b[B", {0, 0x50}},
    {"xterm csi", "\x1b[C", {0, 0x4D}},
    {"xterm csi", "\x1b[D", {0, 0x4B}},
    {"xterm csi", "\x1b[H", {0, 0x47}},
    {"xterm csi", "\x1b[F", {0, 0x4F}},
    {"xterm csi", "\x1b[2~", {0, 0x52}},
    {"xterm csi", "\x1b[3~", {0, 0x53}},
    {"xterm csi", "\x1b[5~", {0, 0x49}},
    {"xterm csi", "\x1b[6~", {0, 0x51}},
    {"xterm csi", "\x1b[15~", {0, 0x3F}},
    {"xterm csi", "\x1b[17~", {0, 0x40}},
    {"xterm csi", "\x1b[18~", {0, 0x41}},
    {"xterm csi", "\x1b[19~", {0, 0x42}},
    {"xterm csi", "\x1b[20~", {0, 0x43}},
    {"xterm csi", "\x1b[21~", {0, 0x44}},
    {"xterm csi", "\x1b[23~", {0, 0x85}},
    {"xterm csi", "\x1b[24~", {0, 0x86}},
    {"xterm csi", "\x1b[Z", {0, 0x0F}},

    {"xterm ss3", "\x1bOA", {0, 0x48}},
    {"xterm ss3", "\x1bOD", {0, 0x4B}},
    {"xterm ss3", "\x1bOH", {0, 0x47}},
    {"xterm ss3", "\x1bOF", {0, 0x4F}},
    {"xterm ss3", "\x1bOP", {0, 0x3B}},
    {"xterm ss3", "\x1bOQ", {0, 0x3C}},
    {"xterm ss3", "\x1bOR", {0, 0x3D}},
    {"xterm ss3", "\x1bOS", {0, 0x3E}},

    {"modifier", "\x1b[1;5A", {0, 0x48}},
    {"modifier", "\x1b[1;2B", {0, 0x50}},
    {"modifier", "\x1b[1;3H", {0, 0x47}},
    {"modifier", "\x1b[1;2P", {0, 0x3B}},
    {"modifier", "\x1b[1;5S", {0, 0x3E}},
    {"modifier", "\x1b[5;5~", {0, 0x49}},
    {"modifier", "\x1b[3;3~", {0, 0x53}},
    {"modifier", "\x1b[24;2~", {0, 0x86}},
    {"modifier", "\x1bO5P", {0, 0x3B}},
    {"modifier", "\x1bO2Q", {0, 0x3C}},

    {"linux console", "\x1b[[A", {0, 0x3B}},
    {"linux console", "\x1b[[B", {0, 0x3C}},
    {"linux console", "\x1b[[C", {0, 0x3D}},
    {"linux console", "\x1b[[D", {0, 0x3E}},
    {"linux console", "\x1b[[E", {0, 0x3F}},
    {"linux console", "\x1b[1~", {0, 0x47}},
    {"linux console", "\x1b[4~", {0, 0x4F}},
    {"linux console", "\x1b[G", {0, 0x4C}},

    // tmux and screen give Home/End in VT220 form and cursor keys in application mode.
    {"tmux/screen", "\x1b[1~", {0, 0x47}},
    {"tmux/screen", "\x1b[4~", {0, 0x4F}},
    {"tmux/screen", "\x1bOB", {0, 0x50}},
    {"tmux/screen", "\x1bOC", {0, 0x4D}},
    {"tmux/screen", "\x1b[11~", {0, 0x3B}},
    {"tmux/screen", "\x1b[14~", {0, 0x3E}},

    {"rxvt", "\x1b[7~", {0, 0x47}},
    {"rxvt", "\x1b[8~", {0, 0x4F}},
    {"rxvt", "\x1b[a", {0, 0x48}},
    {"rxvt", "\x1bOd", {0, 0x4B}},
    {"rxvt", "\x1b[5^", {0, 0x49}},
    {"rxvt", "\x1b[2$", {0, 0x52}},
    {"rxvt", "\x1b\x1b[A", {0, 0x48}},  // Alt-Up

    {"alt", "\x1bq", {0, 0x10}},
    {"alt", "\x1bQ", {0, 0x10}},
    {"alt", "\x1bp", {0, 0x19}},
    {"alt", "\x1b" "a", {0, 0x1E}},
    {"alt", "\x1bl", {0, 0x26}},
    {"alt", "\x1bz", {0, 0x2C}},
    {"alt", "\x1bm", {0, 0x32}},
    {"alt", "\x1b" "1", {0, 0x78}},
    {"alt", "\x1b" "0", {0, 0x81}},
    {"alt", "\x1b-", {0, 0x00}},
    {"alt", "\x1b\x7f", {0, 0x0E}},
    {"esc then key", "\x1b\x1b", {27, 27}},
    {"esc then key", "\x1b\r", {27, 13}},

    // Unknown sequences are consumed whole, as one key: never a few stray letters.
    {"unknown", "\x1b[25~", {0, 0}},
    {"unknown", "\x1b[25~x", {0, 0, 'x'}},
    {"unknown", "\x1b[200~", {0, 0}},
    {"unknown", "\x1b[1;5X", {0, 0}},
    {"unknown", "\x1b[?1;2c", {0, 0}},
    {"unknown", "\x1b[12;40R", {0, 0x3D}},  // a modified F3 looks like this too
    {"unknown", "\x1b[<0;12;3M", {0, 0}},
    {"unknown", "\x1b[I", {0, 0}},
    {"unknown", "\x1bOz", {0, 0}},

    // Cut off: what arrived is one key; a byte that cannot belong to the sequence starts the next.
    {"partial", "\x1b[", {0, 0}},
    {"partial", "\x1bO", {0, 0x18}},  // Alt-O
    {"partial", "\x1b[1;5", {0, 0}},
    {"partial", "\x1b[[", {0, 0}},
    {"partial", "\x1b[[\x01", {0, 0, 1}},
    {"partial", "\x1b[1\x1b[A", {0, 0, 0, 0x48}},
    {"partial", "\x1b[5\r", {0, 0, 13}},
    {"partial", "\x1b\x1b[", {0, 0}},

    {"utf-8", "\xc3\xa9", {0x82}},          // é
    {"utf-8", "\xc3\x87", {0x80}},          // Ç
    {"utf-8", "\xc3\x9f", {0xE1}},          // ß
    {"utf-8", "\xe2\x94\x82", {0xB3}},      // │
    {"utf-8", "\xe2\x96\x91", {0xB0}},      // ░
    {"utf-8", "\xc2\xa0", {0xFF}},          // no-break space
    {"utf-8", "\xc3\xa9z", {0x82, 'z'}},
    {"utf-8", "\xe2\x8c\x82", {0, 0}},      // ⌂, the glyph of 7Fh: one key, never the code of Ctrl-Backspace
    {"utf-8", "\xe2\x82\xac", {0, 0}},      // € is not in the code page
    {"utf-8", "\xe2\x86\x90", {0, 0}},      // ← is the glyph of 27, but never the Esc key
    {"utf-8", "\xe2\x98\xba", {0, 0}},      // ☺, the glyph of 1
    {"utf-8", "\xf0\x9f\x98\x80", {0, 0}},  // an emoji
    {"bad utf-8", "\x80", {0, 0}},
    {"bad utf-8", "\xff", {0, 0}},
    {"bad utf-8", "\xc3", {0, 0}},
    {"bad utf-8", "\xc3" "A", {0, 0, 'A'}},
    {"bad utf-8", "\xe2\x94", {0, 0}},
    {"bad utf-8", "\xe0\x80\xaf", {0, 0}},  // overlong
    {"bad utf-8", "\xe0\x83\x87", {0, 0}},  // Ç written overlong: one unknown key, never Ç
    {"bad utf-8", "\xed\xa0\x80", {0, 0}},  // a surrogate
    {"bad utf-8", "\xc0\xaf", {0, 0, 0, 0}},
};

TEST(KeyDecoder, GivesThePcCodesOfEveryFamily) {
    for (const KeyCase& Case : KeyCases)
        EXPECT_EQ(Codes(Case.Bytes), Case.Expected) << Case.Family << ": " << Hex(Case.Bytes);
}

// A sequence on its way must never be decided early: every proper prefix asks for more, and the
// whole sequence is taken at once, without waiting.
TEST(KeyDecoder, WaitsForTheRestOfASequenceAndTakesItWhole) {
    const std::vector<std::string> Sequences = {
        "\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5A", "\x1b[[C", "\x1b[24;2~", "\x1b\x1b[B",
        "\x1b[?1;2c", "\xc3\xa9", "\xe2\x94\x82", "\xf0\x9f\x98\x80",
    };
    for (const std::string& Sequence : Sequences) {
        const uint8_t* Data = reinterpret_cast<const uint8_t*>(Sequence.data());
        int Count = static_cast<int>(Sequence.size());
        for (int Prefix = 1; Prefix < Count; Prefix++)
            EXPECT_EQ(DecodeKey(Data, Prefix, false).Length, 0) << Hex(Sequence) << " prefix " << Prefix;
        EXPECT_EQ(DecodeKey(Data, Count, false).Length, Count) << Hex(Sequence);
    }
}

TEST(KeyDecoder, TakesOneKeyAtATime) {
    const std::string Bytes = "\x1b[5~Q";
    const uint8_t* Data = reinterpret_cast<const uint8_t*>(Bytes.data());
    DecodedKey Key = DecodeKey(Data, 5, false);
    EXPECT_EQ(Key.Length, 4);
    EXPECT_EQ(Key.Code, 0);
    EXPECT_EQ(Key.ScanCode, 0x49);
    Key = DecodeKey(Data + 4, 1, false);
    EXPECT_EQ(Key.Length, 1);
    EXPECT_EQ(Key.Code, 'Q');
    EXPECT_EQ(DecodeKey(Data, 0, true).Length, 0);
}

// The rest of a sequence too long for the buffer: its parameter and intermediate bytes and its
// final byte belong to it; any other byte starts the next key.
TEST(KeyDecoder, TheRestOfAnOverlongSequenceEndsAtItsFinalByte) {
    struct RestCase {
        std::string Bytes;
        int Length;
        bool Ended;
    };
    const RestCase Cases[] = {
        {"1;1;1", 5, false}, {"1;5Aq", 4, true}, {"~", 1, true},    {"$ 0", 3, false},
        {"12\rq", 2, true},  {"1\x1b[A", 1, true}, {"", 0, false}, {"\xc3\xa9", 0, true},
    };
    for (const RestCase& Case : Cases) {
        SequenceRest Rest = ContinuedSequence(reinterpret_cast<const uint8_t*>(Case.Bytes.data()),
                                              static_cast<int>(Case.Bytes.size()));
        EXPECT_EQ(Rest.Length, Case.Length) << Hex(Case.Bytes);
        EXPECT_EQ(Rest.Ended, Case.Ended) << Hex(Case.Bytes);
    }
}

// Whatever the bytes, the decoder stays inside them and always makes progress once it must decide.
TEST(KeyDecoder, AnyBytesDecodeWithinBounds) {
    std::mt19937 Random(20240307);
    const char Alphabet[] = "\x1b[O;~0123456789ABCDPQRSabcdz\x7f\r\n\x80\xc3\xa9\xe2\xf0\x01";
    for (int Round = 0; Round < 20000; Round++) {
        uint8_t Bytes[24];
        int Count = 1 + static_cast<int>(Random() % sizeof Bytes);
        for (int Index = 0; Index < Count; Index++)
            Bytes[Index] = Random() % 4 == 0 ? static_cast<uint8_t>(Random())
                                             : static_cast<uint8_t>(Alphabet[Random() % (sizeof Alphabet - 1)]);
        DecodedKey Waiting = DecodeKey(Bytes, Count, false);
        DecodedKey Decided = DecodeKey(Bytes, Count, true);
        ASSERT_GE(Waiting.Length, 0);
        ASSERT_LE(Waiting.Length, Count);
        ASSERT_GE(Decided.Length, 1);
        ASSERT_LE(Decided.Length, Count);
        // Deciding early never changes a key that was already complete.
        if (Waiting.Length > 0) {
            ASSERT_EQ(Waiting.Length, Decided.Length);
            ASSERT_EQ(Waiting.Code, Decided.Code);
            ASSERT_EQ(Waiting.ScanCode, Decided.ScanCode);
        }
        // A key without a character never pretends to be one.
        if (Decided.Code != 0) {
            ASSERT_EQ(Decided.ScanCode, 0);
        }
    }
}

}  // namespace
