#pragma once
// Where the records of kept first sectors live: $XDG_STATE_HOME/keldron, else ~/.local/state/keldron.
// The directory is used only while it is the user's alone (see linux/records.cpp).
#include <sys/types.h>

// The directory's path, whole (it may be too long to use: the store then refuses, saying so).
const char* RecordDirectory();

// The device of the file system that holds (or, not made yet, would hold) the directory; false
// when none of its ancestors can be looked at.
bool RecordDirectoryDevice(dev_t& Device);

// At start, before the screen: opens the state directory where it exists and writes a start note
// through Note for what the user should know of it: a directory that is not used (not the user's
// alone, not a directory, its path too long) and how to fix it; one in memory (tmpfs, ramfs), whose
// records do not survive a power cut; anything at a record's name that is not a record (left
// alone, never read). Removes the new records that a killed program left half made.
void CheckRecordStore(void (*Note)(const char* Line));

// Closes the state directory and forgets its path, so that the next record operation takes
// XDG_STATE_HOME anew and opens it again.
void ForgetRecordDirectory();
