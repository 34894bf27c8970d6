#include "console/iocheck.h"

#include "base/text.h"
#include "pc/process.h"

void IoCheck(uint16_t Code, const char* Place) {
    if (Code != 0) RunTimeError(Code, Place);
}

void RunTimeError(uint16_t Code, const char* Place) {
    HaltWithReport(static_cast<uint8_t>(Code), Text("Runtime error ") + DecimalText(Code) + " at " + Place + ".");
}
