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
            long long Left = Deadline - MonotonicMilliseconds();
            if (Left < 0) Left = 0;
            Timeout = Left > 1000000000 ? 1000000000 : static_cast<int>(Left);
        }
        struct pollfd Wanted = {Fd, Events, 0};
        int Ready = poll(&Wanted, 1, Timeout);
        if (Ready > 0) {
            Revents = Wanted.revents;
            return WaitEnd::Ready;
        }
        if (Ready == 0) {
            if (Deadline != NoDeadline && MonotonicMilliseconds() >= Deadline) return WaitEnd::DeadlinePassed;
            continue;
        }
        if (errno != EINTR && errno != EAGAIN) return WaitEnd::Failed;
    }
}

bool WriteAll(int Fd, const void* Bytes, size_t Count, OnEndingSignal Signal) {
    const char* At = static_cast<const char*>(Bytes);
    while (Count > 0) {
        ssize_t Written = write(Fd, At, Count);
        if (Written > 0) {
            At += Written;
            Count -= static_cast<size_t>(Written);
            continue;
        }
        if (Written == 0) {
            errno = ENOSPC;
            return false;
        }
        int Error = errno;
        if (Error != EINTR && Error != EAGAIN) return false;
        if (Signal == OnEndingSignal::Stop && NotedEndingSignal() != 0) {
            errno = EINTR;
            return false;
        }
        if (Error == EINTR) continue;
        short Revents = 0;
        WaitEnd End = WaitForDescriptor(Fd, POLLOUT, NoDeadline, Revents,
                                        Signal == OnEndingSignal::Stop ? StopOnEndingSignal : 0);
        if (End == WaitEnd::Signalled) {
            errno = EINTR;
            return false;
        }
        if (End == WaitEnd::Failed) return false;
        // Ready: after POLLHUP or POLLERR the next write says what went wrong.
    }
    return true;
}
