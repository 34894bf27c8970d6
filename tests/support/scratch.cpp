// Scratch directories, loop devices and tools for the unit and end-to-end tests alike.
#include "support/scratch.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace support {

// A steady clock keeps the deadlines below right when the system time is changed during a wait.
typedef std::chrono::steady_clock Clock;

// Forks, sends the child's stdout into a pipe and reads it to the end before reaping, so a tool
// that prints more than the pipe holds cannot block against a waiting parent. Output is appended
// to, not cleared.
int RunTool(const std::vector<std::string>& Words, std::string& Output) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return -1;
    pid_t Pid = fork();
    if (Pid < 0) return -1;
    if (Pid == 0) {
        dup2(Pipe[1], 1);
        int Null = open("/dev/null", O_RDWR);
        if (Null >= 0) {
            dup2(Null, 0);
            dup2(Null, 2);
        }
        close(Pipe[0]);
        close(Pipe[1]);
        std::vector<char*> Argv;
        // execvp takes pointers to writable characters, so they point into a copy; Copy must not
        // change once Argv is filled.
        std::vector<std::string> Copy = Words;
        for (auto& Word : Copy) Argv.push_back(Word.data());
        Argv.push_back(nullptr);
        execvp(Argv[0], Argv.data());
        // Reached only when execvp failed; 127 is the shell's code for a command not found. _exit
        // leaves without running the exit handlers inherited from the test program.
        _exit(127);
    }
    // The parent's write end must go first, or the read loop would never see the end of the
    // output.
    close(Pipe[1]);
    char Chunk[512];
    ssize_t Got;
    while ((Got = read(Pipe[0], Chunk, sizeof Chunk)) > 0 || (Got < 0 && errno == EINTR))
        if (Got > 0) Output.append(Chunk, static_cast<size_t>(Got));
    close(Pipe[0]);
    int WaitStatus = 0;
    while (waitpid(Pid, &WaitStatus, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal has no exit code and counts as -1.
    return WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
}

int RunTool(const std::vector<std::string>& Words) {
    std::string Ignored;
    return RunTool(Words, Ignored);
}

// The program notes at start that kept copies in memory do not survive a power cut; the state
// directories of the tests (below their work directories) must be on a disk, so that only a test
// that asks for that note gets it. /var/tmp is on a disk where /tmp is in memory.
const char* TempBase() {
    struct statfs Status;
    // When statfs itself fails, the choice also falls to /var/tmp.
    if (statfs("/tmp", &Status) == 0 && Status.f_type != TMPFS_MAGIC && Status.f_type != RAMFS_MAGIC) return "/tmp";
    return "/var/tmp";
}

TempDir::TempDir(const std::string& Name) {
    std::string Pattern = std::string(TempBase()) + "/keldron-" + Name + "-XXXXXX";
    // mkdtemp replaces the six X's in Pattern itself, so Pattern holds the real name afterwards.
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path_ = Pattern;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(Path_, Ignored);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Path_)) Names.push_back(Entry.path().filename());
    // A directory iterator gives names in no fixed order; sorting lets tests compare whole lists.
    std::sort(Names.begin(), Names.end());
    return Names;
}

LoopDevice::~LoopDevice() {
    Detach();
}

std::string LoopDevice::Attach(const std::string& File, bool ReadOnly, const std::vector<std::string>& Options) {
    if (geteuid() != 0) return "loop devices need root";
    struct stat Control;
    if (stat("/dev/loop-control", &Control) != 0) return "no /dev/loop-control on this machine";
    std::vector<std::string> Words = {"losetup", "--find", "--show"};
    if (ReadOnly) Words.push_back("--read-only");
    Words.insert(Words.end(), Options.begin(), Options.end());
    Words.push_back(File);
    std::string Output;
    if (RunTool(Words, Output) != 0) return "losetup could not attach a loop device";
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == ' ')) Output.pop_back();
    // rfind from position 0 is a prefix test. Device_ is set only past this check, so Detach never
    // gets a name that losetup did not print.
    if (Output.rfind("/dev/loop", 0) != 0) return "losetup gave no device name";
    Device_ = Output;
    return "";
}

std::string LoopDevice::Partition(int Number) {
    std::string Node = Device_ + "p" + std::to_string(Number);
    auto Deadline = Clock::now() + std::chrono::milliseconds(5000);
    bool Asked = false;
    struct stat Status;
    while (stat(Node.c_str(), &Status) != 0 || !S_ISBLK(Status.st_mode)) {
        if (Clock::now() >= Deadline) return "";
        // True once more than 500 ms of the 5000 have passed: the kernel gets that long to bring
        // the node by itself, then partx is run, once only.
        if (!Asked && Clock::now() + std::chrono::milliseconds(4500) > Deadline) {
            RunTool({"partx", "-a", Device_});
            Asked = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Node;
}

void LoopDevice::Detach() {
    if (Device_.empty()) return;
    std::string Ignored;
    RunTool({"losetup", "-d", Device_}, Ignored);
    Device_.clear();
}

void LoopDevice::DetachAndWaitUntilGone() {
    if (Device_.empty()) return;
    // Built before Detach, which clears Device_. For /dev/loop3 it is /sys/block/loop3/loop, a
    // directory that exists only while a file is bound.
    const std::string Bound = "/sys/block/" + std::filesystem::path(Device_).filename().string() + "/loop";
    Detach();
    auto Deadline = Clock::now() + std::chrono::milliseconds(5000);
    struct stat Status;
    while (stat(Bound.c_str(), &Status) == 0 && Clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

uint32_t Crc32Of(const std::string& Text) {
    uint32_t Crc = 0xFFFFFFFFu;
    for (unsigned char Byte : Text) {
        Crc ^= Byte;
        // 0u - (Crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch. The text "123456789" gives CBF43926h, an empty one 0.
        for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

std::string MakeSocket(const std::string& Path) {
    struct sockaddr_un Address = {};
    // The terminating zero must fit too, so a path exactly as long as sun_path is refused.
    if (Path.size() >= sizeof Address.sun_path) return "the path is too long for a socket";
    Address.sun_family = AF_UNIX;
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (Fd < 0) return std::string("socket: ") + strerror(errno);
    int Bound = bind(Fd, reinterpret_cast<struct sockaddr*>(&Address), sizeof Address);
    // Kept before close, which may overwrite errno.
    int Error = errno;
    close(Fd);
    return Bound == 0 ? "" : std::string("bind: ") + strerror(Error);
}

std::string OutputOfAChild(const std::function<std::string()>& Produce) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return "";
    pid_t Child = fork();
    if (Child < 0) {
        close(Pipe[0]);
        close(Pipe[1]);
        return "";
    }
    if (Child == 0) {
        close(Pipe[0]);
        std::string Given = Produce();
        ssize_t Ignored = write(Pipe[1], Given.data(), Given.size());
        (void)Ignored;
        // Skips the exit handlers and the flush of stdio buffers copied from the parent, which
        // would otherwise print pending test output twice.
        _exit(0);
    }
    close(Pipe[1]);
    std::string Output;
    char Piece[256];
    struct pollfd Wait = {Pipe[0], POLLIN, 0};
    // The 10 seconds start anew with each piece. When the child closes its end, poll still returns
    // 1 and read gives 0, which ends the loop.
    while (poll(&Wait, 1, 10000) == 1) {
        ssize_t Got = read(Pipe[0], Piece, sizeof Piece);
        if (Got <= 0) break;
        Output.append(Piece, static_cast<size_t>(Got));
    }
    close(Pipe[0]);
    // Killing first keeps waitpid from hanging on a stuck child; one that has already ended stays
    // a zombie until reaped, so its number cannot belong to another process yet.
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    return Output;
}

}  // namespace support
