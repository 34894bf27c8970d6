#pragma once
// Runs of the program over the fake PC (RunKeldron, declared in fake_platform.h), each from a clean
// start.

// The program's own state back to what a fresh process starts with, so that nothing of an earlier
// run in the same test process survives into the next one. The real program never needs this: it
// runs once per process.
void ResetProgramState();
