#include "program_state.h"

#include "fake_platform.h"
#include "pc/process.h"
#include "shell/startup.h"

#include "advanced/copy.h"
#include "advanced/sectorfile.h"
#include "console/format.h"
#include "console/output.h"
#include "console/report.h"
#include "firstsector/sequence.h"
#include "sector/buffers.h"
#include "sector/testdata.h"
#include "sector/random.h"
#include "sector/transfer.h"

static void ResetConsoleState() {
    FileSwitch = false;
    ReportEcho = false;
    AnswerKey = 0;
    MenuKey = 0;
    ReportFile = -1;
    Unattended = false;
    ClearEchoed();
    HexNumberText = Text();
}

static void ResetSectorState() {
    TargetDrive = 0;
    TargetDriveName = Text();
    FillBuffer(WorkBuffer, 0);
    FillBuffer(ExpectedBuffer, 0);
    FillBuffer(BackupBuffer, 0);
    FillBuffer(CopyBuffer, 0);
    WorkAddress = ExpectedAddress = BackupAddress = CopyAddress = nullptr;
    RandomState = 0;
    BiosStatus = 0;
    FillBuffer(CheckBuffer, 0);
    ResetTestData();
}

static void ResetFirstSectorState() {
    LastResult = false;
    LoopMode = false;
    SectorNotKept = false;
    for (TestResult& Result : TestResults) Result = TestResult();
    RestoreResult = TestResult();
}

static void ResetAdvancedState() {
    CopyMade = false;
    FileOpenMode = ReadWriteMode;
}

void ResetProgramState() {
    ExitCode = 0;
    ResetConsoleState();
    ResetSectorState();
    ResetFirstSectorState();
    ResetAdvancedState();
}

int RunKeldron(const std::string& Line) {
    FakeStartRun(Line);
    ResetProgramState();
    try {
        // As the real entry does: every way out, the ordinary return included, goes through Halt.
        Halt(static_cast<uint8_t>(ProgramMain()));
    } catch (const FakeHalt& Ending) {
        // A normal end arrives here too, since Halt throws for it as well; the cast above cuts its
        // code to eight bits.
        return Ending.ExitCode;
    }
}
