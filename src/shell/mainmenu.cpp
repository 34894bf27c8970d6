#include "shell/mainmenu.h"

#include "advanced/viewer.h"
#include "console/output.h"
#include "firstsector/sequence.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "shell/advancedmenu.h"
#include "shell/menu.h"

const char MainMenuKeys[] = "ADLQTV";

static void DrawMainMenu() {
    ClearScreen();
    ConsoleWriteLn();
    WriteCurrentValue("Target hard drive: ", TargetDriveName);
    WriteCurrentValue("        Loop mode: ", Text(LoopMode ? "on" : "off"));
    WriteWiredLine();
    ConsoleWriteLn();
    WriteOption("D", " .... Change target hard drive (0-->1, 1-->0)");
    WriteOption("L", " .... Change loop mode (off-->on, on-->off)");
    ConsoleWriteLn();
    WriteOption("V", " .... View first sector on target drive");
    WriteOption("T", " .... Test first sector on target drive");
    ConsoleWriteLn();
    WriteOption("A", " .... Advanced menu");
    ConsoleWriteLn();
    WriteOption("Q", " .... Quit program");
    ConsoleWriteLn();
    ConsoleWrite(Text("  Enter option (D,L,V,T,A, or Q): "));
}

static void RunMainMenuAction() {
    switch (MenuKey) {
    case 'D': ToggleTargetDrive(); break;
    case 'L': ToggleLoopMode(); break;
    case 'V': ViewFirstSector(); break;
    case 'T': RunTestCommand(); break;
    case 'A': AdvancedMenu(); break;
    default: break;  // Q and Esc end the menu
    }
}

void MainMenu() {
    // The advanced menu leaves its last key in MenuKey, so its Esc ends this menu too.
    do {
        DrawMainMenu();
        ReadMenuChoice(MainMenuKeys);
        RunMainMenuAction();
    } while (MenuKey != 'Q' && MenuKey != EscCode);
}
