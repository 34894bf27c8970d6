// Writing whole and waiting with a deadline, on real pipes and sockets: short writes, interrupted
// calls and a full non-blocking descriptor go on to the last byte; a noted ending signal stops what
// is asked to stop and nothing else; a wait ends at its deadline, on its descriptor, or on the
// signals it is told to follow. The cases with the program's signal handlers run in a child
// process, since a noted ending signal stays noted.
#include "linux/io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "linux/fd.h"
#include "linux/signals.h"

namespace {

const int DeadlineMilliseconds = 10000;

std::string Pattern(size_t Size) {
    std::string Bytes(Size, '\0');
    for (size_t Index = 0; Index < Size; Index++) Bytes[Index] = static_cast<char>((Index * 7 + Index / 251) & 0xFF);
    return Bytes;
}

void SetNonBlocking(int Fd) { fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK); }

// Reads Fd to its end, Chunk bytes at a time with a pause between them.
std::string ReadSlowly(int Fd, size_t Chunk, int PauseMicroseconds) {
    std::string Got;
    std::string Buffer(Chunk, '\0');
    long long Deadline = MonotonicMilliseconds() + DeadlineMilliseconds;
    while (MonotonicMilliseconds() < Deadline) {
        struct pollfd Wanted = {Fd, POLLIN, 0};
        if (poll(&Wanted, 1, 100) <= 0) continue;
        ssize_t Count = read(Fd, Buffer.data(), Chunk);
        if (Count == 0) break;
        if (Count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        Got.append(Buffer.data(), static_cast<size_t>(Count));
        if (PauseMicroseconds > 0) usleep(static_cast<useconds_t>(PauseMicroseconds));
    }
    return Got;
}

// Fills the non-blocking Fd until it takes no more.
void Fill(int Fd) {
    char Block[4096] = {};
    while (write(Fd, Block, sizeof Block) > 0) {
    }
}

std::atomic<int> Interruptions{0};
void CountInterruption(int) { Interruptions++; }

// Catches Signal with CountInterruption, without SA_RESTART, for as long as the object lives.
class CountedSignal {
public:
    explicit CountedSignal(int Signal) : Signal(Signal) {
        struct sigaction Action = {};
        Action.sa_handler = CountInterruption;
        sigemptyset(&Action.sa_mask);
        sigaction(Signal, &Action, &Saved);
    }
    ~CountedSignal() { sigaction(Signal, &Saved, nullptr); }

private:
    int Signal;
    struct sigaction Saved;
};

// Runs Body in a child process with the program's signal handlers, and returns its exit code (or
// 100 + the signal that ended it, -1 when it did not end in time). The child gets the write end of
// a pipe whose read end the parent hands to Parent, with the child's pid, to tell it when to act.
int InChild(const std::function<int(int Tell)>& Body, const std::function<void(pid_t, int Heard)>& Parent) {
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return -1;
    pid_t Pid = fork();
    if (Pid == 0) {
        close(Pipe[0]);
        InstallSignalHandlers([] {});
        _exit(Body(Pipe[1]));
    }
    UniqueFd Heard(Pipe[0]);
    UniqueFd(Pipe[1]).Reset();
    Parent(Pid, Heard.Get());
    long long Deadline = MonotonicMilliseconds() + DeadlineMilliseconds;
    int Status = 0;
    while (waitpid(Pid, &Status, WNOHANG) == 0) {
        if (MonotonicMilliseconds() > Deadline) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &Status, 0);
            return -1;
        }
        usleep(1000);
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100 + WTERMSIG(Status);
}

// Waits (with the deadline) until the child has written a byte to Tell.
bool HearFrom(int Heard) {
    struct pollfd Wanted = {Heard, POLLIN, 0};
    char Byte;
    return poll(&Wanted, 1, DeadlineMilliseconds) == 1 && read(Heard, &Byte, 1) == 1;
}

void Say(int Tell) {
    char Byte = 'r';
    (void)!write(Tell, &Byte, 1);
}

}  // namespace

// A non-blocking socket with a small buffer takes a few kilobytes a call and then none at all: the
// rest goes out after short writes and waits for room.
TEST(WriteAll, GoesOnAfterShortWritesAndAFullDescriptor) {
    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    UniqueFd Writer(Pair[0]), Reader(Pair[1]);
    int Small = 4096;
    setsockopt(Writer.Get(), SOL_SOCKET, SO_SNDBUF, &Small, sizeof Small);
    setsockopt(Reader.Get(), SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small);
    SetNonBlocking(Writer.Get());
    const std::string Sent = Pattern(1 << 20);
    for (OnEndingSignal Signal : {OnEndingSignal::GoOn, OnEndingSignal::Stop}) {
        std::string Got;
        std::thread Draining([&] { Got = ReadSlowly(Reader.Get(), 1000, 0); });
        bool Whole = WriteAll(Writer.Get(), Sent.data(), Sent.size(), Signal);
        int Error = errno;
        shutdown(Writer.Get(), SHUT_WR);
        Draining.join();
        EXPECT_TRUE(Whole) << strerror(Error);
        EXPECT_TRUE(Got == Sent) << Got.size() << " of " << Sent.size() << " bytes came, in order: " << (Sent.compare(0, Got.size(), Got) == 0);
        if (Signal == OnEndingSignal::GoOn) {
            // Another pair for the second round: the first one's writing side is shut.
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
            Writer.Reset(Pair[0]);
            Reader.Reset(Pair[1]);
            setsockopt(Writer.Get(), SOL_SOCKET, SO_SNDBUF, &Small, sizeof Small);
            SetNonBlocking(Writer.Get());
        }
    }
}

// A signal that is no ending signal interrupts a blocking write over and over (a short write once
// some bytes went, EINTR before any): every byte still comes, once.
TEST(WriteAll, GoesOnThroughInterruptedCalls) {
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    UniqueFd Reader(Pipe[0]), Writer(Pipe[1]);
    CountedSignal Counted(SIGURG);
    Interruptions = 0;
    // The reader takes a pipe's worth every 20 ms: each call waits on a full pipe for longer than
    // the signals' interval, so some end with nothing written (EINTR), others after a part.
    const std::string Sent = Pattern(512 << 10);
    std::string Got;
    std::thread Draining([&] { Got = ReadSlowly(Reader.Get(), 65536, 20000); });
    std::atomic<bool> Done{false};
    pthread_t Main = pthread_self();
    std::thread Interrupting([&] {
        while (!Done) {
            pthread_kill(Main, SIGURG);
            usleep(1000);
        }
    });
    bool Whole = WriteAll(Writer.Get(), Sent.data(), Sent.size(), OnEndingSignal::Stop);
    int Error = errno;
    Done = true;
    Interrupting.join();
    Writer.Reset();
    Draining.join();
    EXPECT_TRUE(Whole) << strerror(Error);
    EXPECT_GT(Interruptions.load(), 10);
    EXPECT_EQ(Got.size(), Sent.size());
    EXPECT_TRUE(Got == Sent);
}

TEST(WriteAll, AFailedWriteSaysWhy) {
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    UniqueFd Writer(Pipe[1]);
    UniqueFd(Pipe[0]).Reset();
    struct sigaction Ignore = {}, Saved;
    Ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &Ignore, &Saved);
    errno = 0;
    EXPECT_FALSE(WriteAll(Writer.Get(), "abc", 3, OnEndingSignal::GoOn));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &Saved, nullptr);
    EXPECT_TRUE(WriteAll(Writer.Get(), "", 0, OnEndingSignal::GoOn));  // nothing to write: nothing fails

    UniqueFd Full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(Full.IsOpen());
    size_t Written = 99;
    EXPECT_FALSE(WriteAll(Full.Get(), "abc", 3, OnEndingSignal::GoOn, &Written));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Written, 0u);

    // A pipe with room for part of the bytes, on a non-blocking descriptor whose reader is gone
    // after that part: the part counts as written, the rest fails.
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd Reader(Pipe[0]);
    Writer.Reset(Pipe[1]);
    Fill(Writer.Get());
    char Byte[4096];
    ASSERT_EQ(read(Reader.Get(), Byte, sizeof Byte), static_cast<ssize_t>(sizeof Byte));
    std::thread Leaving([&] {
        usleep(20000);
        Reader.Reset();
    });
    const std::string Sent = Pattern(3 * 4096);
    sigaction(SIGPIPE, &Ignore, &Saved);
    Written = 0;
    EXPECT_FALSE(WriteAll(Writer.Get(), Sent.data(), Sent.size(), OnEndingSignal::GoOn, &Written));
    EXPECT_EQ(errno, EPIPE);
    Leaving.join();
    sigaction(SIGPIPE, &Saved, nullptr);
    EXPECT_EQ(Written, 4096u);

}

// Stop gives up on a full descriptor once an ending signal is noted, whether it came before the
// write or while it waited; GoOn writes on to the last byte all the same.
TEST(WriteAll, StopsOnANotedEndingSignalOnlyWhenAsked) {
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    UniqueFd Reader(Pipe[0]), Writer(Pipe[1]);
    SetNonBlocking(Writer.Get());
    Fill(Writer.Get());
    const std::string Sent = Pattern(256 << 10);

    // In the child: waits on the full pipe until SIGTERM comes; then, noted, at once; then GoOn,
    // which the parent drains.
    int Code = InChild(
        [&](int Tell) {
            Reader.Reset();
            Say(Tell);
            errno = 0;
            if (WriteAll(Writer.Get(), Sent.data(), Sent.size(), OnEndingSignal::Stop) || errno != EINTR) return 1;
            if (NotedEndingSignal() != SIGTERM) return 2;
            if (WriteAll(Writer.Get(), Sent.data(), Sent.size(), OnEndingSignal::Stop) || errno != EINTR) return 3;
            Say(Tell);
            if (!WriteAll(Writer.Get(), Sent.data(), Sent.size(), OnEndingSignal::GoOn)) return 4;
            return 0;
        },
        [&](pid_t Pid, int Heard) {
            Writer.Reset();
            ASSERT_TRUE(HearFrom(Heard));
            usleep(50000);  // the child is in its wait by now, or the signal is noted before it: either counts
            kill(Pid, SIGTERM);
            ASSERT_TRUE(HearFrom(Heard));
            std::string Got = ReadSlowly(Reader.Get(), 65536, 0);
            // What Fill put there, then the whole pattern once.
            ASSERT_GE(Got.size(), Sent.size());
            EXPECT_TRUE(Got.compare(Got.size() - Sent.size(), Sent.size(), Sent) == 0);
        });
    EXPECT_EQ(Code, 0);
}

TEST(WaitForDescriptor, EndsAtItsDeadlineOrWhenTheDescriptorIsReady) {
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    UniqueFd Reader(Pipe[0]), Writer(Pipe[1]);
    short Revents = -1;

    long long Start = MonotonicMilliseconds();
    EXPECT_EQ(WaitForDescriptor(Reader.Get(), POLLIN, Start + 60, Revents), WaitEnd::DeadlinePassed);
    EXPECT_GE(MonotonicMilliseconds() - Start, 60);
    EXPECT_EQ(Revents, 0);
    // A deadline already past is a look, not a wait.
    EXPECT_EQ(WaitForDescriptor(Reader.Get(), POLLIN, Start, Revents), WaitEnd::DeadlinePassed);

    // A pause without a descriptor lasts to its deadline.
    Start = MonotonicMilliseconds();
    EXPECT_EQ(WaitUntil(Start + 40), WaitEnd::DeadlinePassed);
    EXPECT_GE(MonotonicMilliseconds() - Start, 40);

    // A signal that is none of those to follow is waited through, to the deadline.
    CountedSignal Counted(SIGURG);
    Interruptions = 0;
    pthread_t Main = pthread_self();
    std::thread Interrupting([&] {
        for (int Round = 0; Round < 5; Round++) {
            usleep(10000);
            pthread_kill(Main, SIGURG);
        }
    });
    Start = MonotonicMilliseconds();
    EXPECT_EQ(WaitForDescriptor(Reader.Get(), POLLIN, Start + 150, Revents), WaitEnd::DeadlinePassed);
    EXPECT_GE(MonotonicMilliseconds() - Start, 150);
    Interrupting.join();
    EXPECT_EQ(Interruptions.load(), 5);

    // Bytes that come during the wait end it; so does the other end's close.
    std::thread Writing([&] {
        usleep(20000);
        (void)!write(Writer.Get(), "k", 1);
    });
    EXPECT_EQ(WaitForDescriptor(Reader.Get(), POLLIN, MonotonicMilliseconds() + DeadlineMilliseconds, Revents),
              WaitEnd::Ready);
    EXPECT_TRUE(Revents & POLLIN);
    Writing.join();
    char Byte;
    ASSERT_EQ(read(Reader.Get(), &Byte, 1), 1);
    Writer.Reset();
    EXPECT_EQ(WaitForDescriptor(Reader.Get(), POLLIN, NoDeadline, Revents), WaitEnd::Ready);
    EXPECT_TRUE(Revents & POLLHUP);
    // Room to write is ready too.
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    Reader.Reset(Pipe[0]);
    Writer.Reset(Pipe[1]);
    EXPECT_EQ(WaitForDescriptor(Writer.Get(), POLLOUT, NoDeadline, Revents), WaitEnd::Ready);
    EXPECT_TRUE(Revents & POLLOUT);
}

// In a child: an ending signal ends a wait without a deadline, and one noted before the wait ends
// the next wait at once; a stop ends a wait only where the caller follows job control.
TEST(WaitForDescriptor, EndsOnTheSignalsItIsToldToFollow) {
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    UniqueFd Reader(Pipe[0]), Writer(Pipe[1]);
    int Code = InChild(
        [&](int Tell) {
            short Revents;
            Say(Tell);
            // SIGTSTP comes: only the wait that follows job control ends.
            long long Start = MonotonicMilliseconds();
            if (WaitForDescriptor(Reader.Get(), POLLIN, Start + 300, Revents) != WaitEnd::DeadlinePassed) return 1;
            if (!JobControlNoted()) return 2;
            if (WaitForDescriptor(Reader.Get(), POLLIN, NoDeadline, Revents, StopOnEndingSignal | StopOnJobControl) !=
                WaitEnd::Signalled)
                return 3;
            TakeJobStopRequest();
            if (JobControlNoted()) return 4;
            Say(Tell);
            // SIGTERM comes while it waits without a deadline.
            if (WaitForDescriptor(Reader.Get(), POLLIN, NoDeadline, Revents) != WaitEnd::Signalled) return 5;
            if (NotedEndingSignal() != SIGTERM) return 6;
            // Noted before the wait, it ends the wait at once, however long the deadline.
            if (WaitForDescriptor(Reader.Get(), POLLIN, MonotonicMilliseconds() + 60000, Revents) != WaitEnd::Signalled)
                return 7;
            // Told to follow no signal, the wait ends at its deadline.
            if (WaitForDescriptor(Reader.Get(), POLLIN, MonotonicMilliseconds() + 20, Revents, 0) != WaitEnd::DeadlinePassed)
                return 8;
            // So does a pause; one that follows the ending signals ends at once.
            long long Paused = MonotonicMilliseconds();
            if (WaitUntil(Paused + 30, 0) != WaitEnd::DeadlinePassed || MonotonicMilliseconds() - Paused < 30) return 9;
            if (WaitUntil(MonotonicMilliseconds() + 60000) != WaitEnd::Signalled) return 10;
            return 0;
        },
        [&](pid_t Pid, int Heard) {
            ASSERT_TRUE(HearFrom(Heard));
            usleep(50000);
            kill(Pid, SIGTSTP);
            ASSERT_TRUE(HearFrom(Heard));
            usleep(50000);
            kill(Pid, SIGTERM);
        });
    EXPECT_EQ(Code, 0);
}
