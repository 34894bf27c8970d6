#pragma once
// This run's test data, one state a drive, and every way in and out of it: the drive held for a
// test, the kept sector made durable in its record before the first pattern, the mark while a
// pattern may be on the drive, the sector put back, the record between two passes of loop mode, an
// earlier run's test data that stays, and the way out of a program that ends with test data on a
// drive. Nothing else writes this state; everything else asks for a named step.
#include <cstdint>

#include "base/text.h"

// Where the first sector of a drive stands with this program. Held, RecordStored, Marked and
// BetweenPasses own one hold of the drive (HoldDrive), taken on the way in and given back on the
// way out to None or EarlierLeft; None and EarlierLeft own none.
//   None          nothing of this program's is on the drive
//   Held          held for a test; its first sector not kept yet
//   RecordStored  the kept sector is durable in its record; no pattern written yet
//   Marked        a pattern may be on the drive: the kept sector goes back before the drive is let go
//   BetweenPasses loop mode: the kept sector is back, checked; the record stays, with the hold, for
//                 the next pass to write over (until that pass is marked or the loop ends)
//   EarlierLeft   an earlier run's test data, whose record this program offered back and did not
//                 write back (or could not tell at an N to the start-up question): the record
//                 stays, and every end of the program says so
// Only RecordStored leads to Marked, so no pattern reaches a drive whose sector is not kept.
enum class TestDataState : uint8_t { None, Held, RecordStored, Marked, BetweenPasses, EarlierLeft };

TestDataState TestDataOf(uint8_t Drive);
// The drive that is Marked, 0 for none: BackupBuffer must go back there. DriveWithTestData is the
// same, to be read only.
uint8_t MarkedDrive();
extern const uint8_t& DriveWithTestData;
// True when Drive is Marked or EarlierLeft: its first sector may hold test data.
bool HoldsTestData(uint8_t Drive);

// The index of Drive (80h or 81h) in tables of the two drives.
inline int DriveIndex(uint8_t Drive) { return Drive == 0x81 ? 1 : 0; }

// ---- The test on TargetDrive ------------------------------------------------------------------
// Takes TargetDrive for the test: Held (from None or EarlierLeft), or on from BetweenPasses with
// the hold it has. False when it stays held by another program; the failure has been reported.
bool HoldForTest();
// Makes BackupBuffer the durable record of TargetDrive before any pattern is written, with what
// the run is going to write: its random bytes are drawn from RandomState as TEST #7 will draw them,
// and RandomState stays as it was. Held leads to RecordStored with a new record; BetweenPasses
// writes the record that stands over in place instead. On failure the red block says why and
// where, through the output channel, with its key prompt; false then, and the state stays.
bool KeepSectorDurably();
// RecordStored to Marked: from now on a pattern may be on TargetDrive. False, and nothing
// changes, in any other state: no pattern may be written then.
bool MarkTestData();
// The kept sector is back on TargetDrive, checked (or was never written over): the record is
// removed and the hold given back (None).
void TestDataPutBack();
// The same between two passes of loop mode: the record stays, with the hold, for the next pass to
// write over (BetweenPasses).
void TestDataPutBackBetweenPasses();
// Loop mode has ended: the record that stood between its passes is removed and the drive let go.
void RemoveRecordBetweenPasses();
// The test's scope ends, however it went: Held goes back to what it was before the hold (None or
// EarlierLeft), a RecordStored drive never written over loses its record and its hold; Marked and
// BetweenPasses stay as they are, with their hold.
void EndHeldTest();

// ---- An earlier run's record, and the user's own writes ---------------------------------------
// An earlier run's test data was found on Drive and is not written back yet: EarlierLeft, unless a
// drive on its medium holds this run's mark, which speaks for it.
void EarlierTestDataFound(uint8_t Drive);
// The program ends at the start-up question, before any record was offered back.
void RecordsLeftUnoffered();
// The first sector of Drive no longer counts as test data (it is back by the record, the user
// chose to keep what it holds, or takes it over with a write): Marked and EarlierLeft go, on every
// drive wired to the same medium as Drive, and a mark gives its hold back. The record is not
// touched.
void ForgetTestData(uint8_t Drive);
// With TargetDrive held for a single write of the advanced menu: the write takes the medium's
// first sector over from any test data on it (ForgetTestData), so that the exit hook never writes
// over it; the record stays for a later start.
void TakeOverTestData();

// Every drive back to None, with no hold given back and no record touched: for a new run of the
// program's code in the same process only (the fake PC's).
void ResetTestData();
// Why KeepSectorDurably failed last, in words (valid until the next store), or null.
extern const char* KeptSectorRefusal;

// ---- Reading and writing the first sector quietly ----------------------------------------------
// Reads the first sector of Drive into CheckBuffer (over its 99h pre-fill), without any report: true
// when it holds Bytes. Status is the read's.
bool FirstSectorHolds(uint8_t Drive, const uint8_t* Bytes, uint8_t& Status);

// Writes Bytes to the first sector of Drive and reads it back into CheckBuffer, without any report.
// True when the sector holds Bytes now; otherwise Line says what went wrong, in the user's words.
bool PutBackQuietly(uint8_t Drive, const uint8_t* Bytes, Text& Line);

// ---- The way out --------------------------------------------------------------------------------
// The red lines that say the first sector of Drive still holds test data and where its record is.
void SayTestDataLeft(uint8_t Drive);

// The way out of a program (run-time error, signal, end of input, the end of the menu): a record
// between passes is removed, one never written over goes, and a Marked drive gets one more try to
// put BackupBuffer back, checked, and one line saying what became of the sector. A drive that an
// earlier run's test data stays on gets the lines of SayTestDataLeft again. Any drive still holding
// test data makes ExitCode 3 where it would have been 0 or 1.
void PutBackAtExit();
inline void PutBackKeptSector() { PutBackAtExit(); }  // the same, by its earlier name
// After the console is closed, for the error output: for each drive still holding test data, which
// drive and where its record is (and, at N to the start-up question, that a new start offers it).
void SayTestDataLeftOnErrorOutput();
