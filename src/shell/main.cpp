/*
 * Starts the platform, runs the program and ends through Halt with its exit code.
 */
#include "pc/process.h"
#include "shell/startup.h"

int main(int ArgumentCount, char** Arguments) {
    StartPlatform(ArgumentCount, Arguments);
    Halt(static_cast<uint8_t>(ProgramMain()));
}
