#include "console/output.h"

#include <cstring>

#include "console/iocheck.h"
#include "console/report.h"
#include "pc/console.h"

bool ReportEcho = false;
uint8_t AnswerKey = 0;
uint8_t MenuKey = 0;

bool Unattended = false;

static char Echoed[64 * 1024];
static size_t EchoedCount = 0;

void ClearEchoed() { EchoedCount = 0; }

const char* EchoedLines(size_t& Count) {
    Count = EchoedCount;
    return Echoed;
}

static void GatherEchoed(const char* Bytes, size_t Count) {
    if (Count > sizeof Echoed - EchoedCount) Count = sizeof Echoed - EchoedCount;
    std::memcpy(Echoed + EchoedCount, Bytes, Count);
    EchoedCount += Count;
}

static bool Echoing() { return FileSwitch && ReportEcho; }

void EchoWrite(const Text& Value) {
    if (Unattended) {
        GatherEchoed(Value.Chars, Value.Length);
        return;
    }
    ConsoleWrite(Value);
    if (Echoing()) IoCheck(ReportWrite(Value), WritingReportFile);
}

void EchoWriteLn(const Text& Value) {
    if (Unattended) {
        GatherEchoed(Value.Chars, Value.Length);
        GatherEchoed("\n", 1);
        return;
    }
    ConsoleWriteLn(Value);
    if (Echoing()) IoCheck(ReportWriteLn(Value), WritingReportFile);
}

void EchoWriteLnRed(const Text& Value) {
    SetTextColour(LightRed);
    EchoWriteLn(Value);
    SetTextColour(LightGray);
}

void EchoWriteLnGreen(const Text& Value) {
    SetTextColour(Green);
    EchoWriteLn(Value);
    SetTextColour(LightGray);
}

static bool IsScreenControl(char Value) { return Value == 7 || Value == 8 || Value == 10 || Value == 13; }

template <void (*Write)(const Text&)>
static void WriteInPieces(const char* Value) {
    // A string of TextCapacity + 10 characters goes out as one full piece and one of 10; an empty
    // string writes nothing.
    for (size_t Left = std::strlen(Value); Left > 0;) {
        size_t Piece = Left < static_cast<size_t>(TextCapacity) ? Left : static_cast<size_t>(TextCapacity);
        Text Shown(Value, Piece);
        // The controls are replaced in the copy before Write sees it, so the report gets the same
        // "?" as the screen.
        for (int Index = 0; Index < Shown.Length; Index++)
            if (IsScreenControl(Shown.Chars[Index])) Shown.Chars[Index] = '?';
        Write(Shown);
        Value += Piece;
        Left -= Piece;
    }
}

void ConsoleWriteWhole(const char* Value) { WriteInPieces<ConsoleWrite>(Value); }

void EchoWriteWhole(const char* Value) { WriteInPieces<EchoWrite>(Value); }

uint8_t UpperCaseKey(uint8_t Code) {
    // For 'q' this is 113 - 97 + 65 = 81, which is 'Q'.
    return Code >= 'a' && Code <= 'z' ? static_cast<uint8_t>(Code - 'a' + 'A') : Code;
}

uint8_t ReadWholeKey() {
    uint8_t Code = ReadKeyCode();
    // The scan code of a key without a character is the next code; it must not be left behind
    // for the next reader, where it would pass for a typed letter.
    if (Code == 0) ReadKeyCode();
    return Code;
}

void ReadAnswerKey() {
    AnswerKey = UpperCaseKey(ReadWholeKey());
    ConsoleWrite(static_cast<char>(AnswerKey));
}

void ReadMenuKey() {
    MenuKey = UpperCaseKey(ReadWholeKey());
}

bool AskYesNo(const Text& Question, TypeAhead Keys) {
    for (;;) {
        ConsoleWrite(Question);
        if (Keys == TypeAhead::Dropped) DropTypedAheadKeys();
        ReadAnswerKey();
        if (AnswerKey == 'Y' || AnswerKey == 'N') break;
        ConsoleWrite(BellCode);
        ConsoleWriteLn();
    }
    ConsoleWriteLn();
    return AnswerKey == 'Y';
}

void WaitForAnyKey() {
    while (!KeyWaiting()) {
    }
    // The key that ended the wait is taken here, so it cannot answer the next prompt.
    ReadWholeKey();
}

void PressAnyKey() {
    if (Unattended) return;
    ConsoleWrite(Text("Press a key to continue "));
    WaitForAnyKey();
    ConsoleWrite('\r');
    ClearToLineEnd();
}

void EndFailureReport() {
    EchoWriteLnRed(Text());
    SetTextColour(LightGray);
    EchoWriteLn(Text("Aborting ..."));
    EchoWriteLn(Text());
    PressAnyKey();
}

void StartResult(uint8_t Colour) {
    ConsoleWriteLn();
    SetTextColour(Colour);
}

void EndResult() {
    SetTextColour(LightGray);
    ConsoleWriteLn();
    PressAnyKey();
}

void SayInColour(uint8_t Colour, const Text& Line) {
    SetTextColour(Colour);
    ConsoleWriteLn(Line);
    SetTextColour(LightGray);
}

void SayWhole(uint8_t Colour, const Text& Start, const char* Whole, bool Echoed) {
    SetTextColour(Colour);
    if (Echoed) {
        EchoWrite(Start);
        EchoWriteWhole(Whole);
        EchoWriteLn();
    } else {
        ConsoleWrite(Start);
        ConsoleWriteWhole(Whole);
        ConsoleWriteLn();
    }
    SetTextColour(LightGray);
}
