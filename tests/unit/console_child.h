#pragma once
// The console on real file descriptors, in a child process: the console owns descriptors 0 and 1
// and ends its process, so each case runs its body in a child of its own, with its stdin and stdout
// on pipes or on one pseudo-terminal, and fd 3 for what the child reports to the test. Every wait
// here has a deadline.
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

namespace child {

const int DeadlineMilliseconds = 10000;

// WaitForExit's value for a child that a signal ended.
inline int KilledBy(int Signal) { return 1000 + Signal; }

long long Now();  // monotonic milliseconds

struct Child {
    pid_t Pid = -1;
    int Keys = -1;    // the child's keyboard: a pipe's write end, or the pty master
    int Screen = -1;  // what the child writes to its stdout (the same pty master for a pty)
    int Report = -1;  // what the child reports through fd 3
    std::string Seen;      // bytes read from Screen so far
    std::string Reported;  // bytes read from Report so far
    bool CoreDumped = false;  // set by WaitForExit
};

// Runs Body in a child whose stdin and stdout are pipes (or one pseudo-terminal of 80 columns and
// PtyRows rows, whose session the child leads), with the signal handlers installed and fd 3 for
// reports to the test. The child's environment says TERM=xterm and LC_ALL=C.UTF-8, with NO_COLOR,
// COLUMNS and LINES unset, whatever the caller's. The child never returns from here: Body is meant
// to end through Halt.
Child Start(const std::function<void()>& Body, bool OnPty = false, unsigned short PtyRows = 25);

// In the child: reports Bytes to the test.
void Tell(const std::string& Bytes);

// In the child: reads key codes for ever, reporting each as "<code>,".
[[noreturn]] void ReportKeys();

void Drain(int Fd, std::string& Into);
void Send(Child& Process, const std::string& Bytes);

// Waits until the child has reported Text (true) or the deadline passes (false).
bool WaitForReport(Child& Process, const std::string& Text);

// The child's exit code, KilledBy(the signal) when a signal ended it, or -1 (and the child killed)
// when it does not end before the deadline. Its screen is read meanwhile unless ReadScreen is false
// (a screen that nobody reads).
int WaitForExit(Child& Process, bool ReadScreen = true);

// Closes the test's ends of the child's descriptors.
void Finish(Child& Process);

// The modes of a terminal that matter to the console, as a text such as "-icanon -echo isig ...".
struct termios TermiosOf(int Fd);
std::string ModesText(const struct termios& Modes);
const char* const CookedModes = "icanon echo isig ixon icrnl opost susp quit";
const char* const RawModes = "-icanon -echo isig -ixon -icrnl -opost -susp -quit";

// Waits until the terminal of Fd is in Modes (true) or the deadline passes (false).
bool WaitForModes(int Fd, const std::string& Modes);

}  // namespace child
