#pragma once
// The signals: noted by the handlers, followed by ordinary code, an ending signal raised again.

// Every catchable signal whose default action ends the process (Ctrl-C's SIGINT, SIGTERM, SIGHUP
// when the terminal closes, SIGQUIT, SIGUSR1/2, SIGALRM, SIGXCPU, the real-time signals and the
// rest) is an ending signal: the handler only notes it. The handlers are installed without
// SA_RESTART, so a blocked read, poll or sleep returns at once; the key waits and the pause then
// end the program through Halt from ordinary code, which puts a kept sector back first, and
// EndProcess ends it by that same signal, so that a calling shell sees it was interrupted.
//
// A fault that the kernel raises for the instruction that runs (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) or that the program raises itself (abort) cannot be noted and returned from:
// the same instruction would run again. The handler puts the terminal back and lets the default
// action happen. The same signals sent by another process are ending signals like the others.
//
// SIGTSTP, the stop signal, and SIGCONT are noted for the key waits (see FollowJobControl in
// linux/terminal.cpp).
// SIGPIPE and SIGXFSZ are ignored: a write to a closed output or past the file size limit fails
// instead of killing the program in the middle of a test.

// Installs the handlers and ignores SIGPIPE and SIGXFSZ. PutBackAtOnce is what a fault does before
// its default action ends the process (PutTerminalBackAtOnce): it runs in the handler, so it may
// only make calls that are safe there. Given here, so that the signals need nothing of the layers
// that wait on them.
void InstallSignalHandlers(void (*PutBackAtOnce)());

// Run by EndProcess, in ordinary code, right before the process ends (the drives let go of, their
// cached first block dropped); set once at start, for the same reason.
extern void (*BeforeProcessEnds)();

// The first ending signal noted, or 0.
int NotedEndingSignal();

// When an ending signal has been noted, ends the program through Halt with a one-line message and
// the exit code 128 + the signal's number (SIGHUP 129, SIGINT 130, SIGTERM 143); EndProcess then
// ends it by the signal itself.
void HaltOnEndingSignal();

// True once for each SIGTSTP that came since the last call.
bool TakeJobStopRequest();

// True once after each SIGCONT since the last call: the terminal's modes may have been changed
// while the program was stopped.
bool TakeContinueNote();

// True while a SIGTSTP or a SIGCONT has come that TakeJobStopRequest or TakeContinueNote has not
// taken yet; takes nothing.
bool JobControlNoted();

// Stops the process as SIGTSTP does by default, so that a job-control shell sees its job stop.
// Returns once the process is continued, or at once where the kernel discards the stop (a process
// group that no job-control shell looks after, such as a session leader's).
void StopAsAsked();
