#pragma once
// Scratch directories, loop devices and tools, for the unit and the end-to-end tests alike. Every
// wait here has a deadline.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

// Where scratch directories go: /tmp, or /var/tmp where /tmp is in memory. The program notes at
// start that kept copies in memory do not survive a power cut, so the state directories of the
// tests must be on a disk, and only a test that asks for that note gets it.
const char* TempBase();

// A scratch directory ("keldron-NAME-XXXXXX" below TempBase), removed with everything in it when the
// object goes.
class TempDir {
public:
    explicit TempDir(const std::string& Name = "e2e");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return Path_; }
    std::string File(const std::string& Name) const { return Path_ + "/" + Name; }
    std::vector<std::string> Entries() const;  // names in the directory, sorted

private:
    std::string Path_;
};

// Runs a tool given as words (no shell, stdin and stderr on /dev/null) and returns its exit code,
// -1 when it could not be run; its stdout goes to Output.
int RunTool(const std::vector<std::string>& Words, std::string& Output);
int RunTool(const std::vector<std::string>& Words);

// A loop device attached to an image file and detached by its own name when the object goes.
class LoopDevice {
public:
    LoopDevice() = default;
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    // Attaches File (read-only when asked; Options are more losetup words, "-P" for its partitions).
    // Returns "" on success, else why it could not be done (not root, no loop device support): the
    // caller skips with that reason.
    std::string Attach(const std::string& File, bool ReadOnly = false, const std::vector<std::string>& Options = {});
    // Detaches the device by its name; while a program still has it open the kernel detaches it
    // once the last one closes it. The object forgets the name either way.
    void Detach();
    // The same, then waits (at most 5 s) until the kernel has let go of the file: another program
    // that has the device open (udev's probe of a new device, a tool of a test running beside this
    // one) holds it bound until its close. For a test that looks at the bound devices next.
    void DetachAndWaitUntilGone();
    const std::string& Device() const { return Device_; }
    // The node of partition Number ("/dev/loop3p1") once the kernel has it; when attaching with -P
    // did not bring it, partx adds the partitions of the table. "" when it does not come in time.
    std::string Partition(int Number);

private:
    std::string Device_;
};

// What Produce gives when run in a process of its own (forked from this one): what a later run of
// the program would see. "" when the child gives nothing within 10 seconds; it is killed either way.
std::string OutputOfAChild(const std::function<std::string()>& Produce);

// The CRC-32 (the polynomial of zip and PNG) of Text, as the program names records by it.
uint32_t Crc32Of(const std::string& Text);

// Makes a Unix socket at Path and closes it, so that a socket file stands there; "" on success,
// else why not.
std::string MakeSocket(const std::string& Path);

}  // namespace support
