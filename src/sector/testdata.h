#pragma once
// This run's test data: which drive's first sector may hold it (and which an earlier run left it
// on), the durable record made before the first pattern, the sector put back, and the way out of a
// program that ends with test data on a drive.
#include <cstdint>

#include "base/text.h"

// The drive whose first sector may hold test data of this program, 0 for none: BackupBuffer must
// go back there, and the drive is held (HoldDrive) until it has.
extern uint8_t DriveWithTestData;

// Drive 80h ([0]) or 81h ([1]) holds the test data of an earlier run whose record this program
// offered back and did not write back (or could not tell from the record at an N at the start):
// the record stays, and every end of the program says so.
extern bool EarlierTestDataLeft[2];
// The program ends at the start-up question, before any record was offered back.
extern bool RecordsNotOffered;

// The drive whose record stands between two passes of loop mode, 0 for none: its first sector is
// back, the record waits to be written over for the next pass, and the drive stays held with it.
extern uint8_t DriveWithRecordBetweenPasses;

// The index of Drive (80h or 81h) in EarlierTestDataLeft.
inline int DriveIndex(uint8_t Drive) { return Drive == 0x81 ? 1 : 0; }

// Marks TargetDrive as holding test data from now on; the drive must be held already.
void MarkTestData();
// The kept sector is back on the drive, checked: the mark goes, the record is removed, and the hold
// of the mark is given back.
void TestDataPutBack();
// The same between two passes of loop mode: the mark goes, but the record stays (with the hold) for
// the next pass to write over (DriveWithRecordBetweenPasses).
void TestDataPutBackBetweenPasses();
// Loop mode has ended: the record that stood between its passes is removed and the drive let go.
void RemoveRecordBetweenPasses();
// The first sector of Drive no longer counts as this run's test data (the user took it over, or it
// is back by other means): when Drive is the marked one, the mark and its hold go; the record stays.
void ForgetTestData(uint8_t Drive);
// With TargetDrive held for a single write of the advanced menu: the write takes the sector over
// from any test data left on it, so the exit hook leaves it alone; the record stays for a later
// start.
void TakeOverTestData();

// Makes BackupBuffer the durable record of TargetDrive before any pattern is written, with what
// the run is going to write: its random bytes are drawn from RandomState as TEST #7 will draw them,
// and RandomState stays as it was. A record that stands between passes is written over in place
// instead of a new one made. On failure the red block says why and where, through the output
// channel, with its key prompt; false then.
bool KeepSectorDurably();
// Why KeepSectorDurably failed last, in words (valid until the next store), or null.
extern const char* KeptSectorRefusal;

// Reads the first sector of Drive into CheckBuffer (over its 99h pre-fill), without any report: true
// when it holds Bytes. Status is the read's.
bool FirstSectorHolds(uint8_t Drive, const uint8_t* Bytes, uint8_t& Status);

// Writes Bytes to the first sector of Drive and reads it back into CheckBuffer, without any report.
// True when the sector holds Bytes now; otherwise Line says what went wrong, in the user's words.
bool PutBackQuietly(uint8_t Drive, const uint8_t* Bytes, Text& Line);

// The red lines that say the first sector of Drive still holds test data and where its kept copy is.
void SayTestDataLeft(uint8_t Drive);

// The way out of a program that ends with DriveWithTestData set (run-time error, signal, end of
// input, or a write-back that failed earlier): one more try to put BackupBuffer back, checked, and
// one line saying what became of the sector. A drive that an earlier run's test data stays on gets
// the lines of SayTestDataLeft again. Any drive still holding test data makes ExitCode 3 where it
// would have been 0 or 1.
void PutBackKeptSector();
// After the console is closed, for the error output: for each drive still holding test data, which
// drive and where its kept copy is (and, at N to the start-up question, that a new start offers it).
void SayTestDataLeftOnErrorOutput();
