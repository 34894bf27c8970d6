#include "shell/unattended.h"

#include <cstdio>
#include <cstring>

#include "console/output.h"
#include "console/verdict.h"
#include "firstsector/sequence.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/process.h"
#include "pc/records.h"
#include "sector/buffers.h"
#include "sector/random.h"
#include "sector/recovery.h"
#include "sector/status.h"
#include "sector/testdata.h"
#include "shell/shutdown.h"

static const uint8_t TestedDrive = 0x80;

static bool JsonWanted = false;
static uint32_t PassesAsked = 0;  // 0: one pass, without "--passes"
static uint32_t PassesBegun = 0;
static Text Began;

// Why the run was refused after the start's own checks, without "keldron: "; null when it was not.
static const char* Refusal = nullptr;
// The record that stood in the way at the start, whole; empty for none.
static char RecordInTheWay[KeptPathCapacity];

enum class Verdict { Passed, Failed, TestDataLeft, Refused, Stopped };

// ---- Lines on the error output ----------------------------------------------------------------

// A reason holds a record's path or two; a line on the error output holds a reason and its words.
static const size_t WhyCapacity = 2 * KeptPathCapacity + 512;
static char Line[WhyCapacity + 256];

static void Say(const char* Format, const char* First = "", const char* Second = "", const char* Third = "") {
    snprintf(Line, sizeof Line, Format, First, Second, Third);
    WriteMessageLine(Line);
}

// Value as a C string for a line's format; each of the three latest calls keeps its own buffer,
// enough for every line here.
static const char* Chars(const Text& Value) {
    static char Buffers[3][TextCapacity + 1];
    static int Next = 0;
    char* Out = Buffers[Next];
    Next = (Next + 1) % 3;
    std::memcpy(Out, Value.Chars, Value.Length);
    Out[Value.Length] = '\0';
    return Out;
}

// Says why the run is refused, on the error output, and keeps it for the verdict.
static int Refuse(const char* Why) {
    static char Kept[WhyCapacity];
    snprintf(Kept, sizeof Kept, "%s", Why);
    Refusal = Kept;
    Say("keldron: %s", Kept);
    return TestRefusedStatus;
}

static void NoteRecordInTheWay(const char* Location) { snprintf(RecordInTheWay, sizeof RecordInTheWay, "%s", Location); }

// The records made on the drive for media that are not wired now: named, never in the way.
static void NameOtherRecords() {
    static KeptSector Other;
    for (int Index = 0; FindOtherKeptSector(TestedDrive, Index, Other); Index++)
        Say("keldron: a kept copy from %s, made for %s, not for what is wired now, stays in %s", Chars(Other.Began),
            Other.WiredPath, Other.Location);
}

// ---- The run ----------------------------------------------------------------------------------

// An earlier run's record of the medium, with the drive held. False when it stands in the way; the
// status is then in Status.
static bool EarlierRecordSettled(int& Status) {
    const char* Location = "";
    Text RecordBegan, Which;
    EarlierRecord Found = SettleEarlierRecord(TestedDrive, Location, RecordBegan, Which);
    const char* Drive = Chars(DriveName(TestedDrive));
    if (Found == EarlierRecord::None) return true;
    if (Found == EarlierRecord::Removed) {
        Say("keldron: %s: a test that began %s did not finish, but its first sector is already back; its kept copy %s is removed.",
            Drive, Chars(RecordBegan), Location);
        return true;
    }
    NoteRecordInTheWay(Location);
    if (Found == EarlierRecord::TestDataLeft) {
        Say("keldron: %s: a test that began %s did not finish, and its first sector still holds %s of that test; nothing was written.",
            Drive, Chars(RecordBegan), Chars(Which));
        Say("keldron: its kept copy is in %s; start keldron without --test to look at it.", RecordInTheWay);
        Status = TestDataLeftStatus;
        return false;
    }
    Say("keldron: %s: the kept copy %s of an unfinished test stands in the way: the first sector is not that test's data, or it could not be read.",
        Drive, RecordInTheWay);
    Say("keldron: nothing was written; start keldron without --test to look at it.");
    static char Why[WhyCapacity];
    snprintf(Why, sizeof Why, "the kept copy %s of an unfinished test stands in the way", RecordInTheWay);
    Refusal = Why;
    Status = TestRefusedStatus;
    return false;
}

// The record of this run could not be made durable: no pattern was written.
static int RefuseUnkept() {
    static KeptSector InTheWay;
    if (FindKeptSector(TestedDrive, InTheWay)) NoteRecordInTheWay(InTheWay.Location);
    static char Why[WhyCapacity];
    snprintf(Why, sizeof Why, "the first sector could not be kept safe on disk before the test: %s",
             KeptSectorRefusal != nullptr ? KeptSectorRefusal : "the record store failed");
    Refuse(Why);
    Say("keldron: its copy goes to %s (set XDG_STATE_HOME to choose another directory); no pattern was written.",
        KeptSectorLocation(TestedDrive));
    return TestRefusedStatus;
}

// The passes, with the drive held: each runs as loop mode runs it, and the first that fails ends
// them. Between passes the drive holds its own sector: only there does a stop take effect, and an
// ending signal end the run.
static int RunPasses() {
    uint32_t Wanted = PassesAsked == 0 ? 1 : PassesAsked;
    LastResult = false;
    for (PassesBegun = 0; PassesBegun < Wanted;) {
        StopWhenAsked();
        if (EndingSignalNoted() != 0) break;
        PassesBegun++;
        if (PassesAsked != 0) ShowProgress(Text("keldron: pass ") + DecimalText(static_cast<long>(PassesBegun)) + " of " +
                                           DecimalText(static_cast<long>(Wanted)));
        // stdout holds the lines of the last pass run only.
        ClearEchoed();
        LastResult = RunFirstSectorTest();
        if (!LastResult) break;
    }
    RemoveRecordBetweenPasses();
    if (SectorNotKept) return RefuseUnkept();
    return LastResult ? TestPassedStatus : TestFailedStatus;
}

// ---- The verdict ------------------------------------------------------------------------------

static bool TestDataLeftOnDrive() { return MarkedDrive() != 0 || HoldsTestData(TestedDrive); }

static Verdict Decide() {
    if (EndingSignalNoted() != 0) return Verdict::Stopped;
    if (StartRefusal != nullptr || Refusal != nullptr) return Verdict::Refused;
    if (TestDataLeftOnDrive()) return Verdict::TestDataLeft;
    uint32_t Wanted = PassesAsked == 0 ? 1 : PassesAsked;
    if (LastResult && PassesBegun == Wanted) return Verdict::Passed;
    return Verdict::Failed;
}

static int StatusOf(Verdict Found) {
    switch (Found) {
    case Verdict::Passed: return TestPassedStatus;
    case Verdict::Failed: return TestFailedStatus;
    case Verdict::TestDataLeft: return TestDataLeftStatus;
    case Verdict::Refused: return TestRefusedStatus;
    case Verdict::Stopped: return 128 + EndingSignalNoted();
    }
    return TestFailedStatus;
}

// "PASSED (3 passes)", "FAILED (pass 2 of 3)", "STOPPED (signal SIGTERM)".
static Text VerdictLabel(Verdict Found) {
    Text PassOf = Text(" (pass ") + DecimalText(static_cast<long>(PassesBegun)) + " of " +
                  DecimalText(static_cast<long>(PassesAsked)) + ")";
    bool Counted = PassesAsked != 0 && PassesBegun != 0;
    switch (Found) {
    case Verdict::Passed:
        if (!Counted) return Text("PASSED");
        return Text("PASSED (") + DecimalText(static_cast<long>(PassesBegun)) + (PassesBegun == 1 ? " pass)" : " passes)");
    case Verdict::Failed: return Counted ? Text("FAILED") + PassOf : Text("FAILED");
    case Verdict::TestDataLeft: return Counted ? Text("TEST DATA LEFT") + PassOf : Text("TEST DATA LEFT");
    case Verdict::Stopped: return Text("STOPPED (signal ") + EndingSignalName(EndingSignalNoted()) + ")";
    case Verdict::Refused: break;
    }
    return Text("REFUSED");
}

// The lines: "Pass K of N", the last pass's lines as the report file would hold them, the verdict;
// each piece only once the one before it went out whole. A refusal has said why on the error
// output and writes nothing here.
static bool WriteLines(Verdict Found, const char*& Reason) {
    if (Found == Verdict::Refused) return true;
    if (PassesAsked != 0 && PassesBegun != 0) {
        Text Pass = Text("Pass ") + DecimalText(static_cast<long>(PassesBegun)) + " of " +
                    DecimalText(static_cast<long>(PassesAsked)) + "\n";
        if (!WriteResult(Pass.Chars, Pass.Length, Reason)) return false;
    }
    size_t Count = 0;
    const char* Lines = EchoedLines(Count);
    if (!WriteResult(Lines, Count, Reason)) return false;
    Text Label = VerdictLabel(Found) + ": ";
    const char* Description = CleanDriveDescription(TestedDrive);
    return WriteResult(Label.Chars, Label.Length, Reason) && WriteResult(Description, std::strlen(Description), Reason) &&
           WriteResult("\n", 1, Reason);
}

static const char* const VerdictWords[] = {"passed", "failed", "test data left", "refused", "stopped"};
static const char* const PatternNames[TestCount] = {nullptr, "00h", "FFh", "55h", "AAh", "incrementing", "random"};

static TransferVerdict VerdictOf(const TestResult& Result, int Number) {
    // Each check keeps the words of its own status: the document is made from all of them at once.
    static char StatusWords[TestCount + 1][TextCapacity + 1];
    Text Words = BiosStatusText(Result.Status);
    std::memcpy(StatusWords[Number], Words.Chars, Words.Length);
    StatusWords[Number][Words.Length] = '\0';
    TransferVerdict Check;
    Check.Number = Number;
    Check.Pattern = Number >= 1 ? PatternNames[Number - 1] : nullptr;
    Check.Status = Result.Status;
    Check.StatusText = StatusWords[Number];
    Check.Compared = Result.Compared;
    Check.Differences = Result.Differences;
    Check.Answer = Result.Answer;
    return Check;
}

static bool WriteDocument(Verdict Found, int Status, const char*& Reason) {
    static VerdictDocument Document;
    Document = VerdictDocument();
    Document.Verdict = VerdictWords[static_cast<int>(Found)];
    Document.ExitStatus = Status;
    static char Stop[TextCapacity + 1];
    if (Found == Verdict::Stopped) {
        snprintf(Stop, sizeof Stop, "stopped by signal %s", Chars(EndingSignalName(EndingSignalNoted())));
        Document.Reason = Stop;
    } else if (Found == Verdict::Refused) {
        const char* Why = Refusal != nullptr ? Refusal : StartRefusal;
        if (std::strncmp(Why, "keldron: ", 9) == 0) Why += 9;
        Document.Reason = Why;
    }
    Document.Drive = FactsOfDrive(TestedDrive);
    Document.Passes = Found == Verdict::Refused ? 0 : PassesBegun;
    Document.Began = Began;
    Document.Ended = IsoDateTime();
    if (Found != Verdict::Refused) {
        for (int Index = 0; Index < TestCount; Index++)
            if (TestResults[Index].Ran) Document.Tests[Document.TestCount++] = VerdictOf(TestResults[Index], Index + 1);
        Document.Restored = RestoreResult.Ran;
        if (RestoreResult.Ran) Document.Restore = VerdictOf(RestoreResult, 0);
        Document.SectorBack = TestDataLeftOnDrive() ? 0 : 1;
    }
    if (RecordInTheWay[0] != '\0')
        Document.Record = RecordInTheWay;
    else if (TestDataLeftOnDrive())
        Document.Record = KeptSectorLocation(TestedDrive);
    return WriteVerdictDocument(Document, Reason);
}

// The exit hook of the run: the kept sector goes back first where it is not back yet (one more
// checked try), then the verdict is written and the exit status settled.
static void UnattendedExitHook() {
    PutBackKeptSector();
    EraseProgress();
    Verdict Found = Decide();
    int Status = StatusOf(Found);
    const char* Reason = "";
    bool Written = JsonWanted ? WriteDocument(Found, Status, Reason) : WriteLines(Found, Reason);
    if (!Written) {
        Say("keldron: standard output: %s", Reason);
        // The drive's state is what a caller must learn first.
        if (Status != TestDataLeftStatus && Found != Verdict::Stopped) Status = VerdictNotWrittenStatus;
    }
    ExitCode = static_cast<uint8_t>(Status);
}

int RunUnattendedTest(bool Json, uint32_t Passes) {
    JsonWanted = Json;
    PassesAsked = Passes;
    PassesBegun = 0;
    Refusal = nullptr;
    RecordInTheWay[0] = '\0';
    Unattended = true;
    SilenceConsole();
    Began = IsoDateTime();
    ExitProc = UnattendedExitHook;
    FinalLinesProc = ProgramFinalLines;
    StartTestDrive();
    SeedRandom();
    TargetDrive = 0x81;
    ToggleTargetDrive();
    RecordBufferAddresses();
    LoopMode = Passes != 0;
    ReportEcho = false;
    if (!FactsOfDrive(TestedDrive).Wired) return Refuse("no drive wired: set KELDRON_HD0");
    NameOtherRecords();
    HaltOnNotedSignal();
    if (HoldDrive(TestedDrive) != 0) {
        HaltOnNotedSignal();
        return Refuse("Hard drive 0 (BIOS drive 80h) stayed in use by another program for 5 seconds; nothing was written.");
    }
    int Status = TestPassedStatus;
    if (EarlierRecordSettled(Status)) Status = RunPasses();
    ReleaseDrive(TestedDrive);
    HaltOnNotedSignal();
    return Status;
}
