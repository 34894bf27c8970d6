#include "shell/menu.h"

#include <cstring>

#include "console/output.h"
#include "pc/console.h"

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
