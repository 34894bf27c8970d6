#pragma once
// What both menus are made of: a table that draws the options, accepts the keys and runs what
// each key starts, the rows of current values above the options, and the loop of passes.
#include <cstdint>
#include <span>

#include "base/text.h"
#include "console/output.h"

// Whether an entry's key ends its menu: the menu returns once MenuKey holds that key after the
// action of the pass has run (an action may leave another key there, as the advanced menu does).
enum class Leaves : bool { No, Menu };

// One row of a menu table. The screen shows the entries in the order of the table: an entry
// without a key draws an empty row, an entry without a label draws nothing and is accepted all
// the same.
struct MenuEntry {
    uint8_t Key = 0;             // as ReadMenuKey leaves it in MenuKey: upper case, 27 for Esc
    const char* Label = nullptr; // the description after "   [Key]"; Hidden for a key not listed
    void (*Action)() = nullptr;  // what the key starts; none for a key that only ends the menu
    Leaves Ends = Leaves::No;
};

// The label of a key that the screen does not list.
constexpr const char* Hidden = nullptr;

// The keys a menu accepts: a set over all 256 key codes.
struct MenuKeySet {
    bool Member[256] = {};
    constexpr bool Contains(uint8_t Key) const { return Member[Key]; }
};

// The keys of Entries. Code 0 is never one: it stands for the empty rows, and every key without a
// character reads as 0, so that its scan code can never pass for an option letter.
constexpr MenuKeySet KeysOf(std::span<const MenuEntry> Entries) {
    MenuKeySet Keys;
    for (const MenuEntry& Entry : Entries)
        if (Entry.Key != 0) Keys.Member[Entry.Key] = true;
    return Keys;
}

// "   [" Key "]" in cyan, then Description in colour 7, and a line end.
void WriteOption(uint8_t Key, const char* Description);

// Label, then Value in yellow, then colour 7 and a line end.
void WriteCurrentValue(const char* Label, const Text& Value);

// What stands behind Drive (DriveDescription) as it fits on a row after Indent columns: its paths
// shortened in their middle so that the row does not wrap; the size, the kind and the notes after
// them are never shortened.
Text FittedDescription(uint8_t Drive, int Indent);

// "         Wired to: " and what stands behind TargetDrive, in yellow: the colon under those of
// the rows above it.
void WriteWiredLine();

// Reads keys into MenuKey until one of Keys comes, ringing the bell for every other key, then
// echoes the accepted key on a line of its own.
void ReadMenuChoice(const MenuKeySet& Keys);

// The menu of Entries, pass after pass: clears the screen, draws DrawValues' rows, the entries and
// Prompt, reads a key of Keys (KeysOf(Entries)) and runs its action, until a pass ends with the
// key of an entry that leaves the menu in MenuKey. With TypeAhead::Dropped every pass drops the
// keys typed before its prompt was shown.
void RunMenu(void (*DrawValues)(), std::span<const MenuEntry> Entries, const MenuKeySet& Keys, const char* Prompt,
             TypeAhead Waiting);
