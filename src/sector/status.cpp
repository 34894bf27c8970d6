#include "sector/status.h"

#include "console/format.h"
#include "console/output.h"
#include "pc/console.h"
#include "pc/disk.h"

struct StatusEntry {
    uint8_t Status;
    const char* Words;
};

static const StatusEntry StatusTable[] = {
    {0x00, "NONE"},
    {0x01, "Invalid function number"},
    {0x02, "Address marking not found"},
    {0x03, "Write attempt on protected disk"},
    {0x04, "Sector not found"},
    {0x05, "Reset failed"},
    {0x06, "Diskette changed"},
    {0x08, "DMA overrun"},
    {0x09, "DMA crossed 64k boundary"},
    {0x0C, "Media type not available"},
    {0x10, "Uncorrectable read error"},
    {0x11, "Read error , corrected by ECC"},
    {0x20, "Disk controller error"},
    {0x40, "Seek failed"},
    {0x80, "Time out error"},
};

// A code with no entry, such as 07h, falls through the loop to the question marks, so the report
// still has words to print.
Text BiosStatusText(uint8_t Status) {
    for (const StatusEntry& Entry : StatusTable)
        if (Entry.Status == Status) return Text(Entry.Words);
    return Text("??????????");
}

void ShowBiosError(uint8_t Status) {
    // The first empty line also ends a step's line that was left open for its verdict.
    EchoWriteLnRed(Text());
    EchoWriteLnRed(Text());
    EchoWriteLnRed(Text("The BIOS reported an an error when I attempting that."));
    EchoWriteLnRed(Text("BIOS error code = ") + HexByte(Status) + "       ('" + BiosStatusText(Status) + "')");
    // A failure of the operating system's rather than the drive's says which call failed, and why.
    const char* Problem = LastDiskProblem();
    if (Problem[0] != '\0') SayWhole(LightRed, Text(), Problem, true);
    EndFailureReport();
}
