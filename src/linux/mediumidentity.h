#pragma once
// A lasting name for the medium behind a drive, the same whatever name it is reached by (an image file,
// a loop device by the file that the loop driver holds behind it, another disk by what sysfs says of
// it), and the loop devices that stand over a file.
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "linux/blockdevice.h"
#include "linux/fd.h"
#include "pc/records.h"

// What tells a file apart from every other, one removed before it and one made after it included,
// as "dev=2049 ino=12 birth=1798199746.708458570": its device and inode, and the birth time where
// the file system keeps one, else "generation=N" (the inode generation), else "changed=S.N" (the
// change time). An inode number alone is handed to the next file made once the file is gone. Fd is
// the file, opened; Status its fstat.
void FileIdentity(int Fd, const struct stat& Status, char* Out, size_t Size);

// The file behind a loop device, as the loop driver holds it (never by a path, which can name
// another file by now), and where in it the device starts.
struct LoopBacking {
    dev_t Device;
    ino_t Inode;
    unsigned long long Offset;
};

// The device number that the kernel's 32-bit encoding Encoded (new_encode_dev: 12 bits of major,
// 20 of minor) stands for, as the loop driver gives its backing file's device.
dev_t DeviceOfKernelEncoding(unsigned long long Encoded);

// The backing file of the loop device Device, open as Fd (the device or one of its partitions), or
// false when it is no loop device or is unbound.
bool LoopBackingOf(int Fd, dev_t Device, LoopBacking& Backing);

// Opens the file (or block device) behind the loop device Loop for reading, by the path that sysfs
// gives, only while that path still leads to the very file that Backing names: none open when it
// is deleted, renamed away or replaced.
UniqueFd OpenLoopBackingFile(dev_t Loop, const LoopBacking& Backing);

// An identity of the medium behind the block device Device, open as Fd, of Bytes bytes that stays the
// same whatever name it is reached by. A loop device is the file behind it (FileIdentity) with its
// offset where not 0 (a partition of one with its start as well), so that a loop device at offset 0
// is the same medium as its image wired directly: "image dev=... ino=... birth=... size=...". A
// backing file that its path no longer reaches has no birth time to be told by: its identity holds a
// mark of this run alone, so that nothing made now is ever taken for a later medium. Another disk is
// DiskIdentity's. False when nothing can be said.
bool MediumIdentity(int Fd, dev_t Device, unsigned long long Bytes, char* Identity, size_t Size);

// What an identity of a disk that is no loop device is made of.
struct DiskFacts {
    DiskNames Names;              // of the whole disk
    bool IsPartition;
    char Number[32];              // a partition's number
    char Start[32];               // a partition's start in 512-byte units, empty where unknown
    char Boot[64];                // the boot's id, empty where unknown
    unsigned long long Sequence;  // the whole disk's sequence number (diskseq), 0 where unknown
};

// The facts of the disk Device (no loop device) that sysfs gives: all but Boot and Sequence, which
// are left empty.
void DiskFactsOf(dev_t Device, DiskFacts& Facts);

// The identity of a disk by Facts, of Bytes bytes, with the partition number after a name:
// "disk wwid=W partition=N size=Z" by its world-wide name, else "disk serial=S ..." by its own
// serial, else "disk usb-serial=S usb-id=V:P vendor=V model=M ..." by the USB device it is reached
// through. A disk with none of these is told for one attach only: "disk boot=B diskseq=Q size=Z"
// (" partition-start=S" before the size for a partition), and where the boot, the sequence number
// or the start is not known, a mark of this run alone ("disk run=..."). A name too long for Size is
// no name: the disk is told for one attach then. Bytes outside the printable
// ASCII range show as "?", and blanks in the USB disk's vendor and model as "_".
void DiskIdentity(const DiskFacts& Facts, unsigned long long Bytes, char* Identity, size_t Size);

// How surely the identity Identity (of MediumIdentity, ImageIdentity, or an earlier form) tells its
// medium from every other. The older "disk device=MAJ:MIN" counts for one attach, which it told.
MediumTold HowIdentityTells(const char* Identity);

// The identity of an image file open as Fd, in the form of MediumIdentity.
void ImageIdentity(int Fd, const struct stat& Status, char* Identity, size_t Size);

// The kernel's list of block devices with a size: "/proc/partitions". A test points it elsewhere.
extern const char* BlockDeviceList;

// Every loop device whose backing file is the file Device and Inode name, however many, but those
// of Known (loop devices that the caller has open already: neither opened again nor given). The
// loop devices are taken from BlockDeviceList, or from sysfs where it cannot be read.
std::vector<dev_t> LoopDevicesOver(dev_t Device, ino_t Inode, std::initializer_list<dev_t> Known = {});
