#include "shell/advancedmenu.h"

#include "advanced/copy.h"
#include "advanced/fills.h"
#include "advanced/sectorfile.h"
#include "advanced/viewer.h"
#include "console/output.h"
#include "platform/console.h"
#include "sector/buffers.h"

static std::bitset<256> MakeAdvancedMenuKeys() {
    std::bitset<256> Keys;
    const char Members[] = "*125ACDFGHIMRVWZ";
    for (const char* Key = Members; *Key != 0; Key++) Keys.set(static_cast<uint8_t>(*Key));
    Keys.set(static_cast<uint8_t>(EscCode));
    return Keys;
}

const std::bitset<256> AdvancedMenuKeys = MakeAdvancedMenuKeys();

static void OptionLine(const char* Key, const char* Description) {
    SetTextColour(Cyan);
    ConsoleWrite(Text("   [") + Key + "]");
    SetTextColour(LightGray);
    ConsoleWriteLn(Text(Description));
}

static void DrawAdvancedMenu() {
    ClearScreen();
    ConsoleWriteLn();
    ConsoleWrite(Text("Target hard drive: "));
    SetTextColour(Yellow);
    ConsoleWriteLn(TargetDriveName);
    SetTextColour(LightGray);
    ConsoleWriteLn();
    OptionLine("D", " .... Change target hard drive (0-->1, 1-->0)");
    ConsoleWriteLn();
    OptionLine("C", " .... Make a temporary copy of the first sector");
    OptionLine("W", " .... Write the copy back to the first sector");
    OptionLine("G", " .... Write the copy to file MBR.BIN");
    OptionLine("H", " .... Compare the copy to file MBR.BIN");
    ConsoleWriteLn();
    OptionLine("Z", " .... Fill first sector with 00");
    OptionLine("F", " .... Fill first sector with FF");
    OptionLine("5", " .... Fill first sector with 55");
    OptionLine("A", " .... Fill first sector with AA");
    OptionLine("I", " .... Fill first sector with incrementing number");
    OptionLine("R", " .... Fill first sector with random data");
    ConsoleWriteLn();
    OptionLine("V", " .... View first sector on target drive");
    ConsoleWriteLn();
    OptionLine("M", " .... Return to main menu");
    ConsoleWriteLn();
    ConsoleWrite(Text("  Enter option: "));
}

// A key without a character reads as 0, which is no member: its scan code can never pass for an
// option letter.
static void ReadAdvancedMenuKey() {
    for (;;) {
        ReadMenuKey();
        if (AdvancedMenuKeys.test(MenuKey)) break;
        ConsoleWrite(BellCode);
    }
    ConsoleWriteLn(static_cast<char>(MenuKey));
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
        ReadAdvancedMenuKey();
        RunAdvancedAction();
        if (MenuKey == 'M' || MenuKey == EscCode) return;
    }
}
