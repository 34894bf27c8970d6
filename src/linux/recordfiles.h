#pragma once
// The files of the record store in the state directory: their names, telling a record's file from
// whatever else stands at its name, reading one, and making a new one and moving it into place.
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "linux/ownfile.h"
#include "linux/statedirectory.h"
#include "pc/records.h"

const size_t LargestRecord = 16384;  // the most bytes of a record that are read or composed

// The name of the record of the medium wired as Drive now (and Suffix after it); false when the
// drive cannot be opened, and Name then is what the record would be called.
bool RecordName(uint8_t Drive, char (&Name)[NameCapacity], const char* Suffix = "");
// True when Name (a directory entry) is a record, not one set aside or being written.
bool IsRecordName(const char* Name);
// True when Name is a record being written.
bool IsNewRecordName(const char* Name);

// True when Status is that of a record's file: a file of the user's own (IsOwnFile). Otherwise What
// (room for Size bytes) says what it is instead ("a FIFO", "a file with 2 links").
bool IsOwnRecord(const struct stat& Status, char* What, size_t Size);
// StoreProblem for a rename that found Name in the directory Fd taken: a record that was never
// written back, or what else stands there.
void SayInTheWay(int Fd, const char* Name);

// Up to Count bytes of File; -1 when it cannot be read.
ssize_t ReadUpTo(int File, char* Bytes, size_t Count);
// Reads the record Name of the directory Fd into Kept; false when there is no record of the user's
// by that name. Identity gets the identity the record names (empty when it names none), Opened
// the status of the file read. Kept.HeldBy says whether another open file holds the record locked
// (this program's own included: the caller tells those apart).
bool ReadRecord(int Fd, const char* Name, KeptSector& Kept, char (&Identity)[600], char (&DriveNumber)[16],
                struct stat* Opened = nullptr);
// The process that holds a BSD lock on the file of Status, as /proc/locks tells; -1 when it does not.
int LockHolderOf(const struct stat& Status);

// The new record Name in the directory Fd, open for reading and writing, empty, and locked for as
// long as it is open: a start removes only a new record that no program holds locked. None open
// with StoreProblem set.
UniqueFd CreateNewRecord(int Fd, const char* Name);
// Renames From to To in the directory Fd only where To does not exist; false with errno EEXIST
// where it does. A file system without RENAME_NOREPLACE gets a look first, which leaves a moment
// for another program to store its record in between.
bool RenameIntoFreePlace(int Fd, const char* From, const char* To);
