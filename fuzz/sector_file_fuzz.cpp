// The MBR.BIN loader over the fake file system. The first four input bytes choose a file fault
// (and whether the file is read-only); the rest is the file. Whatever the file, the loader must
// either hand over exactly its 512 bytes, refuse it with the matching error block, or end the
// program with the failing step's DOS code, and it never changes the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "advanced/sectorfile.h"
#include "fake_platform.h"
#include "sector/buffers.h"

namespace {

enum FaultKind { NoFault, FailExistenceOpen, FailExistenceClose, FailSizeOpen, FailSize, FailSizeClose,
                 FailReadOpen, FailFinalClose, FailRead, FaultKinds };

const uint16_t Codes[] = {2, 3, 5, 6};
const uint16_t ReadCodes[] = {5, 6, 100};

void Require(bool Condition) {
    if (!Condition) std::abort();
}

bool Shown(const std::string& Line) {
    const std::vector<std::string> Rows = Transcript();
    return std::find(Rows.begin(), Rows.end(), Line) != Rows.end();
}

const std::string CodeLine(uint16_t Code) { return "           Returned DOS error code = " + std::to_string(Code); }
const std::string SizeError = "ERROR ==>  File MBR.BIN is not 512 bytes long.";
const std::string OpenError = "ERROR ==>  Unable to open the file MBR.BIN";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 4) return 0;
    const FaultKind Kind = static_cast<FaultKind>(Data[0] % FaultKinds);
    const bool ReadOnly = (Data[0] & 0x80) != 0;
    const uint16_t Code = Codes[Data[1] % 4];
    const uint16_t ReadCode = ReadCodes[Data[1] % 3];
    const int ReadAt = 1 + (Data[2] | Data[3] << 8) % SectorSize;
    const std::vector<uint8_t> File(Data + 4, Data + Size);
    const bool RightSize = File.size() == static_cast<size_t>(SectorSize);

    FakeReset();
    FakeSetFile("MBR.BIN", File, ReadOnly);
    FakeFileFault Fault;
    Fault.Code = Code;
    Fault.ReadCode = ReadCode;
    switch (Kind) {
        case NoFault: break;
        case FailExistenceOpen: Fault.FailOpen = 1; break;
        case FailExistenceClose: Fault.FailClose = 1; break;
        case FailSizeOpen: Fault.FailOpen = 2; break;
        case FailSize: Fault.FailSize = 1; break;
        case FailSizeClose: Fault.FailClose = 2; break;
        case FailReadOpen: Fault.FailOpen = 3; break;
        case FailFinalClose: Fault.FailClose = 3; break;
        case FailRead: Fault.FailReadAtByte = ReadAt; break;
        case FaultKinds: break;
    }
    if (Kind != NoFault) FakeSetFileFault("MBR.BIN", Fault);
    FakeKeys("xxxx");  // the error block's key prompt takes one
    std::memset(WorkBuffer.Bytes, 0x99, sizeof WorkBuffer.Bytes);

    bool Loaded = false;
    int ExitCode = -1;
    try {
        Loaded = LoadSectorFile();
    } catch (const FakeHalt& Ending) {
        ExitCode = Ending.ExitCode;
    }
    const bool Halted = ExitCode >= 0;

    // Never a write: the file is as it was, and every later open of an existing file is read-only.
    Require(FakeFileBytes("MBR.BIN") == File);
    Require(FileOpenMode == ReadOnlyMode);
    if (!Halted) Require(FakeOpenFileCount() == 0);
    if (Loaded) Require(RightSize && std::memcmp(WorkBuffer.Bytes, File.data(), SectorSize) == 0);

    switch (Kind) {
        case NoFault:
            Require(!Halted && Loaded == RightSize);
            if (!RightSize) Require(Shown(SizeError));
            break;
        case FailExistenceOpen:
        case FailExistenceClose:
            Require(!Halted && !Loaded && Shown(OpenError) && Shown(CodeLine(Code)));
            break;
        case FailSizeOpen:
        case FailSize:
        case FailSizeClose:
            Require(Halted && ExitCode == Code);
            break;
        case FailReadOpen:
        case FailFinalClose:
            if (RightSize)
                Require(Halted && ExitCode == Code);
            else
                Require(!Halted && !Loaded && Shown(SizeError));
            break;
        case FailRead:
            Require(!Halted && !Loaded);
            if (RightSize)
                Require(Shown("           At byte count = " + std::to_string(ReadAt)) && Shown(CodeLine(ReadCode)));
            else
                Require(Shown(SizeError));
            break;
        case FaultKinds: break;
    }
    return 0;
}
