#pragma once
// Transfers as single commands to the drive itself, where the drive can take them: one SCSI
// READ(10) or WRITE(10) through SG_IO on a whole disk of the sd driver, one NVMe read or write on a
// whole namespace. The kernel neither retries such a command nor turns the drive's answer into an
// errno, so the status is the drive's own. Every other block device, and every image, is read and
// written through the system (disk.cpp).
#include <cstdint>

#include "linux/drive.h"
#include "pc/disk.h"

// The transport that sysfs allows for the block device whose sysfs directory is Directory (as
// /sys/dev/block/MAJOR:MINOR): Scsi for a whole disk whose device is bound to the sd driver, Nvme
// for a whole namespace node (nvmeXnY) that shows no metadata or protection information, System
// for anything else (a partition, device-mapper, RAID, loop, nbd, virtio, MMC, zram...). A
// partition never takes a command: the command would address its whole disk.
Transport TransportOfSysfsNode(const char* Directory);

// How a SCSI write is made durable, as the kernel makes it: a disk that does not cache writes
// ("write through") takes the write alone; one that caches them ("write back") takes it with FUA
// where it honours FUA (Fua "1"), else followed by SYNCHRONIZE CACHE. WriteCache and Fua are the
// disk's queue/write_cache and queue/fua, nullptr where they cannot be read; what cannot be told is
// flushed.
enum class DurableWrite { Alone, ForceUnitAccess, ThenSynchronize };
DurableWrite DurableWriteOf(const char* WriteCache, const char* Fua);

// Right after Unit (a block device) is opened and before its first transfer: chooses its
// transport, and for a command transport probes it. On a SCSI disk up to three TEST UNIT READY
// take away the unit attentions that the kernel's own resets leave, until one answers without one;
// their answers are not shown. A kernel that refuses the first command (no such ioctl, not
// permitted) leaves the drive on the system's transport for the run.
void ChooseTransport(DriveUnit& Unit);

// One logical block at Block into Data (BlockBytes long, aligned for direct I/O) by one command,
// or out of it by one write (followed by a cache flush where the disk holds writes in a volatile
// cache without forcing them through). The status is the BIOS status of the drive's answer, for a
// transfer that is a write when Writing; the drive's sense or NVMe status goes into Answer. A
// status other than 0 leaves nothing of Data usable. A command that says the medium may have been
// changed sets Unit.MediumChanged.
uint8_t CommandReadBlock(DriveUnit& Unit, uint64_t Block, uint8_t* Data, bool Writing, DriveAnswer& Answer);
uint8_t CommandWriteBlock(DriveUnit& Unit, uint64_t Block, uint8_t* Data, DriveAnswer& Answer);

// Drops the system's cached copy of Unit's first block when a command wrote to the medium since
// the last drop (BLKFLSBUF where permitted, else the cached pages of the first 4096 bytes), so that
// any program reading it through the page cache afterwards reads what the medium holds.
void DropCachedFirstBlock(DriveUnit& Unit);
