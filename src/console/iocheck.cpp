#include "console/iocheck.h"

#include <cstdio>

#include "base/text.h"
#include "pc/dos.h"
#include "pc/process.h"

struct DosErrorMeaning {
    uint16_t Code;
    const char* Words;
};

// The codes that the file services give.
static const DosErrorMeaning DosErrorMeanings[] = {
    {2, "file not found"},     {3, "path not found"},        {4, "too many open files"}, {5, "access denied"},
    {6, "invalid handle"},     {8, "not enough memory"},     {12, "invalid access code"}, {15, "invalid drive"},
    {17, "not the same device"}, {31, "general failure"},    {80, "file exists"},       {100, "disk read error"},
    {101, "disk full"},        {103, "file not open"},
};

const char* DosErrorText(uint16_t Code) {
    for (const DosErrorMeaning& Meaning : DosErrorMeanings)
        if (Meaning.Code == Code) return Meaning.Words;
    return "unknown error";
}

void IoCheck(uint16_t Code, const char* Place) {
    if (Code != 0) RunTimeError(Code, Place);
}

void RunTimeError(uint16_t Code, const char* Place) {
    // For a log: the screen's line goes with the screen, and a DOS code in words does not read
    // like an errno.
    // The file with its directory and the system's reason as well: the screen's place names only
    // the file, and a DOS code says little of why.
    static char Message[8192];
    const char* Failure = LastFileFailure();
    if (Failure[0] != '\0')
        snprintf(Message, sizeof Message, "keldron: run-time error %u (DOS: %s) at %s (%s)", Code, DosErrorText(Code), Place, Failure);
    else
        snprintf(Message, sizeof Message, "keldron: run-time error %u (DOS: %s) at %s", Code, DosErrorText(Code), Place);
    HaltWithReport(static_cast<uint8_t>(Code), Text("Runtime error ") + DecimalText(Code) + " at " + Place + ".", Message);
}
