#pragma once
// The locks that keep another program off a drive while this one reads or writes it.
#include <cstdint>
#include <sys/stat.h>

#include "linux/drive.h"

// Takes the locks of Unit, waiting up to Milliseconds while another program holds one of them;
// DiskOk, or DiskTimeOut when they stayed held. UnlockDrive gives them back.
uint8_t LockDrive(DriveUnit& Unit, int Milliseconds);
void UnlockDrive(DriveUnit& Unit);

// How long a transfer or a hold waits for a drive that another program holds.
extern const int HeldDriveWaitMilliseconds;

// The process id of a keldron that holds its lock on the file Node names (a device node, an
// image), as /proc/locks and the holder's name tell; 0 when none does.
int KeldronHoldingLock(const struct stat& Node);

// Forgets every lock, for descriptors that are about to be closed (which gives the locks back).
void ForgetFileLocks();
