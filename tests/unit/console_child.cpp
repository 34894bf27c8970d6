/*
 * Runs a test body in a forked child and lets the test drive it from outside. Start wires up keys,
 * screen and the report pipe; the child writes reports with Tell, while the test sends keys and
 * polls. The waiting functions collect output into Seen and Reported as they go, so a Child
 * carries everything read so far from one call to the next.
 */
#include "console_child.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "linux/signals.h"
#include "linux/terminal.h"
#include "pc/console.h"

namespace child {

long long Now() {
    struct timespec Time;
    clock_gettime(CLOCK_MONOTONIC, &Time);
    return Time.tv_sec * 1000LL + Time.tv_nsec / 1000000;
}

// The console takes its form from TERM, the locale and NO_COLOR, so the child gets those of a
// UTF-8 xterm with colours, whatever the test runner was started with; a case about another value
// sets that one in its body. The size comes from the terminal itself, never from COLUMNS or LINES.
static void SetTerminalEnvironment() {
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("NO_COLOR");
    unsetenv("COLUMNS");
    unsetenv("LINES");
}

Child Start(const std::function<void()>& Body, bool OnPty, unsigned short PtyRows) {
    int ReportPipe[2];
    if (pipe(ReportPipe) != 0) ADD_FAILURE() << "pipe";
    Child Result;
    if (OnPty) {
        struct winsize Size = {PtyRows, 80, 0, 0};
        int Master;
        Result.Pid = forkpty(&Master, nullptr, nullptr, &Size);
        if (Result.Pid > 0) Result.Keys = Result.Screen = Master;
    } else {
        int In[2], Out[2];
        if (pipe(In) != 0 || pipe(Out) != 0) ADD_FAILURE() << "pipe";
        Result.Pid = fork();
        if (Result.Pid == 0) {
            dup2(In[0], 0);
            dup2(Out[1], 1);
            dup2(Out[1], 2);  // the messages outside the screen, seen in the order written
            close(In[0]);
            // If the child kept this write end, it would never see the end of its input after the
            // test closes Keys.
            close(In[1]);
            close(Out[0]);
            close(Out[1]);
        } else {
            close(In[0]);
            close(Out[1]);
            Result.Keys = In[1];
            Result.Screen = Out[0];
        }
    }
    if (Result.Pid == 0) {
        // Either end of the report pipe may itself be fd 3.
        int Writer = fcntl(ReportPipe[1], F_DUPFD, 10);
        close(ReportPipe[0]);
        close(ReportPipe[1]);
        dup2(Writer, 3);
        close(Writer);
        SetTerminalEnvironment();
        InstallSignalHandlers(PutTerminalBackAtOnce);
        Body();
        // Body should not return; if it does, 99 tells the test so, and _exit keeps the child from
        // running on into the test runner's code.
        _exit(99);
    }
    close(ReportPipe[1]);
    Result.Report = ReportPipe[0];
    // Drain reads until nothing is left, so without O_NONBLOCK it would hang on a quiet child and
    // the deadlines would not be checked.
    fcntl(Result.Screen, F_SETFL, O_NONBLOCK);
    fcntl(Result.Report, F_SETFL, O_NONBLOCK);
    return Result;
}

void Tell(const std::string& Bytes) {
    // A failed or short write ends the child with 98, so a lost report shows in its exit code.
    if (write(3, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) _exit(98);
}

void ReportKeys() {
    for (;;) Tell(std::to_string(ReadKeyCode()) + ",");
}

// Stops at end of file and at any error, which includes having no bytes ready; a negative Fd reads
// nothing.
void Drain(int Fd, std::string& Into) {
    char Buffer[4096];
    ssize_t Got;
    while (Fd >= 0 && (Got = read(Fd, Buffer, sizeof Buffer)) > 0) Into.append(Buffer, static_cast<size_t>(Got));
}

void Send(Child& Process, const std::string& Bytes) {
    ASSERT_EQ(write(Process.Keys, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
}

// Searches everything reported so far, so Text that came before the call counts at once. The
// screen is drained too, or a child blocked on a full screen could not go on to report.
bool WaitForReport(Child& Process, const std::string& Text) {
    long long Deadline = Now() + DeadlineMilliseconds;
    while (Now() < Deadline) {
        Drain(Process.Report, Process.Reported);
        Drain(Process.Screen, Process.Seen);
        if (Process.Reported.find(Text) != std::string::npos) return true;
        usleep(2000);
    }
    return false;
}

// Polls with WNOHANG so that output can be read between checks. Signal deaths lie above the exit
// codes 0 to 255: SIGKILL, 9, gives 1009.
int WaitForExit(Child& Process, bool ReadScreen) {
    long long Deadline = Now() + DeadlineMilliseconds;
    int Status = 0;
    for (;;) {
        if (ReadScreen) Drain(Process.Screen, Process.Seen);
        Drain(Process.Report, Process.Reported);
        pid_t Done = waitpid(Process.Pid, &Status, WNOHANG);
        if (Done == Process.Pid) break;
        if (Now() > Deadline) {
            kill(Process.Pid, SIGKILL);
            // Reaps the killed child, so no zombie stays behind.
            waitpid(Process.Pid, &Status, 0);
            return -1;
        }
        usleep(2000);
    }
    // Picks up what the child wrote between the last read and its end.
    if (ReadScreen) Drain(Process.Screen, Process.Seen);
    Drain(Process.Report, Process.Reported);
    Process.CoreDumped = WIFSIGNALED(Status) && WCOREDUMP(Status);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : KilledBy(WTERMSIG(Status));
}

void Finish(Child& Process) {
    for (int* Fd : {&Process.Keys, &Process.Screen, &Process.Report}) {
        if (*Fd >= 0 && (Fd == &Process.Keys || *Fd != Process.Keys)) close(*Fd);
        *Fd = -1;
    }
}

struct termios TermiosOf(int Fd) {
    // When tcgetattr fails the modes stay zero, which ModesText gives as "-isig"; that matches
    // neither CookedModes nor RawModes, so WaitForModes keeps polling for those.
    struct termios Modes = {};
    tcgetattr(Fd, &Modes);
    return Modes;
}

std::string ModesText(const struct termios& Modes) {
    std::string Text;
    Text += (Modes.c_lflag & ICANON) ? "icanon " : "-icanon ";
    Text += (Modes.c_lflag & ECHO) ? "echo " : "-echo ";
    Text += (Modes.c_lflag & ISIG) ? "isig " : "-isig ";
    Text += (Modes.c_iflag & IXON) ? "ixon " : "-ixon ";
    Text += (Modes.c_iflag & ICRNL) ? "icrnl " : "-icrnl ";
    Text += (Modes.c_oflag & OPOST) ? "opost " : "-opost ";
    Text += Modes.c_cc[VSUSP] == _POSIX_VDISABLE ? "-susp " : "susp ";
    Text += Modes.c_cc[VQUIT] == _POSIX_VDISABLE ? "-quit" : "quit";
    return Text;
}

bool WaitForModes(int Fd, const std::string& Modes) {
    long long Deadline = Now() + DeadlineMilliseconds;
    while (Now() < Deadline) {
        // The whole text must be equal, so Modes has to name the flags in the order of ModesText.
        if (ModesText(TermiosOf(Fd)) == Modes) return true;
        usleep(2000);
    }
    return false;
}

}  // namespace child
