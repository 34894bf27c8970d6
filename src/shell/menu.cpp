#include "shell/menu.h"

#include <cstring>

#include "console/output.h"
#include "pc/console.h"
#include "pc/disk.h"
#include "sector/buffers.h"

void WriteOption(const char* Key, const char* Description) {
    SetTextColour(Cyan);
    ConsoleWrite(Text("   [") + Key + "]");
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
    return MiddleShortened(DriveDescription(Drive), ScreenColumns - 1 - Indent);
}

void WriteWiredLine() {
    WriteCurrentValue(WiredLabel, FittedDescription(TargetDrive, static_cast<int>(sizeof WiredLabel - 1)));
}

static bool Accepts(const char* Accepted, uint8_t Key) {
    return Key == static_cast<uint8_t>(EscCode) || (Key != 0 && std::strchr(Accepted, Key) != nullptr);
}

void ReadMenuChoice(const char* Accepted) {
    for (;;) {
        ReadMenuKey();
        if (Accepts(Accepted, MenuKey)) break;
        ConsoleWrite(BellCode);
    }
    ConsoleWriteLn(static_cast<char>(MenuKey));
}
