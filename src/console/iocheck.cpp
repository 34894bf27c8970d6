#include "console/iocheck.h"

#include "base/text.h"
#include "pc/process.h"

void IoCheck(uint16_t Code, const char* Place) {
    if (Code != 0) RunTimeError(Code, Place);
}

void RunTimeError(uint16_t Code, const char* Place) {
    Text Line = Text("Runtime error ") + DecimalText(Code) + " at " + Place + ".";
    char LastLine[TextCapacity + 1];
    std::memcpy(LastLine, Line.Chars, Line.Length);
    LastLine[Line.Length] = 0;
    Halt(static_cast<uint8_t>(Code), LastLine);
}
