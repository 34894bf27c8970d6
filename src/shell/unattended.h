#pragma once
// keldron --test: the first-sector test of drive 80h with no screen and no key. Its verdict goes to
// the standard output, as the test's lines and a last line or as one JSON document, and into the
// exit status.
#include <cstdint>

// The exit statuses of such a run; one ended by a signal ends by that signal (128 + its number).
const int TestPassedStatus = 0;        // every test passed, the kept sector is back and verified
const int TestFailedStatus = 1;        // a test failed by what the drive did; the drive holds its own sector
const int TestRefusedStatus = 2;       // refused before any pattern was written
const int TestDataLeftStatus = 3;      // the drive still holds test data; its record is named on stderr
const int VerdictNotWrittenStatus = 4; // the verdict could not be written (3 wins over it)

// Runs the test, Passes passes (0: one, without "--passes") as loop mode runs them, without the
// waits; Json asks for the document instead of the lines. Returns the exit status. The verdict is
// written on the program's way out (the exit hook), once the drive holds its own sector again or
// the last try to put it back has been made.
int RunUnattendedTest(bool Json, uint32_t Passes);
