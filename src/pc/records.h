#pragma once
// The records of kept sectors: the store that outlives the program. A record is a file in the
// state directory; the kept sector is its last 512 bytes; its location is the whole path of that
// file.
#include <cstdint>

#include "base/text.h"

// A first sector kept before a test wrote patterns over it: a record in the state directory, on
// disk before the first pattern reaches the drive, so that it survives the program, a crash or a
// power cut.
// Records belong to a medium, not to a drive number: the medium wired as a drive now has at most
// one, found whatever drive it was wired as when the record was made.
// The state directory is the user's alone or it is not used: no record is made in it or read from
// it. A record is a regular file of the user's with one link; anything else at a record's name is
// never read.
// Paths of records, and the reasons that name them, can be longer than a Text: they come whole, as
// strings, and are written out in pieces (ConsoleWriteWhole).
const int KeptPathCapacity = 4096;  // the longest path of a record, its ending NUL included
// Besides its fixed patterns (00h, FFh, 55h, AAh and the incrementing bytes) a run writes random
// bytes: the record holds them, and the generator state they were drawn from.
struct RandomPattern {
    uint32_t Start;      // the generator's state before the first of the 512 draws
    uint8_t Bytes[512];
};

// How surely a record's identity tells its medium from every other medium.
enum class MediumTold : uint8_t {
    Surely,        // by what it is: its file, or its disk's world-wide name or own serial
    ByUsbBridge,   // by the serial of the USB device the disk was reached through: another disk of
                   // the same size moved into that enclosure looks the same
    ForOneAttach,  // by nothing of its own: known again only in the boot and attach it was made in
};

struct KeptSector {
    uint8_t Bytes[512];
    Text Began;      // when the test began, "dd/mm/yyyy hh:mm:ss"
    char WiredPath[KeptPathCapacity];  // what stood behind the drive then, whole
    char DrivePath[KeptPathCapacity];  // what stands behind the drive now, whole ("" for none)
    char Location[KeptPathCapacity];  // the record's file, whole, as a user can find it
    bool Intact;     // the record reads back whole and its checksum matches
    bool SameMedium;  // made for the medium that is wired as the drive now
    MediumTold ToldBy;  // how surely the record's identity tells the medium it was made for
    // The record says what its run was going to write (Random); one in the older format does not,
    // and only the fixed patterns can be told as its run's test data then.
    bool HasPatterns;
    RandomPattern Random;
    // The record's file as it was opened and read (its st_dev and st_ino, and a checksum of all its
    // bytes), so that what is acted on later can be checked to be that same file.
    uint64_t FileDevice;
    uint64_t FileInode;
    uint32_t FileChecksum;
    // A running keldron holds the record (it made it, and its drive may hold test data): the
    // record is that program's, not one left behind. Its process id, -1 where it is not known; 0
    // when no other program holds it.
    int HeldBy;
};

// Makes the record of the medium wired as Drive durable (written, synced, renamed into place, its
// directory synced) and returns true; false with Reason in words when it could not be (valid until
// the next call). A record that is there already (a sector that an earlier run never wrote back) is
// never replaced: the store fails while it stands in the way. Random is what the run is going to
// write besides its fixed patterns. The record stays locked by this program for as long as it
// stands, so that another keldron knows it for a live one.
bool StoreKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                     const char*& Reason);
// The record that StoreKeptSector made for Drive in this program, written over in place with the
// contents of another pass (another kept sector, time and random pattern) and synced; the same
// checks and Reason. False, with nothing written, when the record at its name is no longer that
// file. Only for a drive whose first sector holds what the record keeps: a record torn on the way
// may never meet test data.
bool RewriteKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                       const char*& Reason);
// The record of the medium wired as Drive now; false when there is none.
bool FindKeptSector(uint8_t Drive, KeptSector& Kept);
// The Index-th (from 0) record that was made on Drive for a medium that is not wired now; false
// past the last. SameMedium is false in each.
bool FindOtherKeptSector(uint8_t Drive, int Index, KeptSector& Kept);
// Removes the medium's record, and makes the removal durable, only where the file at its name is
// still the one meant: with Shown nullptr the record that this program stored (as its last store or
// rewrite left it), else the file that Shown was read from, holding what it held then. Anything
// else found there is left there (put back at its name), and false comes back with Reason saying
// where it is (valid until the next call). True when the record is gone.
bool RemoveKeptSector(uint8_t Drive, const KeptSector* Shown, const char*& Reason);
// Renames the medium's record under a dated name that nothing else uses and gives its new place
// (valid until the next call); false when it could not be moved (it then stays where it was).
bool SetKeptSectorAside(uint8_t Drive, const char*& Location);
// Where the medium's record is, or would be, whole; valid until the next call for the same drive.
const char* KeptSectorLocation(uint8_t Drive);
