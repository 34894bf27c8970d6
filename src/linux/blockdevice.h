#pragma once
// What sysfs and /proc tell about a block device: the whole disk it belongs to, the file behind a
// loop device, what the system is using it for, and what the disk is.
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// The directory that sysfs is read from: "/sys". A test points it at a tree of its own.
extern const char* SysfsRoot;

// Reads a small sysfs or proc file into Out, without its last line end; false when it cannot.
bool ReadSmallFile(const char* Path, char* Out, size_t Size);

// Reads the sysfs attribute Leaf (a path below SysfsRoot/dev/block/MAJOR:MINOR) of Device, as
// ReadSmallFile.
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

// What sysfs says names a whole disk, each value without the blanks around it, empty where sysfs
// has none.
struct DiskNames {
    char Wwid[256];       // its world-wide name (VPD page 83h, NVMe's namespace id)
    char Serial[256];     // its own serial: VPD page 80h, else the driver's serial attribute
    char Vendor[64];
    char Model[128];
    bool IsVirtio;        // a virtio block device
    bool OnUsb;           // reached through a USB device: a bridge, whose serial is not the disk's
    char UsbSerial[256];  // that USB device's serial
    char UsbId[16];       // that USB device's idVendor:idProduct
};

// The names of the whole disk Device.
void ReadDiskNames(dev_t Device, DiskNames& Names);

// What the whole disk Device is, in words: "virtio disk" with its serial, "USB disk" with its
// vendor, model and serial (its own, else its USB bridge's), else its vendor, model and serial,
// those that it has, joined by blanks; empty when sysfs says nothing.
void DiskModelOf(dev_t Device, char* Model, size_t Size);
