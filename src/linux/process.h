#pragma once
// The ends that arrive as signals: Ctrl-C (SIGINT), SIGTERM, and SIGHUP when the terminal closes.
// The handlers only note the signal. They are installed without SA_RESTART, so a blocked read, poll
// or sleep returns at once; the key waits and the pause then end the program through Halt from
// ordinary code, which puts a kept sector back first.

// Installs the handlers, and ignores SIGPIPE so that a closed output ends nothing by itself.
void InstallSignalHandlers();

// The first stop signal noted, or 0.
int NotedStopSignal();

// When a stop signal has been noted, ends the program through Halt with a one-line message and
// the exit code 128 + the signal's number (SIGHUP 129, SIGINT 130, SIGTERM 143).
void HaltOnStopSignal();
