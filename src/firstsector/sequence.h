#pragma once
// The first-sector test: TEST #1 to #7 and the write-back of the kept sector, and loop mode.

extern bool LastResult;       // pass or fail of the latest verified step or test run
extern bool PatternOnDisk;    // the first sector may hold a test pattern: BackupBuffer must go back
extern bool LoopMode;         // the test repeats until a key, pausing 200 ms where it would wait for one

bool RunFirstSectorTest();
void RunTestCommand();        // one run, or in loop mode runs until a key or a failure
void ToggleLoopMode();        // off -> on (refused under /FILE), on -> off

// The way out of a program that ends in the middle of a run (run-time error, signal, end of
// input): writes BackupBuffer back when PatternOnDisk, and says so on the screen.
void PutBackKeptSector();
