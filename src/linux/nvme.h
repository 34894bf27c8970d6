#pragma once
// NVMe reads and writes through the namespace's passthrough ioctl: each one built here, sent once
// (the kernel retries no passthrough command) and its outcome turned into a BIOS status.
#include <cstdint>

#include "pc/disk.h"

// How long one command may take before the kernel aborts it, in milliseconds.
const unsigned NvmeCommandTimeout = 30000;

// What came back from one command: the ioctl's own failure (an errno value, 0 when it returned)
// or the completion's status as the ioctl gives it (0 for success).
struct NvmeOutcome {
    int IoctlError = 0;
    uint32_t Status = 0;
};

// The status code type and status code of a completion status, without its retry and more bits.
inline uint16_t NvmeStatusCode(uint32_t Status) { return static_cast<uint16_t>(Status & 0x7FF); }

// The BIOS status of one command's outcome, for a read or a write. A status other than 0 goes into
// Answer (which is left alone otherwise).
uint8_t StatusOfNvmeOutcome(const NvmeOutcome& Outcome, bool Writing, DriveAnswer& Answer);

// The namespace's number behind Fd, or 0 when Fd is no NVMe namespace (or will not say).
uint32_t NvmeNamespaceOf(int Fd);

// The identify data of a namespace, NvmeIdentifyBytes long: true when the block format in use
// carries no metadata and the namespace no protection information.
const unsigned NvmeIdentifyBytes = 4096;
bool IdentifyShowsPlainFormat(const uint8_t* Identify);

// True when namespace Namespace on Fd formats its blocks without metadata and without protection
// information, as its identify data say; false when it has them or cannot tell.
bool NvmeNamespaceIsPlain(int Fd, uint32_t Namespace);

// One block at Block on namespace Namespace into Data (Bytes long, one logical block) or out of it;
// a write is forced to the medium (FUA).
NvmeOutcome NvmeReadBlock(int Fd, uint32_t Namespace, uint64_t Block, uint8_t* Data, unsigned Bytes);
NvmeOutcome NvmeWriteBlock(int Fd, uint32_t Namespace, uint64_t Block, uint8_t* Data, unsigned Bytes);
// A flush of the namespace's volatile cache, which moves no data.
NvmeOutcome NvmeFlush(int Fd, uint32_t Namespace);
