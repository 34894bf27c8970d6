/*
 * Runs a menu from its table: each pass clears the screen, draws the value rows, options and
 * prompt, waits for an accepted key and starts its action. MenuKey is the shared state that ties
 * the steps together: ReadMenuChoice leaves the key there, and an action may replace it before
 * RunMenu decides whether to return.
 */
#include "shell/menu.h"

#include "console/output.h"
#include "pc/console.h"
#include "pc/disk.h"
#include "pc/drives.h"
#include "sector/buffers.h"

void WriteOption(uint8_t Key, const char* Description) {
    SetTextColour(Cyan);
    ConsoleWrite(Text("   [") + CharText(static_cast<char>(Key)) + "]");
    SetTextColour(LightGray);
    ConsoleWriteLn(Text(Description));
}

void WriteCurrentValue(const char* Label, const Text& Value) {
    ConsoleWrite(Text(Label));
    SetTextColour(Yellow);
    ConsoleWrite(Value);
    SetTextColour(LightGray);
    ConsoleWriteLn();
}

static const char WiredLabel[] = "         Wired to: ";

Text FittedDescription(uint8_t Drive, int Indent) {
    // A character in the last column would take the cursor to the next row before the line end.
    std::span<const TextPiece> Pieces = DriveDescriptionPieces(Drive);
    // One column stays free besides Indent: on an 80-column screen the 19 characters of WiredLabel
    // leave 80 - 1 - 19 = 60.
    return FittedPieces(Pieces.data(), static_cast<int>(Pieces.size()), ScreenColumns - 1 - Indent);
}

void WriteWiredLine() {
    // sizeof counts the terminating zero, which takes no column.
    WriteCurrentValue(WiredLabel, FittedDescription(TargetDrive, static_cast<int>(sizeof WiredLabel - 1)));
}

void ReadMenuChoice(const MenuKeySet& Keys) {
    for (;;) {
        ReadMenuKey();
        if (Keys.Contains(MenuKey)) break;
        ConsoleWrite(BellCode);
    }
    ConsoleWriteLn(static_cast<char>(MenuKey));
}

static void DrawMenu(void (*DrawValues)(), std::span<const MenuEntry> Entries, const char* Prompt) {
    ClearScreen();
    DrawValues();
    for (const MenuEntry& Entry : Entries) {
        if (Entry.Key == 0) {
            ConsoleWriteLn();
        } else if (Entry.Label != Hidden) {
            WriteOption(Entry.Key, Entry.Label);
        }
    }
    ConsoleWrite(Text(Prompt));
}

// The first entry with Key wins. The test for 0 keeps an empty row from matching a key that reads
// as 0.
static const MenuEntry* EntryOf(std::span<const MenuEntry> Entries, uint8_t Key) {
    for (const MenuEntry& Entry : Entries)
        if (Entry.Key != 0 && Entry.Key == Key) return &Entry;
    return nullptr;
}

void RunMenu(void (*DrawValues)(), std::span<const MenuEntry> Entries, const MenuKeySet& Keys, const char* Prompt,
             TypeAhead Waiting) {
    for (;;) {
        DrawMenu(DrawValues, Entries, Prompt);
        if (Waiting == TypeAhead::Dropped) DropTypedAheadKeys();
        ReadMenuChoice(Keys);
        const MenuEntry* Chosen = EntryOf(Entries, MenuKey);
        // An entry such as Quit has no action and goes straight to the check below.
        if (Chosen != nullptr && Chosen->Action != nullptr) Chosen->Action();
        // Read again: the advanced menu leaves the key that ended it, and its Esc ends the main menu too.
        const MenuEntry* Last = EntryOf(Entries, MenuKey);
        if (Last != nullptr && Last->Ends == Leaves::Menu) return;
    }
}
