#pragma once
// SCSI commands to a whole disk of the sd driver through SG_IO: each one built here, sent once
// (the kernel retries no passthrough command) and its outcome turned into a BIOS status.
#include <cstddef>
#include <cstdint>

#include "pc/disk.h"

// How long one command may take before the kernel aborts it, in milliseconds.
const unsigned ScsiCommandTimeout = 30000;
// The same for a TEST UNIT READY, which moves nothing and asks nothing of the medium: a drive that
// does not answer it soon will not answer the transfer either, and the transfer says so.
const unsigned ScsiProbeTimeout = 10000;

// What came back from one command, as SG_IO reports it.
struct ScsiOutcome {
    int IoctlError = 0;       // the ioctl's own failure (an errno value); 0 when it returned
    uint16_t HostStatus = 0;  // the host adapter's status (DID_*)
    uint8_t ScsiStatus = 0;   // the target's status byte
    int Residual = 0;         // bytes the command did not move
    uint8_t Sense[32] = {};
    uint8_t SenseLength = 0;  // bytes of Sense that the target wrote
};

// The host status values that decide the outcome.
const uint16_t HostOk = 0x00;
const uint16_t HostNoConnect = 0x01;
const uint16_t HostTimeOut = 0x03;

// The SCSI status values that decide the outcome.
const uint8_t ScsiGood = 0x00;
const uint8_t ScsiCheckCondition = 0x02;
const uint8_t ScsiBusy = 0x08;
const uint8_t ScsiReservationConflict = 0x18;

// The sense keys.
const uint8_t SenseNoSense = 0x0;
const uint8_t SenseRecoveredError = 0x1;
const uint8_t SenseNotReady = 0x2;
const uint8_t SenseMediumError = 0x3;
const uint8_t SenseHardwareError = 0x4;
const uint8_t SenseIllegalRequest = 0x5;
const uint8_t SenseUnitAttention = 0x6;
const uint8_t SenseDataProtect = 0x7;
const uint8_t SenseAbortedCommand = 0xB;

// The additional sense code of a unit attention that says the medium may have been changed.
const uint8_t AscMediumChanged = 0x28;

// The sense key, additional sense code and qualifier in Length bytes of sense data, fixed format
// (70h, 71h) or descriptor format (72h, 73h); false when they hold no sense that can be read. A
// fixed-format sense too short for its codes gives them as 0.
bool ParseSense(const uint8_t* Sense, size_t Length, uint8_t& Key, uint8_t& Asc, uint8_t& Ascq);

// The BIOS status of a command that ended in CHECK CONDITION with sense Key and Asc, for a read or
// a write (the transfer the command belongs to). A recovered error is success on a write.
uint8_t StatusOfSense(uint8_t Key, uint8_t Asc, bool Writing);

// The BIOS status of one command's outcome, decided in this order: the ioctl's own failure, the
// host status, the SCSI status, the sense. The sense, where the target gave one, goes into Answer
// (which is left alone otherwise). A command that is anything but a success must not have its
// buffer or residual used.
uint8_t StatusOfScsiOutcome(const ScsiOutcome& Outcome, bool Writing, DriveAnswer& Answer);

// True when Outcome is a unit attention that says the medium may have been changed.
bool SaysMediumChanged(const ScsiOutcome& Outcome);
// True when Outcome is any unit attention.
bool IsUnitAttention(const ScsiOutcome& Outcome);

// The command blocks. Block is a logical block address; one block moves.
const size_t Command10Bytes = 10;
void BuildRead10(uint8_t (&Command)[Command10Bytes], uint32_t Block);
void BuildWrite10(uint8_t (&Command)[Command10Bytes], uint32_t Block, bool ForceUnitAccess);
void BuildSynchronizeCache10(uint8_t (&Command)[Command10Bytes]);
const size_t Command6Bytes = 6;
void BuildTestUnitReady(uint8_t (&Command)[Command6Bytes]);

// Which way a command's data goes.
enum class DataDirection { None, FromDevice, ToDevice };

// Sends one command of Length bytes to the disk open as Fd, with Bytes bytes of Data moving in
// Direction, and waits for its end (at most Timeout milliseconds, then the kernel aborts it).
ScsiOutcome SendScsiCommand(int Fd, const uint8_t* Command, size_t Length, DataDirection Direction, uint8_t* Data,
                            unsigned Bytes, unsigned Timeout = ScsiCommandTimeout);
