#include "shell/mainmenu.h"

#include "advanced/viewer.h"
#include "console/output.h"
#include "platform/console.h"
#include "sector/buffers.h"
#include "shell/advancedmenu.h"
#include "test/sequence.h"

bool LoopMode = false;

static void WriteOption(const char* Key, const char* Description) {
    SetTextColour(Cyan);
    ConsoleWrite(Text(Key));
    SetTextColour(LightGray);
    ConsoleWriteLn(Text(Description));
}

static void WriteCurrentValue(const char* Label, const Text& Value) {
    ConsoleWrite(Text(Label));
    SetTextColour(Yellow);
    ConsoleWrite(Value);
    SetTextColour(LightGray);
    ConsoleWriteLn();
}

static void DrawMainMenu() {
    ClearScreen();
    ConsoleWriteLn();
    WriteCurrentValue("Target hard drive: ", TargetDriveName);
    WriteCurrentValue("        Loop mode: ", Text(LoopMode ? "on" : "off"));
    ConsoleWriteLn();
    ConsoleWriteLn();
    WriteOption("   [D]", " .... Change target hard drive (0-->1, 1-->0)");
    WriteOption("   [L]", " .... Change loop mode (off-->on, on-->off)");
    ConsoleWriteLn();
    WriteOption("   [V]", " .... View first sector on target drive");
    WriteOption("   [T]", " .... Test first sector on target drive");
    ConsoleWriteLn();
    WriteOption("   [A]", " .... Advanced menu");
    ConsoleWriteLn();
    WriteOption("   [Q]", " .... Quit program");
    ConsoleWriteLn();
    ConsoleWrite(Text("  Enter option (D,L,V,T,A, or Q): "));
}

static bool MainMenuAccepts(uint8_t Key) {
    switch (Key) {
        case EscCode:
        case 'A':
        case 'D':
        case 'L':
        case 'Q':
        case 'T':
        case 'V':
            return true;
        default:
            return false;
    }
}

// Waits for an accepted key and echoes it; every other key only rings the bell. A key without a
// character reads as 0 and is refused, so its scan code can never pass for a letter.
static void ReadMainMenuChoice() {
    for (;;) {
        ReadMenuKey();
        if (MainMenuAccepts(MenuKey)) break;
        ConsoleWrite(BellCode);
    }
    ConsoleWrite(static_cast<char>(MenuKey));
    ConsoleWriteLn();
}

static void DispatchMainMenu() {
    switch (MenuKey) {
        case 'D':
            ToggleTargetDrive();
            break;
        case 'L':
            ToggleLoopMode();
            break;
        case 'V':
            ViewFirstSector();
            break;
        case 'T':
            RunTestCommand();
            break;
        case 'A':
            AdvancedMenu();
            break;
        default:
            break;
    }
}

void MainMenu() {
    // The advanced menu leaves its last key in MenuKey, so its Esc ends this menu too.
    do {
        DrawMainMenu();
        ReadMainMenuChoice();
        DispatchMainMenu();
    } while (MenuKey != 'Q' && MenuKey != EscCode);
}

void ToggleLoopMode() {
    if (LoopMode) {
        LoopMode = false;
        return;
    }
    if (!FileSwitch) {
        LoopMode = true;
        return;
    }
    // A report holds one run per block; repeated runs would run together in it.
    ConsoleWriteLn();
    ConsoleWriteLn(Text("I will not set loop to on, because the /FILE switch was used."));
    ConsoleWriteLn();
    PressAnyKey();
}
