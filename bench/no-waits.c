/* Preloaded into keldron by bench/first-sector-test for its loop-mode figure without waits: the
 * 200 ms pause between two tests returns at once, and so does the look for a key between two
 * passes. The pause is a poll of no descriptor (a negative one) until its deadline, the look a poll
 * of the keyboard of at most 10 ms: either poll returns at once and the program's monotonic clock
 * moves on by its timeout instead, so that the deadline has passed. (A pause made with a relative
 * nanosleep of 200 ms returns at once too.) The passes then run back to back, as the floor's
 * transfers do. Nothing else changes; the program itself knows nothing of it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <time.h>

static long long SkippedNanoseconds;  /* added to every CLOCK_MONOTONIC reading */

int nanosleep(const struct timespec* Request, struct timespec* Remaining) {
    static int (*Real)(const struct timespec*, struct timespec*);
    if (Request != 0 && Request->tv_sec == 0 && Request->tv_nsec == 200000000L) return 0;
    if (Real == 0) Real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    return Real(Request, Remaining);
}

int poll(struct pollfd* Descriptors, nfds_t Count, int Timeout) {
    static int (*Real)(struct pollfd*, nfds_t, int);
    if (Real == 0) Real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    int Pause = Count == 1 && Descriptors[0].fd < 0 && Timeout >= 190 && Timeout <= 200;
    if (Pause) {
        Descriptors[0].revents = 0;
        SkippedNanoseconds += (long long)Timeout * 1000000LL;
        return 0;
    }
    if (Count == 1 && Descriptors[0].fd == 0 && Timeout > 0 && Timeout <= 10) {
        int Ready = Real(Descriptors, Count, 0);
        if (Ready == 0) SkippedNanoseconds += (long long)Timeout * 1000000LL;
        return Ready;
    }
    return Real(Descriptors, Count, Timeout);
}

int clock_gettime(clockid_t Clock, struct timespec* Now) {
    static int (*Real)(clockid_t, struct timespec*);
    if (Real == 0) Real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    int Result = Real(Clock, Now);
    if (Result == 0 && Clock == CLOCK_MONOTONIC && SkippedNanoseconds != 0) {
        long long Total = (long long)Now->tv_nsec + SkippedNanoseconds % 1000000000LL;
        Now->tv_sec += (time_t)(SkippedNanoseconds / 1000000000LL + Total / 1000000000LL);
        Now->tv_nsec = (long)(Total % 1000000000LL);
    }
    return Result;
}
