#pragma once
// A lasting name for the medium behind a drive, the same whatever name it is reached by (an image file,
// a loop device by the file that the loop driver holds behind it, another disk by what sysfs says of
// it), and the loop devices that stand over a file.
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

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

// The backing file of the loop device Device, open as Fd (the device or one of its partitions), or
// false when it is no loop device or is unbound.
bool LoopBackingOf(int Fd, dev_t Device, LoopBacking& Backing);

// Opens the file (or block device) behind the loop device Loop for reading, by the path that sysfs
// gives, only while that path still leads to the very file that Backing names: -1 when it is
// deleted, renamed away or replaced.
int OpenLoopBackingFile(dev_t Loop, const LoopBacking& Backing);

// An identity of the medium behind the block device Device, open as Fd, of Bytes bytes that stays the
// same whatever name it is reached by. A loop device is the file behind it (FileIdentity) with its
// offset where not 0 (a partition of one with its start as well), so that a loop device at offset 0
// is the same medium as its image wired directly: "image dev=... ino=... birth=... size=...". A
// backing file that its path no longer reaches has no birth time to be told by: its identity holds a
// mark of this run alone, so that nothing made now is ever taken for a later medium. Another disk is
// named by its WWN or serial (with the partition number) where sysfs has one, else by its device
// number. False when nothing can be said.
bool MediumIdentity(int Fd, dev_t Device, unsigned long long Bytes, char* Identity, size_t Size);

// The identity of an image file open as Fd, in the form of MediumIdentity.
void ImageIdentity(int Fd, const struct stat& Status, char* Identity, size_t Size);

// Every loop device whose backing file is the file Device and Inode name, however many.
std::vector<dev_t> LoopDevicesOver(dev_t Device, ino_t Inode);
