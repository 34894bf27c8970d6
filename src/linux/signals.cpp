#include "linux/signals.h"
#include "pc/process.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "base/text.h"

// The signals whose default action ends the process (the real-time ones aside), by the name that
// the last line gives them. Synchronous: raised for the program's own doing, by the kernel for the
// instruction that runs or by abort; a handler that returns would only run into it again.
struct EndingSignal {
    int Number;
    const char* Name;
    bool Synchronous;
};
static const EndingSignal EndingSignals[] = {
    {SIGHUP, "SIGHUP", false},       {SIGINT, "SIGINT", false},       {SIGQUIT, "SIGQUIT", false},
    {SIGILL, "SIGILL", true},        {SIGTRAP, "SIGTRAP", true},      {SIGABRT, "SIGABRT", true},
    {SIGBUS, "SIGBUS", true},        {SIGFPE, "SIGFPE", true},        {SIGUSR1, "SIGUSR1", false},
    {SIGSEGV, "SIGSEGV", true},      {SIGUSR2, "SIGUSR2", false},     {SIGALRM, "SIGALRM", false},
    {SIGTERM, "SIGTERM", false},     {SIGSTKFLT, "SIGSTKFLT", false}, {SIGXCPU, "SIGXCPU", false},
    {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},     {SIGIO, "SIGIO", false},
    {SIGPWR, "SIGPWR", false},       {SIGSYS, "SIGSYS", true},
};

static volatile sig_atomic_t NotedSignal = 0;       // the first ending signal that came, or 0
static volatile sig_atomic_t JobStopRequested = 0;  // a SIGTSTP came that the key waits have not followed yet
static volatile sig_atomic_t ContinueNoted = 0;     // a SIGCONT came that the key waits have not seen yet
// What a fault does before its default action: set once, before the handlers that call it exist.
static void (*PutBackOnFault)() = nullptr;

static bool IsSynchronous(int Signal) {
    for (const EndingSignal& Entry : EndingSignals)
        if (Entry.Number == Signal) return Entry.Synchronous;
    return false;
}

// Sent with kill or sigqueue by some other process, rather than raised by the kernel for this
// process or by the process itself.
static bool SentByAnotherProcess(const siginfo_t* Info) {
    return Info->si_code <= 0 && Info->si_pid != getpid();
}

static void SetAction(int Signal, void (*Handler)(int), int Flags) {
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = Flags;
    sigaction(Signal, &Action, nullptr);
}

// Takes Signal's default action now: resets it, unblocks it and raises it.
static void TakeDefaultAction(int Signal) {
    SetAction(Signal, SIG_DFL, 0);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    raise(Signal);
}

static void NoteEndingSignal(int Signal, siginfo_t* Info, void*) {
    if (IsSynchronous(Signal) && !SentByAnotherProcess(Info)) {
        // Nothing more can be done in order: the terminal goes back and the default action ends
        // the process here.
        if (PutBackOnFault != nullptr) PutBackOnFault();
        TakeDefaultAction(Signal);
        return;
    }
    if (NotedSignal == 0) NotedSignal = Signal;
}

static void NoteJobStop(int) { JobStopRequested = 1; }
static void NoteContinue(int) { ContinueNoted = 1; }

void InstallSignalHandlers(void (*PutBackAtOnce)()) {
    PutBackOnFault = PutBackAtOnce;
    struct sigaction Note = {};
    Note.sa_sigaction = NoteEndingSignal;
    sigemptyset(&Note.sa_mask);
    Note.sa_flags = SA_SIGINFO;  // no SA_RESTART: the wait that the signal interrupts must return
    for (const EndingSignal& Entry : EndingSignals) sigaction(Entry.Number, &Note, nullptr);
    for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; Signal++) sigaction(Signal, &Note, nullptr);
    // A stop or a continue need not break off a transfer or a file operation: the key waits and the
    // pause see them all the same, since poll and the sleeps are never restarted.
    SetAction(SIGTSTP, NoteJobStop, SA_RESTART);
    SetAction(SIGCONT, NoteContinue, SA_RESTART);
    // Killed by SIGPIPE or SIGXFSZ in the middle of a test, the program could not put the kept sector
    // back; a write to a closed output or past the file size limit fails instead, and a failed write
    // to the report ends the program through its run-time error.
    SetAction(SIGPIPE, SIG_IGN, 0);
    SetAction(SIGXFSZ, SIG_IGN, 0);
}

int NotedEndingSignal() { return NotedSignal; }

bool TakeJobStopRequest() {
    if (JobStopRequested == 0) return false;
    JobStopRequested = 0;
    return true;
}

bool TakeContinueNote() {
    if (ContinueNoted == 0) return false;
    ContinueNoted = 0;
    return true;
}

bool JobControlNoted() { return JobStopRequested != 0 || ContinueNoted != 0; }

void StopAsAsked() {
    TakeDefaultAction(SIGTSTP);
    SetAction(SIGTSTP, NoteJobStop, SA_RESTART);
}

// "SIGQUIT", "SIGRTMIN+3", "SIGRTMAX", or the number of a signal without a name.
static Text SignalName(int Signal) {
    for (const EndingSignal& Entry : EndingSignals)
        if (Entry.Number == Signal) return Text(Entry.Name);
    if (Signal == SIGRTMIN) return Text("SIGRTMIN");
    if (Signal == SIGRTMAX) return Text("SIGRTMAX");
    if (Signal > SIGRTMIN && Signal <= SIGRTMAX) return Text("SIGRTMIN+") + DecimalText(Signal - SIGRTMIN);
    return DecimalText(Signal);
}

// The last line of a run that Signal ended.
static const char* EndingLine(int Signal) {
    if (Signal == SIGINT) return "keldron: stopped by Ctrl-C.";
    if (Signal == SIGHUP) return "keldron: stopped: the terminal hung up (SIGHUP).";
    static char Line[TextCapacity + 1];
    Text Named = Text("keldron: stopped by signal ") + SignalName(Signal) + ".";
    memcpy(Line, Named.Chars, Named.Length);
    Line[Named.Length] = 0;
    return Line;
}

int EndingSignalNoted() { return NotedSignal; }

Text EndingSignalName(int Signal) { return SignalName(Signal); }

void HaltOnNotedSignal() { HaltOnEndingSignal(); }

void StopWhenAsked() {
    if (TakeJobStopRequest()) StopAsAsked();
    TakeContinueNote();
}

void HaltOnEndingSignal() {
    if (NotedSignal == 0) return;
    Halt(static_cast<uint8_t>(128 + NotedSignal), EndingLine(NotedSignal));
}

// ---- The end ------------------------------------------------------------------------------

// Ends the process by Signal's default action, which ends it for every ending signal.
static void EndBySignal(int Signal) {
    // The program has cleaned up and ends on purpose: a core file of that would only mislead.
    prctl(PR_SET_DUMPABLE, 0);
    TakeDefaultAction(Signal);
}

void (*BeforeProcessEnds)() = nullptr;

void EndProcess(uint8_t ExitCode) {
    if (BeforeProcessEnds != nullptr) BeforeProcessEnds();
    // Whatever the exit code, so that a calling shell knows that the run was interrupted; ExitCode
    // remains for a signal that does not end the process after all.
    if (NotedSignal != 0) EndBySignal(NotedSignal);
    exit(ExitCode);
}
