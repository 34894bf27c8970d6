/*
 * Strings together the closing steps for the ordinary end, the exit hook and the last lines.
 */
#include "shell/shutdown.h"

#include "console/output.h"
#include "console/report.h"
#include "sector/testdata.h"

void ShutDown() {
    CloseReport();
    EchoWriteLn(Text());
}

void ProgramExitHook() {
    PutBackAtExit();
    SalvageReport();
}

void ProgramFinalLines() { SayTestDataLeftOnErrorOutput(); }
