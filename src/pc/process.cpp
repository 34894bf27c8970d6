#include "pc/process.h"

#include "pc/console.h"

void (*ExitProc)() = nullptr;
void (*FinalLinesProc)() = nullptr;
uint8_t ExitCode = 0;
const char* StartRefusal = nullptr;

[[noreturn]] static void EndProgram(uint8_t Code, const Text* Report, const char* Message) {
    ExitCode = Code;
    // The program can stop with the cursor inside what is left of a blanked prompt; nothing stale
    // may stand beside the last lines.
    ClearToLineEnd();
    // Cleared before the call: a hook that itself ends the program must not run twice.
    void (*Hook)() = ExitProc;
    ExitProc = nullptr;
    if (Hook) Hook();
    if (Report) ConsoleWrite(Text("\r\n") + *Report + Text("\r\n"));
    ConsoleClose();
    if (Message) WriteMessageLine(Message);
    void (*Final)() = FinalLinesProc;
    FinalLinesProc = nullptr;
    if (Final) Final();
    EndProcess(ExitCode);
}

void Halt(uint8_t Code, const char* Message) { EndProgram(Code, nullptr, Message); }

void HaltWithReport(uint8_t Code, const Text& Report, const char* Message) { EndProgram(Code, &Report, Message); }
