#pragma once
// Small things done to file descriptors in more than one place of the platform layer.

// Clears O_NONBLOCK, which only kept an open from waiting on something that is not a file or a
// disk (a FIFO, a terminal). False with errno set when the flags cannot be changed.
bool ClearNonBlocking(int Fd);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no drive or file opened
// later can land on one of them and receive screen text. First thing at start.
void GuardStandardDescriptors();

// True when the standard descriptor Fd (0, 1 or 2) was closed when the program started, and
// GuardStandardDescriptors put /dev/null there: what goes out through it reaches no one.
bool StandardDescriptorWasClosed(int Fd);
