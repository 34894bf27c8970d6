#include "pc/process.h"

#include "pc/console.h"

void (*ExitProc)() = nullptr;
uint8_t ExitCode = 0;

void Halt(uint8_t Code, const char* LastLine) {
    ExitCode = Code;
    // Cleared before the call: a hook that itself ends the program must not run twice.
    void (*Hook)() = ExitProc;
    ExitProc = nullptr;
    if (Hook) Hook();
    if (LastLine) ConsoleWrite(Text("\r\n") + Text(LastLine) + Text("\r\n"));
    ConsoleClose();
    EndProcess(ExitCode);
}
