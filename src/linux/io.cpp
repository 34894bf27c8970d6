/*
 * Waits on descriptors and writes buffers whole, going round again after interruptions. WaitUntil
 * is WaitForDescriptor without a descriptor, and WriteAll turns to WaitForDescriptor when a write
 * would block. Both look at the signals noted so far, so one that arrived earlier counts too.
 */
#include "linux/io.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "linux/signals.h"

long long MonotonicMilliseconds() {
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<long long>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

static bool SignalEndsWait(unsigned Stops) {
    return ((Stops & StopOnEndingSignal) != 0 && NotedEndingSignal() != 0) ||
           ((Stops & StopOnJobControl) != 0 && JobControlNoted());
}

WaitEnd WaitForDescriptor(int Fd, short Events, long long Deadline, short& Revents, unsigned Stops) {
    Revents = 0;
    for (;;) {
        // Looked at before every poll: a signal that came just before it would not interrupt it.
        if (SignalEndsWait(Stops)) return WaitEnd::Signalled;
        int Timeout = -1;
        if (Deadline != NoDeadline) {
            // A deadline already past still gets one poll with timeout 0, so a descriptor that is
            // ready now is reported as Ready.
            long long Left = Deadline - MonotonicMilliseconds();
            if (Left < 0) Left = 0;
            // poll takes an int, so a long wait is cut into pieces: with 1500000000 ms left, the
            // first poll lasts 1000000000 and the loop goes round for the rest.
            Timeout = Left > 1000000000 ? 1000000000 : static_cast<int>(Left);
        }
        struct pollfd Wanted = {Fd, Events, 0};
        int Ready = poll(&Wanted, 1, Timeout);
        if (Ready > 0) {
            Revents = Wanted.revents;
            return WaitEnd::Ready;
        }
        if (Ready == 0) {
            // A timeout alone does not prove the deadline passed, as it may have been one such
            // piece; the clock decides.
            if (Deadline != NoDeadline && MonotonicMilliseconds() >= Deadline) return WaitEnd::DeadlinePassed;
            continue;
        }
        if (errno != EINTR && errno != EAGAIN) return WaitEnd::Failed;
    }
}

WaitEnd WaitUntil(long long Deadline, unsigned Stops) {
    short Revents;
    // poll leaves out a negative descriptor: only the deadline and the signals end the wait.
    return WaitForDescriptor(-1, 0, Deadline, Revents, Stops);
}

// The bytes that went out so far, for the caller that asked.
static bool Ended(bool Whole, size_t Done, size_t* Written) {
    if (Written != nullptr) *Written = Done;
    return Whole;
}

bool WriteAll(int Fd, const void* Bytes, size_t Count, OnEndingSignal Signal, size_t* Written) {
    const char* From = static_cast<const char*>(Bytes);
    size_t Done = 0;
    while (Done < Count) {
        ssize_t Moved = write(Fd, From + Done, Count - Done);
        if (Moved > 0) {
            Done += static_cast<size_t>(Moved);
            continue;
        }
        // A return of 0 sets no errno, so one is supplied for the caller.
        if (Moved == 0) {
            errno = ENOSPC;
            return Ended(false, Done, Written);
        }
        int Error = errno;
        if (Error != EINTR && Error != EAGAIN) return Ended(false, Done, Written);
        // Reached only when a write could not go on, so a noted signal does not stop writes that
        // still move bytes. If 4 of 10 bytes went out before EAGAIN, Written gets 4.
        if (Signal == OnEndingSignal::Stop && NotedEndingSignal() != 0) {
            errno = EINTR;
            return Ended(false, Done, Written);
        }
        if (Error == EINTR) continue;
        short Revents = 0;
        // With GoOn no signal ends this wait, and without a deadline it lasts until the descriptor
        // is ready or poll fails.
        WaitEnd End = WaitForDescriptor(Fd, POLLOUT, NoDeadline, Revents,
                                        Signal == OnEndingSignal::Stop ? StopOnEndingSignal : 0);
        if (End == WaitEnd::Signalled) errno = EINTR;
        if (End == WaitEnd::Signalled || End == WaitEnd::Failed) return Ended(false, Done, Written);
        // Ready: after POLLHUP or POLLERR the next write says what went wrong.
    }
    return Ended(true, Done, Written);
}
