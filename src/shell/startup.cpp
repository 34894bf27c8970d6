/*
 * Takes the program from its command line to its exit code. Long options are answered first and
 * return without the start-up screen; otherwise ProgramMain starts the drives, installs the exit
 * hooks, sets the shared state, shows the banner and only then reads the DOS switch. FileSwitch
 * carries that switch from ReadCommandLine to the step that opens the report. After the warning
 * and a yes, kept sectors are recovered and the main menu runs until it ends.
 */
#include "shell/startup.h"

#include <cstdio>
#include <cstring>

#include "advanced/copy.h"
#include "console/output.h"
#include "console/report.h"
#include "firstsector/sequence.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/process.h"
#include "sector/buffers.h"
#include "sector/recovery.h"
#include "sector/random.h"
#include "shell/mainmenu.h"
#include "shell/menu.h"
#include "shell/commandline.h"
#include "shell/longoptions.h"
#include "shell/shutdown.h"
#include "shell/unattended.h"

#ifndef KELDRON_VERSION
#error "KELDRON_VERSION (the project's version) must be defined by the build"
#endif

static const char Asterisks[] = "*******************************************************";
static const char FileSwitchName[] = "/FILE";
// Under the drive's name on the start-up screen: what stands behind it.
static const char DescriptionIndent[] = "               ";

// KELDRON_VERSION has to be a quoted string: it is joined to its neighbours as adjacent literals,
// which a bare number would not allow.
static const char VersionLine[] = "keldron " KELDRON_VERSION "\n";

// The usage, for --help: on the standard output, plain lines, no screen.
static const char* const UsageLines[] = {
    "Usage: keldron [/FILE]",
    "       keldron --test [--json] [--passes N]",
    "       keldron --help | --version",
    "",
    "Tests whether the first sector (LBA 0, the MBR) of a drive can be read and written",
    "reliably, on a full-screen 80x25 console, and offers single operations on that sector.",
    "It overwrites that sector: wire image files or loop devices until you are sure.",
    "",
    "  /FILE           copy the test's output to KELDRON.TXT in the current directory",
    "                  (any letter case)",
    "  --test          run the first-sector test of Hard drive 0 (KELDRON_HD0) with no",
    "                  screen and no key; the test's lines and a verdict on stdout",
    "                  (PASSED, FAILED, TEST DATA LEFT or STOPPED, then the drive)",
    "  --json          with --test: one JSON document on stdout instead of the lines",
    "  --passes N      with --test: N passes (1 to 1000000), ending at the first failure",
    "  --help, -h      show this help and exit",
    "  --version, -V   show the version and exit",
    "                  (long options in any letter case; they go with no DOS switch)",
    "",
    "Environment:",
    "  KELDRON_HD0     image file or block device behind Hard drive 0 (BIOS drive 80h)",
    "  KELDRON_HD1     image file or block device behind Hard drive 1 (BIOS drive 81h)",
    "  KELDRON_FORCE   1: use a block device that the system uses (mounted, swap, RAID, LVM)",
    "  XDG_STATE_HOME  kept copies of the first sector go to $XDG_STATE_HOME/keldron/",
    "                  (~/.local/state/keldron/ when unset)",
    "  NO_COLOR        set and not empty: no colours",
    "",
    "Example:",
    "  KELDRON_HD0=/dev/sdb keldron",
    "",
    "Exit status of the screens:",
    "  0      an ordinary end: Q, Esc, N at the question, the switch help, --help, --version",
    "  1      the keyboard input ended",
    "  2      a wired drive refused at start",
    "  3      a drive still holds test data; its kept copy is on disk",
    "  N      a run-time error with DOS error code N (\"Runtime error N at PLACE.\")",
    "  128+N  ended by signal N",
    "",
    "Exit status of --test:",
    "  0      every test passed; the kept sector is back and verified",
    "  1      a test failed by what the drive did; the drive holds its own sector",
    "  2      refused before any pattern was written (also a usage error)",
    "  3      the drive still holds test data; its kept copy is named on stderr",
    "  4      the verdict could not be written to stdout",
    "  128+N  ended by signal N, after the kept sector went back",
    "",
    "See keldron(1).",
};

// A Text is counted characters, so a terminator is added for WriteMessageLine; the extra byte
// leaves room for it when Line is filled to TextCapacity.
static void WriteMessageText(const Text& Line) {
    char Chars[TextCapacity + 1];
    std::memcpy(Chars, Line.Chars, Line.Length);
    Chars[Line.Length] = '\0';
    WriteMessageLine(Chars);
}

// After the switch help, for the error output: what was wrong with Parameter. A path given as the
// parameter was meant as a drive. The line goes out whole, however long the parameter.
static void ExplainUnknownSwitch(const Text& Parameter) {
    // The 160 bytes beyond the parameter hold the fixed words, 105 characters in the longer
    // message, and the terminating zero.
    char Line[TextCapacity + 160];
    if (NamesFileOrBlockDevice(Parameter))
        std::snprintf(Line, sizeof Line,
                      "keldron: drives are wired by KELDRON_HD0/KELDRON_HD1, not named on the command line: KELDRON_HD0=%.*s keldron",
                      Parameter.Length, Parameter.Chars);
    else
        std::snprintf(Line, sizeof Line, "keldron: unknown switch '%.*s' (try --help)", Parameter.Length, Parameter.Chars);
    WriteMessageLine(Line);
}

static void Initialise() {
    SeedRandom();
    SetColourTextMode();
    // Starting from 81h lets the toggle arrive at 80h, Hard drive 0, which the banner then names.
    // With 80h here the program would start on the other drive.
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
    // The indent is as wide as "TARGET DRIVE:  ", 15 columns, so the description starts under the
    // drive's name; on an 80-column screen it has 80 - 1 - 15 = 64 left.
    ConsoleWriteLn(Text(DescriptionIndent) + FittedDescription(TargetDrive, static_cast<int>(sizeof DescriptionIndent - 1)));
    ConsoleWriteLn();
}

// False when the command line ends the program here.
static bool ReadCommandLine() {
    Text Line = CommandLine();
    uint8_t Count = ParamCount(Line);
    // Refused before either parameter is looked at, so /FILE given twice ends the program too.
    if (Count >= 2) {
        ConsoleWriteLn();
        ConsoleWriteLn(Text("More than 1 switch/parameter in the command line."));
        ConsoleWriteLn(Text("Aborting ..."));
        return false;
    }
    if (Count == 1) {
        Text Parameter = ParamStr(Line, 1);
        // The parameter is put in upper case first, so /file matches; FileSwitchName itself must
        // therefore stay in upper case.
        if (UpperCaseText(Parameter) != Text(FileSwitchName)) {
            ShowSwitchHelp();
            ExplainUnknownSwitch(Parameter);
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
    // Opened after the key press and with the name the target has now; the menu can change the
    // target later.
    OpenReport(TargetDriveName);
}

static void ShowWarning() {
    SetTextColour(LightRed);
    // The trailing blanks matter after AnnounceReport: its prompt is 24 columns wide and its erase
    // covers 20, so a line that stopped at the dash in column 17 would leave the letters "nue" of
    // "continue" standing in columns 21 to 23.
    ConsoleWriteLn(Text(" W A R N I N G  -             "));
    ConsoleWriteLn();
    ConsoleWriteLn(Text(" This program is for those who know what they are doing,"));
    ConsoleWriteLn(Text(" or who are under the expert guidance of others."));
    SetTextColour(LightGray);
    ConsoleWriteLn();
}

// The usage text promises this status for a usage error, and a refused --test run gives the same
// one.
static const int UsageErrorCode = 2;

// A command line of long options: --help and --version are answered on the standard output before
// the screen starts and before any drive is looked at; --test runs with no screen at all. A usage
// error is one line on the error output.
static int RunLongOptions(const LongOptions& Options, const Text& Error) {
    // Checked first, so an error wins over --help or --version on the same line; with both of
    // those given, --version wins.
    if (Error.Length != 0) {
        WriteMessageText(Text("keldron: ") + Error);
        return UsageErrorCode;
    }
    if (Options.Version) {
        WriteStandardOutput(Text(VersionLine));
        return 0;
    }
    if (Options.Help) {
        for (const char* UsageLine : UsageLines) WriteStandardOutput(Text(UsageLine) + "\n");
        return 0;
    }
    // Reached when neither was asked for. The test starts here without a look at whether --test
    // was given, so another long option that does not run it has to be answered above. Passes is 0
    // without --passes and means one pass.
    return RunUnattendedTest(Options.Json, Options.Passes);
}

int ProgramMain() {
    LongOptions Options;
    Text Error;
    // A true return leaves the road of the screens here: the hooks below are not installed, and
    // RunUnattendedTest sets its own.
    if (ReadLongOptions(CommandLine(), Options, Error)) return RunLongOptions(Options, Error);
    StartDrives();
    // Set once StartDrives has returned, so an end inside it does not run these two.
    ExitProc = ProgramExitHook;
    FinalLinesProc = ProgramFinalLines;
    Initialise();
    ShowBanner();
    // A command line refused here still gives exit code 0, as the usage text says of the switch
    // help.
    if (!ReadCommandLine()) return 0;
    if (FileSwitch) AnnounceReport();
    ShowWarning();
    // An answer of no skips ShutDown, so a report opened above is left for SalvageReport in the
    // exit hook to bring to its file.
    if (!AskYesNo(Text("Continue (Y/N)? "))) {
        // An unfinished test of an earlier run stays unnoticed on the screen, but not at the end.
        NoteRecordsLeftAtStart();
        return 0;
    }
    ConsoleWriteLn();
    // Comes before the menu, so that what an unfinished earlier test left is dealt with before an
    // option can write to the drive.
    RecoverKeptSectors();
    MainMenu();
    ShutDown();
    return 0;
}

// The help on the console for a wrong switch; --help prints UsageLines instead. A change to /FILE
// or to its file name belongs in both, and in AnnounceReport.
void ShowSwitchHelp() {
    ConsoleWriteLn();
    ConsoleWriteLn(Text("Command line switches/options:"));
    ConsoleWriteLn();
    ConsoleWriteLn(Text("/FILE    Screen output of the {Test first sector on target drive} option will"));
    ConsoleWriteLn(Text("         be copied to a file named KELDRON.TXT"));
    ConsoleWriteLn();
}
