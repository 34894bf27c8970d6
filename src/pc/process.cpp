#include "pc/process.h"

#include "pc/console.h"

void (*ExitProc)() = nullptr;

void Halt(uint8_t ExitCode, const char* LastLine) {
    // Cleared before the call: a hook that itself ends the program must not run twice.
    void (*Hook)() = ExitProc;
    ExitProc = nullptr;
    if (Hook) Hook();
    if (LastLine) ConsoleWrite(Text("\r\n") + Text(LastLine) + Text("\r\n"));
    ConsoleClose();
    EndProcess(ExitCode);
}
