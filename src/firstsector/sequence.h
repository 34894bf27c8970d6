#pragma once
// The first-sector test: TEST #1 to #7 and the kept sector put back after them, and loop mode.

extern bool LastResult;       // pass or fail of the latest verified step or test run
extern bool LoopMode;         // the test repeats until a key, pausing 200 ms where it would wait for one

bool RunFirstSectorTest();
void RunTestCommand();        // one run, or in loop mode runs until a key or a failure
void ToggleLoopMode();        // off -> on (refused under /FILE), on -> off
