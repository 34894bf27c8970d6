/*
 * Runs the start's steps in a fixed order: process-wide set-up first, then the drives, wired
 * before they are checked and described.
 */
#include "linux/platform.h"

#include "linux/console.h"
#include "linux/description.h"
#include "linux/descriptors.h"
#include "linux/disk.h"
#include "linux/dos.h"
#include "linux/keyboard.h"
#include "linux/recordcheck.h"
#include "linux/signals.h"
#include "linux/terminal.h"
#include "linux/wiring.h"

void StartPlatform(int ArgumentCount, char** Arguments) {
    GuardStandardDescriptors();
    RecordCommandLine(ArgumentCount, Arguments);
    InstallSignalHandlers(PutTerminalBackAtOnce);
    // Only stored here, not called.
    BeforeProcessEnds = LetGoOfDrives;
}

void StartDrives() {
    WireDrives();
    CheckWiredDrives();
    // Notes on the record store go out through WriteStartNote, ahead of ConfirmStartNotes.
    CheckRecordStore(WriteStartNote);
    DescribeWiredDrives();
    ConfirmStartNotes();
}

// Unlike StartDrives, passes 1 to WireDrives and ends without ConfirmStartNotes.
void StartTestDrive() {
    WireDrives(1);
    CheckWiredDrives();
    CheckRecordStore(WriteStartNote);
    DescribeWiredDrives();
}
