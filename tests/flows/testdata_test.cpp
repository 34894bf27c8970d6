// The states of a drive's test data, walked step by step over the fake drives: each step's answer,
// and where the drive ends, with its holds and its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "program_state.h"
#include "sector/buffers.h"
#include "sector/testdata.h"

namespace {

const uint8_t Drive0 = 0x80;

// One step by its letter; the step's answer (true where it gives none).
bool Step(char Letter) {
    switch (Letter) {
        case 'H': return HoldForTest();
        case 'K': return KeepSectorDurably();
        case 'M': return MarkTestData();
        case 'P': TestDataPutBack(); return true;
        case 'B': TestDataPutBackBetweenPasses(); return true;
        case 'R': RemoveRecordBetweenPasses(); return true;
        case 'E': EndHeldTest(); return true;
        case 'F': ForgetTestData(Drive0); return true;
        case 'L': EarlierTestDataFound(Drive0); return true;
        case 'T': TakeOverTestData(); return true;
    }
    // ADD_FAILURE does not end the test, so a mistyped letter is reported and also adds a '0' to
    // the walk's answers.
    ADD_FAILURE() << "no step " << Letter;
    return false;
}

TEST(TestDataStates, EachWalkEndsWhereItShouldWithItsHoldAndItsRecord) {
    using S = TestDataState;
    // Answers holds one digit for each letter of Steps, as the whole strings are compared. With a
    // failing store, "HKM" gives "100": the hold is taken, the store fails, the mark is refused,
    // and the drive stays Held with its hold.
    const struct {
        const char* Name;
        const char* Steps;    // letters of Step
        const char* Answers;  // '1' or '0' for each step
        bool StoreFails, HeldElsewhere;
        S End;
        // Held, Marked and BetweenPasses each go with one hold, None and EarlierLeft with none. So
        // E lets go of a drive that was never marked, but keeps the hold in Marked and
        // BetweenPasses.
        int Holds;
        bool Record;
    } Walks[] = {
        {"a whole test", "HKMP", "1111", false, false, S::None, 0, false},
        {"a mark before the record is refused", "HM", "10", false, false, S::Held, 1, false},
        {"a mark after a failed store is refused", "HKM", "100", true, false, S::Held, 1, false},
        {"the failed store's test ends", "HKME", "1001", true, false, S::None, 0, false},
        {"a mark twice", "HKMM", "1110", false, false, S::Marked, 1, true},
        {"a mark after the sector is back", "HKMPM", "11110", false, false, S::None, 0, false},
        {"a test left marked keeps its hold", "HKME", "1111", false, false, S::Marked, 1, true},
        {"a mark forgotten keeps the record", "HKMEF", "11111", false, false, S::None, 0, true},
        {"a mark taken over keeps the record", "HKMET", "11111", false, false, S::None, 0, true},
        {"kept and never written over", "HKE", "111", false, false, S::None, 0, false},
        {"a hold that another program keeps", "H", "0", false, true, S::None, 0, false},
        {"a second hold while marked", "HKMH", "1110", false, false, S::Marked, 1, true},
        {"between two passes", "HKMBE", "11111", false, false, S::BetweenPasses, 1, true},
        {"the next pass holds on", "HKMBEH", "111111", false, false, S::BetweenPasses, 1, true},
        {"the next pass marked", "HKMBEHKM", "11111111", false, false, S::Marked, 1, true},
        {"a loop of two passes", "HKMBEHKMBER", "11111111111", false, false, S::None, 0, false},
        {"a pass that ends before its mark", "HKMBEHER", "11111111", false, false, S::None, 0, false},
        {"an earlier run's test data", "L", "1", false, false, S::EarlierLeft, 0, false},
        {"an unmarked test over it leaves it", "LHE", "111", false, false, S::EarlierLeft, 0, false},
        {"this run's mark speaks for the drive", "HKML", "1111", false, false, S::Marked, 1, true},
        {"an earlier run's test data forgotten", "LF", "11", false, false, S::None, 0, false},
    };
    for (const auto& Walk : Walks) {
        SCOPED_TRACE(Walk.Name);
        // All rows run in one process, so the fakes and the program's state are both reset first;
        // a hold or a record left by one row would spoil the next.
        FakeReset();
        ResetProgramState();
        RecordBufferAddresses();
        // Most steps take no drive argument and depend on this; F and L are given Drive0 by Step
        // itself.
        TargetDrive = Drive0;
        // The failure blocks wait for a key each.
        FakeKeys(std::string(8, ' '));
        if (Walk.StoreFails) FakeFailRecordStore("the disk is full");
        FakeHoldElsewhere(Drive0, Walk.HeldElsewhere);
        std::string Answers;
        // A refused step does not end the walk: "HKME" with a failing store still runs its E and
        // gives "1001".
        for (const char* Letter = Walk.Steps; *Letter != '\0'; Letter++) Answers += Step(*Letter) ? '1' : '0';
        EXPECT_EQ(Answers, Walk.Answers);
        EXPECT_EQ(TestDataOf(Drive0), Walk.End);
        EXPECT_EQ(FakeHolds(Drive0), Walk.Holds);
        EXPECT_EQ(FakeHasRecord(Drive0), Walk.Record);
        // MarkedDrive gives 0 when no drive is marked. BetweenPasses counts as not marked,
        // although the record is still there.
        EXPECT_EQ(MarkedDrive(), Walk.End == S::Marked ? Drive0 : 0);
        EXPECT_EQ(DriveWithTestData, MarkedDrive());
        // A loop writes its one record over in place; a hold is taken once for a whole walk.
        const std::vector<std::string>& Events = FakeEvents();
        // At most one, not exactly one, since walks such as "L" store nothing and take no hold.
        // "HKMBEHKMBER" goes through H and K twice and may still show one event of each.
        EXPECT_LE(std::count(Events.begin(), Events.end(), "store 80h"), 1);
        EXPECT_LE(std::count(Events.begin(), Events.end(), "hold 80h"), 1);
    }
}

}  // namespace
