// The reading of a kept record: whatever bytes a record file holds, the reader must not crash, it
// hands over the last 512 bytes as the sector, it calls a record sound only when the checksum of
// those bytes is the one its header gives, and it never hands over random bytes from a record
// that does not hold them whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linux/recordformat.h"

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

bool AllZero(const uint8_t* Bytes, size_t Count) {
    for (size_t Index = 0; Index < Count; Index++)
        if (Bytes[Index] != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 16384) return 0;  // the largest record the store reads
    std::vector<char> Record(Data, Data + Size);
    Record.push_back('\0');
    static KeptSector Kept;
    char Identity[600], DriveNumber[16];
    ParseRecord(Record.data(), Size, Kept, Identity, DriveNumber);
    Require(Kept.FileChecksum == Crc32(Data, Size));
    Require(strlen(Identity) < sizeof Identity && strlen(DriveNumber) < sizeof DriveNumber);
    if (Kept.Intact) {
        Require(Size >= 512 && memcmp(Kept.Bytes, Data + Size - 512, 512) == 0);
        char Crc[32];
        snprintf(Crc, sizeof Crc, "crc32: %08x\n", Crc32(Kept.Bytes, 512));
        Require(memmem(Data, Size - 512, Crc, strlen(Crc)) != nullptr);
    }
    if (!Kept.HasPatterns) Require(Kept.Random.Start == 0 && AllZero(Kept.Random.Bytes, sizeof Kept.Random.Bytes));
    return 0;
}
