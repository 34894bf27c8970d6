#include "shell/startup.h"

#include "advanced/copy.h"
#include "console/output.h"
#include "console/report.h"
#include "firstsector/sequence.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/process.h"
#include "sector/buffers.h"
#include "sector/keptcopy.h"
#include "sector/random.h"
#include "shell/mainmenu.h"
#include "shell/shutdown.h"

static const char Asterisks[] = "*******************************************************";
static const char FileSwitchName[] = "/FILE";

static void Initialise() {
    SeedRandom();
    SetColourTextMode();
    TargetDrive = 0x81;
    ToggleTargetDrive();
    LoopMode = false;
    CopyMade = false;
    ReportEcho = false;
    RecordBufferAddresses();
    SetTextColour(LightGray);
}

static void ShowBanner() {
    ConsoleWriteLn(Text(" "));
    ConsoleWriteLn(Text(Asterisks));
    ConsoleWriteLn(Text("*  KELDRON, version 1.5   (July 2024)                 *"));
    ConsoleWriteLn(Text("*  Does a read/write test of the first sector.        *"));
    ConsoleWriteLn(Text("*  The first sector is where the MBR is stored.       *"));
    ConsoleWriteLn(Text(""));
    ConsoleWriteLn(Text(Asterisks));
    ConsoleWriteLn();
    ConsoleWriteLn(Text("TARGET DRIVE:  ") + TargetDriveName);
    ConsoleWriteLn();
    ConsoleWriteLn();
}

// False when the command line ends the program here.
static bool ReadCommandLine() {
    Text Line = CommandLine();
    uint8_t Count = ParamCount(Line);
    if (Count >= 2) {
        ConsoleWriteLn();
        ConsoleWriteLn(Text("More than 1 switch/parameter in the command line."));
        ConsoleWriteLn(Text("Aborting ..."));
        return false;
    }
    if (Count == 1) {
        if (UpperCaseText(ParamStr(Line, 1)) != Text(FileSwitchName)) {
            ShowSwitchHelp();
            return false;
        }
        FileSwitch = true;
    }
    return true;
}

static void AnnounceReport() {
    ConsoleWriteLn(Text("Because you used the /FILE switch, I will copy the output of the"));
    ConsoleWriteLn(Text("{Test first sector on target drive} option to a file named:"));
    ConsoleWriteLn(Text("KELDRON.TXT"));
    ConsoleWriteLn();
    ConsoleWrite(Text("Press a key to continue "));
    WaitForAnyKey();
    // The warning's first line is written over what is left of the prompt.
    ConsoleWrite(Text("\r                    \r"));
    OpenReport(TargetDriveName);
}

static void ShowWarning() {
    SetTextColour(LightRed);
    ConsoleWriteLn(Text(" W A R N I N G  -             "));
    ConsoleWriteLn();
    ConsoleWriteLn(Text(" This program is for those who know what they are doing,"));
    ConsoleWriteLn(Text(" or who are under the expert guidance of others."));
    SetTextColour(LightGray);
    ConsoleWriteLn();
}

int ProgramMain() {
    ExitProc = ProgramExitHook;
    FinalLinesProc = ProgramFinalLines;
    Initialise();
    ShowBanner();
    if (!ReadCommandLine()) return 0;
    if (FileSwitch) AnnounceReport();
    ShowWarning();
    if (!AskYesNo(Text("Continue (Y/N)? "))) {
        // An unfinished test of an earlier run stays unnoticed on the screen, but not at the end.
        NoteRecordsLeftAtStart();
        return 0;
    }
    ConsoleWriteLn();
    RecoverKeptSectors();
    MainMenu();
    ShutDown();
    return 0;
}

static bool IsSeparator(char Value) { return static_cast<uint8_t>(Value) <= 32; }

// The first position at or after Start that is not a separator, or the end of the line.
static int SkipSeparators(const Text& Line, int Start) {
    while (Start < Line.Length && IsSeparator(Line[Start])) Start++;
    return Start;
}

static int SkipWord(const Text& Line, int Start) {
    while (Start < Line.Length && !IsSeparator(Line[Start])) Start++;
    return Start;
}

uint8_t ParamCount(const Text& CommandLine) {
    uint8_t Count = 0;
    for (int Position = SkipSeparators(CommandLine, 0); Position < CommandLine.Length;
         Position = SkipSeparators(CommandLine, SkipWord(CommandLine, Position)))
        Count++;
    return Count;
}

Text ParamStr(const Text& CommandLine, uint8_t Index) {
    if (Index == 0) return Text();
    uint8_t Count = 0;
    for (int Position = SkipSeparators(CommandLine, 0); Position < CommandLine.Length;) {
        int End = SkipWord(CommandLine, Position);
        if (++Count == Index) return Text(CommandLine.Chars + Position, static_cast<size_t>(End - Position));
        Position = SkipSeparators(CommandLine, End);
    }
    return Text();
}

Text UpperCaseText(const Text& Value) {
    Text Result = Value;
    for (int Index = 0; Index < Result.Length; Index++)
        Result.Chars[Index] = static_cast<char>(UpperCaseKey(static_cast<uint8_t>(Result.Chars[Index])));
    return Result;
}

void ShowSwitchHelp() {
    ConsoleWriteLn();
    ConsoleWriteLn(Text("Command line switches/options:"));
    ConsoleWriteLn();
    ConsoleWriteLn(Text("/FILE    Screen output of the {Test first sector on target drive} option will"));
    ConsoleWriteLn(Text("         be copied to a file named KELDRON.TXT"));
    ConsoleWriteLn();
}
