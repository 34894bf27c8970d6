#pragma once
// The record of an unfinished test that an earlier run left: what its drive's first sector holds
// now, and the recovery offered for it, at start and before a single write.
#include <cstdint>

#include "base/text.h"

// For a drive with a record of an unfinished test: held from before anything is shown until the
// answer is carried out, and its first sector read first. The kept bytes there already: the record
// goes, with a line. One of that test's patterns there: the red block names it and asks "Write the
// kept copy back (Y/N)? "; Y writes it and checks it, N moves the record aside. Anything else: the
// block says that the sector is not that test's data and how to put the kept sector back by hand,
// and nothing is written. Before anything is written, moved or removed the record is read again,
// and one that is not the file shown, byte for byte, is left alone with a line. A record made for
// another medium, a damaged one, and a drive held by another program are left alone with a line
// saying so. Screen only. True when anything was shown.
bool RecoverKeptSector(uint8_t Drive);
// Both drives, at start, with a key prompt after anything shown; the records made on a drive for
// media that are not wired now are named then, and only then.
void RecoverKeptSectors();

// Before a single write of the advanced menu to TargetDrive: the recovery of an unfinished test's
// record there, as before a test.
void OfferRecoveryBeforeWrite();

// At N to the start-up question: the records of the media wired now whose drives hold one of
// their test's patterns count as test data left (EarlierTestDataFound). Nothing is shown.
void NoteRecordsLeftAtStart();

// For a run with no screen and no keys, with Drive held: the record of an unfinished test of the
// medium wired as Drive, settled without asking and without writing to the drive. None: there is
// no record. Removed: the drive holds the kept bytes already, and the record is gone. TestDataLeft:
// it holds one of that test's patterns (EarlierTestDataLeft is set; the record stays). Refused:
// anything else (not that test's data, a sector that cannot be read, a damaged record, one that
// changed while it was looked at, one that a running keldron holds); the record stays. Location names the record (valid until the
// next look at a record), Began when its test began, Which the pattern found ("the FFh pattern").
enum class EarlierRecord { None, Removed, TestDataLeft, Refused };
EarlierRecord SettleEarlierRecord(uint8_t Drive, const char*& Location, Text& Began, Text& Which);
