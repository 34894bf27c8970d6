/*
 * Describes the main menu as a table of keys, labels and actions that RunMenu draws and runs. The
 * rows above the options read TargetDriveName and LoopMode on each pass, so a toggle shows at the
 * next redraw.
 */
#include "shell/mainmenu.h"

#include "advanced/viewer.h"
#include "console/output.h"
#include "firstsector/sequence.h"
#include "pc/console.h"
#include "sector/buffers.h"
#include "shell/advancedmenu.h"
#include "shell/menu.h"

static void DrawMainValues() {
    ConsoleWriteLn();
    WriteCurrentValue("Target hard drive: ", TargetDriveName);
    WriteCurrentValue("        Loop mode: ", Text(LoopMode ? "on" : "off"));
    WriteWiredLine();
}

// Q and Esc start nothing and end the menu; so does the Esc that ended the advanced menu, which
// it leaves in MenuKey.
static constexpr MenuEntry MainMenuEntries[] = {
    {},
    {'D', " .... Change target hard drive (0-->1, 1-->0)", ToggleTargetDrive},
    {'L', " .... Change loop mode (off-->on, on-->off)", ToggleLoopMode},
    {},
    {'V', " .... View first sector on target drive", ViewFirstSector},
    {'T', " .... Test first sector on target drive", RunTestCommand},
    {},
    {'A', " .... Advanced menu", AdvancedMenu},
    {},
    {'Q', " .... Quit program", nullptr, Leaves::Menu},
    {},
    {EscCode, Hidden, nullptr, Leaves::Menu},
};

// The header's extern declaration gives this external linkage; constexpr alone would keep it
// private to this file.
constexpr MenuKeySet MainMenuKeys = KeysOf(MainMenuEntries);

void MainMenu() {
    // The prompt's letters are written by hand and must follow the table.
    RunMenu(DrawMainValues, MainMenuEntries, MainMenuKeys, "  Enter option (D,L,V,T,A, or Q): ",
            TypeAhead::Kept);
}
