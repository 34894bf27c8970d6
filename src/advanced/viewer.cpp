#include "advanced/viewer.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/transfer.h"

const int BytesPerLine = 16;
const int LinesPerHalf = 16;

// One line of 74 characters: offset, the 16 bytes in hex in two groups of 8, the 16 characters.
static Text DumpLine(const SectorBuffer& Buffer, int Line) {
    const uint8_t* Bytes = Buffer.Bytes + BytesPerLine * (Line - 1);
    HexNumber(BytesPerLine * (Line - 1), 4);
    Text Result = HexNumberText + ":  ";
    for (int Index = 0; Index < BytesPerLine; Index++) {
        if (Index == 8) Result.Append(' ');
        Result.Append(HexByte(Bytes[Index]));
        Result.Append(' ');
    }
    Result.Append("  ", 2);
    for (int Index = 0; Index < BytesPerLine; Index++) Result.Append(PrintableChar(Bytes[Index]));
    return Result;
}

void DumpBuffer(const SectorBuffer& Buffer) {
    for (int Line = 1; Line <= 2 * LinesPerHalf; Line++) {
        ConsoleWriteLn(DumpLine(Buffer, Line));
        // Each half waits for a key so that it can be read before the next scrolls it away.
        if (Line % LinesPerHalf == 0) {
            ConsoleWriteLn();
            PressAnyKey();
        }
    }
}

void ViewFirstSector() {
    ConsoleWriteLn();
    ConsoleWriteLn();
    if (ReadIntoWork() == 0) DumpBuffer(WorkBuffer);
    ConsoleWriteLn();
}
