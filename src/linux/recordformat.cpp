#include "linux/recordformat.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "linux/mediumidentity.h"

static const char Magic[] = "KELDRON kept first sector\n";
// The patterns line names what every run writes; a record is read only with exactly this one.
static const char Patterns[] = "00h FFh 55h AAh incrementing random";
static const char HexDigits[] = "0123456789abcdef";

// The CRC of every byte value, made once by the compiler, so that a byte costs one look-up instead
// of eight rounds: each record is checksummed whole before a pass writes its first pattern.
struct CrcTable {
    uint32_t Of[256];
    constexpr CrcTable() : Of() {
        for (uint32_t Byte = 0; Byte < 256; Byte++) {
            uint32_t Crc = Byte;
            for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
            Of[Byte] = Crc;
        }
    }
};
static constexpr CrcTable Crcs;

uint32_t Crc32(const uint8_t* Bytes, size_t Count) {
    uint32_t Crc = 0xFFFFFFFFu;
    for (size_t Index = 0; Index < Count; Index++) Crc = (Crc >> 8) ^ Crcs.Of[(Crc ^ Bytes[Index]) & 0xFFu];
    return ~Crc;
}

// ---- Composing ------------------------------------------------------------------------------

// One path in a header line: a line end in it must not make a line of its own.
static void OneLine(const char* From, char* To, size_t Size) {
    snprintf(To, Size, "%s", From);
    for (char* At = To; *At; At++)
        if (*At == '\n' || *At == '\r') *At = '?';
}

static void HexOf(const uint8_t* Bytes, int Count, char* Hex) {
    for (int Index = 0; Index < Count; Index++) {
        Hex[2 * Index] = HexDigits[Bytes[Index] >> 4];
        Hex[2 * Index + 1] = HexDigits[Bytes[Index] & 0x0F];
    }
    Hex[2 * Count] = '\0';
}

size_t ComposeRecord(char* Record, size_t Size, uint8_t Drive, const char* WiredPath, const char* Identity,
                     const Text& Began, const uint8_t* Bytes, const RandomPattern& Random) {
    char Path[PATH_MAX];
    OneLine(WiredPath, Path, sizeof Path);
    char RandomHex[2 * KeptBytes + 1];
    HexOf(Random.Bytes, KeptBytes, RandomHex);
    int Length = snprintf(Record, Size,
                          "%sdrive: %02Xh\npath: %s\nidentity: %s\nbegan: %.*s\npatterns: %s\nrandom-state: %08x\n"
                          "random: %s\ncrc32: %08x\nbytes: %d\n\n",
                          Magic, Drive, Path, Identity, Began.Length, Began.Chars, Patterns, Random.Start, RandomHex,
                          Crc32(Bytes, KeptBytes), KeptBytes);
    if (Length < 0 || static_cast<size_t>(Length) + KeptBytes > Size) return 0;
    memcpy(Record + Length, Bytes, KeptBytes);
    return static_cast<size_t>(Length) + KeptBytes;
}

// ---- Reading --------------------------------------------------------------------------------

// The value of the header line that starts with Key ("path: "), cut at its line end, or false.
static bool HeaderValue(const char* Header, const char* Key, char* Value, size_t Size) {
    const char* At = Header;
    size_t KeyLength = strlen(Key);
    while (At != nullptr && *At != '\0') {
        if (strncmp(At, Key, KeyLength) == 0) {
            const char* End = strchr(At, '\n');
            size_t Length = End == nullptr ? strlen(At + KeyLength) : static_cast<size_t>(End - At) - KeyLength;
            snprintf(Value, Size, "%.*s", static_cast<int>(Length), At + KeyLength);
            return true;
        }
        At = strchr(At, '\n');
        if (At != nullptr) At++;
    }
    return false;
}

static int HexValue(char Digit) {
    const char* At = Digit == '\0' ? nullptr : strchr(HexDigits, Digit);
    return At == nullptr ? -1 : static_cast<int>(At - HexDigits);
}

// Exactly 2 * Count lower-case hex digits into Count bytes; false for anything else.
static bool BytesOfHex(const char* Hex, uint8_t* Bytes, int Count) {
    if (strlen(Hex) != static_cast<size_t>(2 * Count)) return false;
    for (int Index = 0; Index < Count; Index++) {
        int High = HexValue(Hex[2 * Index]), Low = HexValue(Hex[2 * Index + 1]);
        if (High < 0 || Low < 0) return false;
        Bytes[Index] = static_cast<uint8_t>(High * 16 + Low);
    }
    return true;
}

// The patterns of a record that names them: false when any of the three lines is not as written.
static bool ReadPatterns(const char* Header, RandomPattern& Random) {
    char Value[2 * KeptBytes + 2];
    if (!HeaderValue(Header, "patterns: ", Value, sizeof Value) || strcmp(Value, Patterns) != 0) return false;
    uint8_t State[4];
    if (!HeaderValue(Header, "random-state: ", Value, sizeof Value) || !BytesOfHex(Value, State, 4)) return false;
    Random.Start = static_cast<uint32_t>(State[0]) << 24 | static_cast<uint32_t>(State[1]) << 16 |
                   static_cast<uint32_t>(State[2]) << 8 | State[3];
    return HeaderValue(Header, "random: ", Value, sizeof Value) && BytesOfHex(Value, Random.Bytes, KeptBytes);
}

void ParseRecord(char* Record, size_t Size, KeptSector& Kept, char (&Identity)[600], char (&DriveNumber)[16]) {
    memset(Kept.Bytes, 0, sizeof Kept.Bytes);
    Kept.Began = Text();
    Kept.WiredPath[0] = '\0';
    Kept.Intact = false;
    Kept.HasPatterns = false;
    Kept.ToldBy = MediumTold::Surely;
    memset(&Kept.Random, 0, sizeof Kept.Random);
    Kept.FileChecksum = Crc32(reinterpret_cast<const uint8_t*>(Record), Size);
    Identity[0] = '\0';
    DriveNumber[0] = '\0';
    if (Size < sizeof Magic - 1 + KeptBytes || memcmp(Record, Magic, sizeof Magic - 1) != 0) return;
    memcpy(Kept.Bytes, Record + Size - KeptBytes, KeptBytes);
    Record[Size - KeptBytes] = '\0';
    char Value[PATH_MAX], Crc[32], Count[16];
    if (HeaderValue(Record, "began: ", Value, sizeof Value)) Kept.Began = Text(Value);
    HeaderValue(Record, "path: ", Kept.WiredPath, sizeof Kept.WiredPath);
    HeaderValue(Record, "identity: ", Identity, sizeof Identity);
    Kept.ToldBy = HowIdentityTells(Identity);
    HeaderValue(Record, "drive: ", DriveNumber, sizeof DriveNumber);
    char Expected[16];
    snprintf(Expected, sizeof Expected, "%08x", Crc32(Kept.Bytes, KeptBytes));
    Kept.Intact = HeaderValue(Record, "crc32: ", Crc, sizeof Crc) && strcmp(Crc, Expected) == 0 &&
                  HeaderValue(Record, "bytes: ", Count, sizeof Count) && strcmp(Count, "512") == 0;
    // A record that names patterns and does not hold them whole is damaged: what its run wrote
    // could no longer be told.
    if (HeaderValue(Record, "patterns: ", Value, sizeof Value)) {
        Kept.HasPatterns = ReadPatterns(Record, Kept.Random);
        if (!Kept.HasPatterns) {
            Kept.Intact = false;
            memset(&Kept.Random, 0, sizeof Kept.Random);
        }
    }
}
