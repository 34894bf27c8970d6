#include "shell/advancedmenu.h"

#include "advanced/copy.h"
#include "advanced/fills.h"
#include "advanced/sectorfile.h"
#include "advanced/viewer.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/buffers.h"

static void DrawAdvancedValues() {
    ConsoleWriteLn();
    WriteCurrentValue("Target hard drive: ", TargetDriveName);
    WriteWiredLine();
}

// Pauses between the title and the dump, so that the title can be read before the buffer's rows
// follow.
static void DebugDump(const char* Title, const SectorBuffer& Buffer) {
    ConsoleWriteLn();
    ConsoleWriteLn(Text(Title));
    ConsoleWriteLn();
    PressAnyKey();
    DumpBuffer(Buffer);
}

// M and Esc start nothing and end the menu, leaving their key in MenuKey for the main menu.
static constexpr MenuEntry AdvancedMenuEntries[] = {
    {'D', " .... Change target hard drive (0-->1, 1-->0)", ToggleTargetDrive},
    {},
    {'C', " .... Make a temporary copy of the first sector", MakeCopy},
    {'W', " .... Write the copy back to the first sector", WriteCopyBack},
    {'G', " .... Write the copy to file MBR.BIN", SaveCopyToFile},
    {'H', " .... Compare the copy to file MBR.BIN", CompareCopyWithFile},
    {},
    {'Z', " .... Fill first sector with 00", [] { FillSectorWithByte(0x00); }},
    {'F', " .... Fill first sector with FF", [] { FillSectorWithByte(0xFF); }},
    {'5', " .... Fill first sector with 55", [] { FillSectorWithByte(0x55); }},
    {'A', " .... Fill first sector with AA", [] { FillSectorWithByte(0xAA); }},
    {'I', " .... Fill first sector with incrementing number", FillSectorIncrementing},
    {'R', " .... Fill first sector with random data", FillSectorRandom},
    {},
    {'V', " .... View first sector on target drive", ViewFirstSector},
    {},
    {'M', " .... Return to main menu", nullptr, Leaves::Menu},
    {},
    {'*', Hidden, WriteFileToSector},
    {'1', Hidden, [] { DebugDump("DEBUG: Buffer #1 follows:", WorkBuffer); }},
    {'2', Hidden, [] { DebugDump("DEBUG: Buffer #2 follows:", ExpectedBuffer); }},
    {EscCode, Hidden, nullptr, Leaves::Menu},
};

// A constexpr at this level would normally be private to its file; the extern declaration in the
// header gives it external linkage.
constexpr MenuKeySet AdvancedMenuKeys = KeysOf(AdvancedMenuEntries);

void AdvancedMenu() {
    // Its keys write the first sector at once: the second A of a double press in the main menu
    // would fill it with AAh before the menu is even in sight.
    RunMenu(DrawAdvancedValues, AdvancedMenuEntries, AdvancedMenuKeys, "  Enter option: ", TypeAhead::Dropped);
}
