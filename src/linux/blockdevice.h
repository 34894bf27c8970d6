#pragma once
// What sysfs and /proc tell about a block device: the whole disk it belongs to, the file behind a
// loop device, what the system is using it for, and what the disk is.
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Reads a small sysfs or proc file into Out, without its last line end; false when it cannot.
bool ReadSmallFile(const char* Path, char* Out, size_t Size);

// Reads the sysfs attribute Leaf (a path below /sys/dev/block/MAJOR:MINOR) of Device, as ReadSmallFile.
bool ReadAttribute(dev_t Device, const char* Leaf, char* Out, size_t Size);

// Reads a device number written as "major:minor" into Device; false when Text holds none.
bool ParseDevice(const char* Text, dev_t& Device);

// The device number of the whole disk that Device (a disk or one of its partitions) belongs to;
// Device itself when sysfs does not say. IsPartition tells which it was.
dev_t WholeDiskOf(dev_t Device, bool& IsPartition);

// The /dev path of a block device by its number (from sysfs' uevent), or false.
bool DevicePathOf(dev_t Device, char* Path, size_t Size);

// The path of the file behind a loop device as sysfs gives it (the path it had, for one deleted
// since), or false when Device is none.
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
