#pragma once
// What a start looks through in the record store, and tells the user of it.

// At start, before the screen: opens the state directory where it exists and writes a start note
// through Note for what the user should know of it: a directory that is not used (not the user's
// alone, not a directory, its path too long) and how to fix it; one in memory (tmpfs, ramfs), whose
// records do not survive a power cut; anything at a record's name that is not a record (left
// alone, never read). Removes the new records that a killed program left half made.
void CheckRecordStore(void (*Note)(const char* Line));
