#pragma once
// What sysfs and /proc tell about a block device: the whole disk it belongs to, the file behind a
// loop device, a lasting name for the medium, and what the system is using it for.
#include <cstddef>
#include <sys/types.h>

// The device number of the whole disk that Device (a disk or one of its partitions) belongs to;
// Device itself when sysfs does not say. IsPartition tells which it was.
dev_t WholeDiskOf(dev_t Device, bool& IsPartition);

// The /dev path of a block device by its number (from sysfs' uevent), or false.
bool DevicePathOf(dev_t Device, char* Path, size_t Size);

// An identity of the medium behind the block device Device of Bytes bytes that stays the same
// whatever name it is reached by: a loop device by its backing file's device and inode and its
// offset (a partition of one by its start as well); another disk by its WWN or serial (with the
// partition number) where sysfs has one, else by its device number. False when nothing can be said.
bool MediumIdentity(dev_t Device, unsigned long long Bytes, char* Identity, size_t Size);

// The path of the file behind a loop device, or false when Device is none.
bool LoopBackingFile(dev_t Device, char* Path, size_t Size);

// Says in Users what the system uses Device or a partition of its disk for (mounted file
// systems, swap, holders such as device-mapper or RAID), as far as /proc and sysfs tell.
void DescribeUsers(dev_t Device, char* Users, size_t Size);

// The partition number of Device, or false when it is no partition.
bool PartitionNumberOf(dev_t Device, char* Number, size_t Size);

// True when the system refuses writes to Device (sysfs "ro": a read-only loop device, a
// write-protected medium); a device opened for writing still refuses them then.
bool DeviceIsReadOnly(dev_t Device);

// The size of Device in bytes as sysfs gives it, or false.
bool DeviceBytesOf(dev_t Device, unsigned long long& Bytes);

// What sysfs says of the disk Device (vendor, model, serial, those that it has) joined by
// blanks; empty when it says nothing.
void DiskModelOf(dev_t Device, char* Model, size_t Size);
