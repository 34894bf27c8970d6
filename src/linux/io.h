#pragma once
// Writing whole and waiting with a deadline: the two loops that every whole write (the screen, the
// messages, the result, a file, a record) and every wait of the platform layer go through, so that
// each has one policy. A disk transfer moves its blocks by its own rules (linux/disk.cpp).
#include <stddef.h>

// What a noted ending signal does to a write or a wait that cannot go on at once.
enum class OnEndingSignal {
    GoOn,  // the bytes are worth the wait: a record, a file the user asked for
    Stop,  // the way out comes first: a terminal or a pipe that nobody may be reading
};

// Monotonic milliseconds, for deadlines.
long long MonotonicMilliseconds();
const long long NoDeadline = -1;

// How a wait for a descriptor ended.
enum class WaitEnd {
    Ready,           // Fd is ready, or has hung up or failed: Revents says which
    DeadlinePassed,  // nothing came before the deadline
    Signalled,       // an ending signal is noted (it may have come before the wait), or, when asked, a stop or continue
    Failed,          // poll itself failed; errno says why
};

// The noted signals that end a wait early, as bits of a wait's Stops.
const unsigned StopOnEndingSignal = 1;
const unsigned StopOnJobControl = 2;  // a stop or a continue that the key waits have not followed yet

// Waits until Fd is ready for Events (POLLIN, POLLOUT) or Deadline (MonotonicMilliseconds; NoDeadline
// for none) has passed. A signal that interrupts the wait is waited through, unless a signal of
// Stops is noted (also one that came before the wait): that ends it with Signalled, so that the
// caller can follow it. Revents gets poll's answer for Fd with Ready, 0 otherwise.
WaitEnd WaitForDescriptor(int Fd, short Events, long long Deadline, short& Revents,
                          unsigned Stops = StopOnEndingSignal);

// Waits until Deadline has passed, or less long where a signal of Stops is noted (Signalled): a
// pause, or a retry's wait, that an ending signal cuts short. Never Ready.
WaitEnd WaitUntil(long long Deadline, unsigned Stops = StopOnEndingSignal);

// Writes all Count bytes to Fd. A short write goes on with the rest, a call that a signal
// interrupted (EINTR) is made again, and on a non-blocking descriptor a full one (EAGAIN) is waited
// on in poll until it takes more. With OnEndingSignal::Stop, once an ending signal is noted,
// whatever cannot go out at once is not waited for: false with errno EINTR. True when every byte
// went out; otherwise false with errno set (ENOSPC for a write that returned 0). Written, where
// given, gets the bytes that went out either way.
bool WriteAll(int Fd, const void* Bytes, size_t Count, OnEndingSignal Signal, size_t* Written = nullptr);
