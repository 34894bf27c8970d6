#include "pc/process.h"

#include <signal.h>
#include <stdlib.h>

#include "linux/console.h"
#include "linux/descriptors.h"
#include "linux/disk.h"
#include "linux/dos.h"
#include "linux/process.h"

// ---- Signals --------------------------------------------------------------------------------

static volatile sig_atomic_t StopSignal = 0;

static void NoteStopSignal(int Signal) {
    if (StopSignal == 0) StopSignal = Signal;
}

void InstallSignalHandlers() {
    struct sigaction Action = {};
    Action.sa_handler = NoteStopSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = 0;  // no SA_RESTART: the wait that the signal interrupts must return
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
    // Killed by SIGPIPE in the middle of a test, the program could not put the kept sector back;
    // a write to a closed output fails instead, and the screen writes do not check.
    struct sigaction Ignore = {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    sigaction(SIGPIPE, &Ignore, nullptr);
}

int NotedStopSignal() { return StopSignal; }

void HaltOnStopSignal() {
    switch (StopSignal) {
    case 0:
        return;
    case SIGINT:
        Halt(128 + SIGINT, "keldron: stopped by Ctrl-C.");
    case SIGTERM:
        Halt(128 + SIGTERM, "keldron: stopped by signal SIGTERM.");
    case SIGHUP:
        Halt(128 + SIGHUP, "keldron: stopped: the terminal hung up (SIGHUP).");
    default:
        Halt(static_cast<uint8_t>(128 + StopSignal), "keldron: stopped by a signal.");
    }
}

// ---- Start and end --------------------------------------------------------------------------

void StartPlatform(int ArgumentCount, char** Arguments) {
    GuardStandardDescriptors();
    RecordCommandLine(ArgumentCount, Arguments);
    InstallSignalHandlers();
    WireDrives();
    CheckWiredDrives();
    ConfirmStartNotes();
}

void EndProcess(uint8_t ExitCode) { exit(ExitCode); }
