#include "shell/advancedmenu.h"

#include "advanced/copy.h"
#include "advanced/fills.h"
#include "advanced/sectorfile.h"
#include "advanced/viewer.h"
#include "console/output.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "shell/menu.h"

const char AdvancedMenuKeys[] = "*125ACDFGHIMRVWZ";

static void DrawAdvancedMenu() {
    ClearScreen();
    ConsoleWriteLn();
    WriteCurrentValue("Target hard drive: ", TargetDriveName);
    WriteWiredLine();
    WriteOption("D", " .... Change target hard drive (0-->1, 1-->0)");
    ConsoleWriteLn();
    WriteOption("C", " .... Make a temporary copy of the first sector");
    WriteOption("W", " .... Write the copy back to the first sector");
    WriteOption("G", " .... Write the copy to file MBR.BIN");
    WriteOption("H", " .... Compare the copy to file MBR.BIN");
    ConsoleWriteLn();
    WriteOption("Z", " .... Fill first sector with 00");
    WriteOption("F", " .... Fill first sector with FF");
    WriteOption("5", " .... Fill first sector with 55");
    WriteOption("A", " .... Fill first sector with AA");
    WriteOption("I", " .... Fill first sector with incrementing number");
    WriteOption("R", " .... Fill first sector with random data");
    ConsoleWriteLn();
    WriteOption("V", " .... View first sector on target drive");
    ConsoleWriteLn();
    WriteOption("M", " .... Return to main menu");
    ConsoleWriteLn();
    ConsoleWrite(Text("  Enter option: "));
}

static void DebugDump(const char* Title, const SectorBuffer& Buffer) {
    ConsoleWriteLn();
    ConsoleWriteLn(Text(Title));
    ConsoleWriteLn();
    PressAnyKey();
    DumpBuffer(Buffer);
}

static void RunAdvancedAction() {
    switch (MenuKey) {
    case 'D': ToggleTargetDrive(); break;
    case 'C': MakeCopy(); break;
    case 'W': WriteCopyBack(); break;
    case 'G': SaveCopyToFile(); break;
    case 'H': CompareCopyWithFile(); break;
    case 'Z': FillSectorWithByte(0x00); break;
    case 'F': FillSectorWithByte(0xFF); break;
    case '5': FillSectorWithByte(0x55); break;
    case 'A': FillSectorWithByte(0xAA); break;
    case 'I': FillSectorIncrementing(); break;
    case 'R': FillSectorRandom(); break;
    case 'V': ViewFirstSector(); break;
    case '*': WriteFileToSector(); break;
    case '1': DebugDump("DEBUG: Buffer #1 follows:", WorkBuffer); break;
    case '2': DebugDump("DEBUG: Buffer #2 follows:", ExpectedBuffer); break;
    default: break;  // M and Esc end the menu
    }
}

void AdvancedMenu() {
    for (;;) {
        DrawAdvancedMenu();
        ReadMenuChoice(AdvancedMenuKeys);
        RunAdvancedAction();
        if (MenuKey == 'M' || MenuKey == EscCode) return;
    }
}
