/*
 * Builds SCSI command blocks, sends them through the SG_IO ioctl and turns what comes back into a
 * BIOS disk status. A Build function fills the command block, SendScsiCommand passes it to the
 * kernel and copies the result into a ScsiOutcome, and StatusOfScsiOutcome reduces that to one
 * status byte. When the target reports CHECK CONDITION, the sense bytes go through ParseSense and
 * then a table that pairs sense key and code with a status for reads and one for writes. The unit
 * attention tests read the same ScsiOutcome without producing a status. No state is kept between
 * calls.
 */
#include "linux/scsi.h"

#include <errno.h>
#include <scsi/sg.h>
#include <string.h>
#include <sys/ioctl.h>

// ---- Decoding -------------------------------------------------------------------------------

bool ParseSense(const uint8_t* Sense, size_t Length, uint8_t& Key, uint8_t& Asc, uint8_t& Ascq) {
    if (Length < 1) return false;
    // Bit 7 is a flag beside the response code, so F0h is handled as 70h.
    uint8_t ResponseCode = Sense[0] & 0x7F;
    if (ResponseCode == 0x70 || ResponseCode == 0x71) {
        if (Length < 3) return false;
        Key = Sense[2] & 0x0F;
        // The codes lie beyond the additional length that the target may have cut short.
        size_t Valid = Length;
        // Byte 7 counts the bytes that follow the first eight. With Length 18 and Sense[7] = 4,
        // Valid becomes 12, so bytes 12 and 13 are not taken as codes and both come out 0.
        if (Length >= 8 && 8u + Sense[7] < Length) Valid = 8u + Sense[7];
        Asc = Valid > 12 ? Sense[12] : 0;
        Ascq = Valid > 13 ? Sense[13] : 0;
        return true;
    }
    if (ResponseCode == 0x72 || ResponseCode == 0x73) {
        // Descriptor format keeps key and codes in bytes 1 to 3, so four bytes are enough and no
        // additional length is consulted.
        if (Length < 4) return false;
        Key = Sense[1] & 0x0F;
        Asc = Sense[2];
        Ascq = Sense[3];
        return true;
    }
    return false;
}

// The additional sense codes that name a place on the medium.
static const uint8_t AscUnrecoveredReadError = 0x11;
static const uint8_t AscRecordNotFound = 0x14;
static const uint8_t AscPositioningError = 0x15;
static const uint8_t AscSynchronizationMarkError = 0x16;
static const uint8_t AscLbaOutOfRange = 0x21;

// Asc is an int so that -1 cannot collide with a real code, which runs from 0 to 255.
struct SenseStatus {
    uint8_t Key;
    int Asc;  // -1: any other code of the key (after the rows that name one)
    uint8_t OnRead;
    uint8_t OnWrite;
};

// First match wins; a key that no row names is a controller error.
static const SenseStatus SenseTable[] = {
    {SenseRecoveredError, -1, DiskCorrected, DiskOk},
    {SenseMediumError, AscPositioningError, DiskSeekFailed, DiskSeekFailed},
    {SenseHardwareError, AscPositioningError, DiskSeekFailed, DiskSeekFailed},
    {SenseMediumError, AscRecordNotFound, DiskSectorNotFound, DiskSectorNotFound},
    {SenseMediumError, AscSynchronizationMarkError, DiskAddressMarkNotFound, DiskControllerError},
    {SenseMediumError, AscUnrecoveredReadError, DiskReadError, DiskControllerError},
    {SenseMediumError, -1, DiskReadError, DiskControllerError},
    {SenseIllegalRequest, AscLbaOutOfRange, DiskSectorNotFound, DiskSectorNotFound},
    {SenseIllegalRequest, -1, DiskBadFunction, DiskBadFunction},
    {SenseDataProtect, -1, DiskControllerError, DiskWriteProtected},
    {SenseUnitAttention, -1, DiskChanged, DiskChanged},
    {SenseNotReady, -1, DiskTimeOut, DiskTimeOut},
    {SenseHardwareError, -1, DiskControllerError, DiskControllerError},
    {SenseAbortedCommand, -1, DiskControllerError, DiskControllerError},
};

// Scans the table from the top, so a row with a specific code must stand before the -1 row of its
// key. A medium error with code 14h gives DiskSectorNotFound; with a code that has no row, it
// falls to the -1 row and gives DiskReadError on a read, DiskControllerError on a write.
uint8_t StatusOfSense(uint8_t Key, uint8_t Asc, bool Writing) {
    for (const SenseStatus& Row : SenseTable)
        if (Row.Key == Key && (Row.Asc < 0 || Row.Asc == Asc)) return Writing ? Row.OnWrite : Row.OnRead;
    return DiskControllerError;
}

uint8_t StatusOfScsiOutcome(const ScsiOutcome& Outcome, bool Writing, DriveAnswer& Answer) {
    if (Outcome.IoctlError != 0) {
        // Gone, or cut off by a signal: the command has ended either way and is not sent again.
        if (Outcome.IoctlError == ENODEV || Outcome.IoctlError == ENXIO || Outcome.IoctlError == EINTR) return DiskTimeOut;
        return DiskControllerError;
    }
    if (Outcome.HostStatus == HostTimeOut || Outcome.HostStatus == HostNoConnect) return DiskTimeOut;
    if (Outcome.HostStatus != HostOk) return DiskControllerError;
    // A good status with bytes left unmoved still counts as a failure, because part of the buffer
    // was never transferred.
    if (Outcome.ScsiStatus == ScsiGood) return Outcome.Residual != 0 ? DiskControllerError : DiskOk;
    if (Outcome.ScsiStatus != ScsiCheckCondition) return DiskControllerError;
    uint8_t Key = 0, Asc = 0, Ascq = 0;
    if (!ParseSense(Outcome.Sense, Outcome.SenseLength, Key, Asc, Ascq)) return DiskControllerError;
    Answer.HasSense = true;
    Answer.SenseKey = Key;
    Answer.Asc = Asc;
    Answer.Ascq = Ascq;
    return StatusOfSense(Key, Asc, Writing);
}

// Applies the same conditions as StatusOfScsiOutcome before trusting the sense bytes; on false,
// Key and Asc keep the caller's values.
static bool SenseOf(const ScsiOutcome& Outcome, uint8_t& Key, uint8_t& Asc) {
    uint8_t Ascq = 0;
    return Outcome.IoctlError == 0 && Outcome.HostStatus == HostOk && Outcome.ScsiStatus == ScsiCheckCondition &&
           ParseSense(Outcome.Sense, Outcome.SenseLength, Key, Asc, Ascq);
}

bool IsUnitAttention(const ScsiOutcome& Outcome) {
    uint8_t Key = 0, Asc = 0;
    return SenseOf(Outcome, Key, Asc) && Key == SenseUnitAttention;
}

bool SaysMediumChanged(const ScsiOutcome& Outcome) {
    uint8_t Key = 0, Asc = 0;
    return SenseOf(Outcome, Key, Asc) && Key == SenseUnitAttention && Asc == AscMediumChanged;
}

// ---- Commands -------------------------------------------------------------------------------

static void PutBlockAndCount(uint8_t (&Command)[Command10Bytes], uint32_t Block, uint16_t Count) {
    // Both numbers go most significant byte first: block 12345h becomes 00 01 23 45. Bytes 0, 1, 6
    // and 9 are not touched, so the caller must clear the block beforehand.
    Command[2] = static_cast<uint8_t>(Block >> 24);
    Command[3] = static_cast<uint8_t>(Block >> 16);
    Command[4] = static_cast<uint8_t>(Block >> 8);
    Command[5] = static_cast<uint8_t>(Block);
    Command[7] = static_cast<uint8_t>(Count >> 8);
    Command[8] = static_cast<uint8_t>(Count);
}

void BuildRead10(uint8_t (&Command)[Command10Bytes], uint32_t Block) {
    memset(Command, 0, sizeof Command);
    Command[0] = 0x28;
    PutBlockAndCount(Command, Block, 1);
}

void BuildWrite10(uint8_t (&Command)[Command10Bytes], uint32_t Block, bool ForceUnitAccess) {
    memset(Command, 0, sizeof Command);
    Command[0] = 0x2A;
    // Bit 3 of byte 1 is FUA: the drive is to report completion only once the data is on the
    // medium, not merely in its cache.
    if (ForceUnitAccess) Command[1] = 0x08;
    PutBlockAndCount(Command, Block, 1);
}

// The whole cache, as the kernel flushes it: a ranged flush is optional for a disk.
void BuildSynchronizeCache10(uint8_t (&Command)[Command10Bytes]) {
    // Block and count stay 0, which stands for everything from block 0 to the end of the disk.
    memset(Command, 0, sizeof Command);
    Command[0] = 0x35;
}

// The operation code is 00h, so six zero bytes are the complete command.
void BuildTestUnitReady(uint8_t (&Command)[Command6Bytes]) { memset(Command, 0, sizeof Command); }

ScsiOutcome SendScsiCommand(int Fd, const uint8_t* Command, size_t Length, DataDirection Direction, uint8_t* Data,
                            unsigned Bytes, unsigned Timeout) {
    ScsiOutcome Outcome;
    sg_io_hdr_t Request;
    memset(&Request, 0, sizeof Request);
    Request.interface_id = 'S';
    Request.cmdp = const_cast<unsigned char*>(Command);
    Request.cmd_len = static_cast<unsigned char>(Length);
    Request.dxfer_direction = Direction == DataDirection::FromDevice ? SG_DXFER_FROM_DEV
                              : Direction == DataDirection::ToDevice ? SG_DXFER_TO_DEV
                                                                     : SG_DXFER_NONE;
    // Without a data phase, Data and Bytes are ignored, whatever the caller passed.
    Request.dxferp = Direction == DataDirection::None ? nullptr : Data;
    Request.dxfer_len = Direction == DataDirection::None ? 0 : Bytes;
    Request.sbp = Outcome.Sense;
    Request.mx_sb_len = sizeof Outcome.Sense;
    Request.timeout = Timeout;
    if (ioctl(Fd, SG_IO, &Request) != 0) {
        // The other fields keep their defaults here, and those look like success (host and SCSI
        // status 0), so IoctlError has to be tested first.
        Outcome.IoctlError = errno;
        return Outcome;
    }
    Outcome.HostStatus = Request.host_status;
    Outcome.ScsiStatus = Request.status & 0xFE;  // bit 0 is reserved
    Outcome.Residual = Request.resid;
    // At 0, ParseSense refuses the sense and a CHECK CONDITION becomes DiskControllerError.
    Outcome.SenseLength = Request.sb_len_wr;
    return Outcome;
}
