#pragma once
// Each screen of the program written once, for the flow tests (the program's code over the fake PC)
// and the end-to-end tests (the real binary in a terminal) alike. The flow tests hold the program to
// this wording; the end-to-end tests check that the same lines reach a terminal, in their places and
// colours.
//
// A line is what its screen row reads: trailing blanks cut, as the fake's transcript and the
// terminal's rows both give them. A block ends where the program waits for a key; the key prompt
// stands on the row after it. Prompts are as written, with the blank that the cursor waits behind.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace screens {

typedef std::vector<std::string> Lines;

inline Lines Join(std::initializer_list<Lines> Parts) {
    Lines All;
    for (const Lines& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

// ---- Drives and prompts -------------------------------------------------------------------------

inline const std::string HardDrive0 = "Hard drive 0 (BIOS drive 80h)";
inline const std::string HardDrive1 = "Hard drive 1 (BIOS drive 81h)";

inline const std::string QuestionPrompt = "Continue (Y/N)? ";
inline const std::string MainMenuPrompt = "  Enter option (D,L,V,T,A, or Q): ";
inline const std::string AdvancedMenuPrompt = "  Enter option: ";
inline const std::string KeyPrompt = "Press a key to continue ";

// The row of a prompt: with the key it took echoed behind it, or, while it waits, without its blank.
inline std::string PromptRow(const std::string& Prompt, const std::string& Echo = "") {
    return Echo.empty() ? Prompt.substr(0, Prompt.size() - 1) : Prompt + Echo;
}

inline const std::string KeyPromptRow = PromptRow(KeyPrompt);

// The last line of a program ended by a run-time error at the procedure Where.
inline std::string RuntimeError(int Code, const std::string& Where) {
    return "Runtime error " + std::to_string(Code) + " at " + Where + ".";
}

// ---- Start-up ------------------------------------------------------------------------------------

inline const std::string Stars(55, '*');

inline std::string BannerDriveLine(const std::string& Drive) { return "TARGET DRIVE:  " + Drive; }
// Under it: what stands behind drive 80h, as the program describes it (shortened to fit).
inline std::string DescriptionRow(const std::string& Description) { return std::string(15, ' ') + Description; }

// From the top of the screen; the first row holds a single blank. All of it light gray. Description
// is what stands behind drive 80h.
inline Lines Banner(const std::string& Description) {
    return {
        "",
        Stars,
        "*  KELDRON, version 1.5   (July 2024)                 *",
        "*  Does a read/write test of the first sector.        *",
        "*  The first sector is where the MBR is stored.       *",
        "",
        Stars,
        "",
        BannerDriveLine(HardDrive0),
        DescriptionRow(Description),
        "",
    };
}

// The line on the error output after the switch help, for a parameter X that is no switch.
inline std::string UnknownSwitchLine(const std::string& X) { return "keldron: unknown switch '" + X + "' (try --help)"; }
// The same for a parameter that names an existing file or block device.
inline std::string WiredByVariablesLine(const std::string& X) {
    return "keldron: drives are wired by KELDRON_HD0/KELDRON_HD1, not named on the command line: KELDRON_HD0=" + X + " keldron";
}
inline std::string NotWired(int Drive) { return "not wired (set KELDRON_HD" + std::to_string(Drive) + ")"; }

// Under /FILE, after the banner; the key prompt follows, and the warning is written over its row.
inline const Lines ReportAnnouncement = {
    "Because you used the /FILE switch, I will copy the output of the",
    "{Test first sector on target drive} option to a file named:",
    "KELDRON.TXT",
    "",
};

// In light red. Its first line is written out to WarningColumns with blanks, so that it hides all
// of a key prompt left on its row.
inline const std::string WarningHead = " W A R N I N G  -";
inline const int WarningColumns = 30;
inline const Lines Warning = {
    WarningHead,
    "",
    " This program is for those who know what they are doing,",
    " or who are under the expert guidance of others.",
    "",
};

// After the banner, for a parameter that is not /FILE; the program ends after it.
inline const Lines SwitchHelp = {
    "",
    "Command line switches/options:",
    "",
    "/FILE    Screen output of the {Test first sector on target drive} option will",
    "         be copied to a file named KELDRON.TXT",
    "",
};

// After the banner, for more than one parameter; the program ends after it.
inline const Lines TooManySwitches = {
    "",
    "More than 1 switch/parameter in the command line.",
    "Aborting ...",
};

// ---- The main menu -------------------------------------------------------------------------------

inline std::string TargetLine(const std::string& Drive) { return "Target hard drive: " + Drive; }
inline std::string LoopModeLine(const std::string& State) { return "        Loop mode: " + State; }
inline std::string WiredLine(const std::string& Description) { return "         Wired to: " + Description; }

// Rows 1 to 15; the prompt stands on row 16. The drive, the loop mode and what stands behind the
// drive (Description) are yellow, the option keys cyan.
inline Lines MainMenu(const std::string& Drive, const std::string& Loop, const std::string& Description) {
    return {
        "",
        TargetLine(Drive),
        LoopModeLine(Loop),
        WiredLine(Description),
        "",
        "   [D] .... Change target hard drive (0-->1, 1-->0)",
        "   [L] .... Change loop mode (off-->on, on-->off)",
        "",
        "   [V] .... View first sector on target drive",
        "   [T] .... Test first sector on target drive",
        "",
        "   [A] .... Advanced menu",
        "",
        "   [Q] .... Quit program",
        "",
    };
}

// L under /FILE, after the echoed key; a key wait follows.
inline const std::string LoopRefused = "I will not set loop to on, because the /FILE switch was used.";
inline const Lines LoopRefusal = {"", LoopRefused, ""};

// ---- The advanced menu ---------------------------------------------------------------------------

// Rows 1 to 21; the prompt stands on row 22.
inline Lines AdvancedMenu(const std::string& Drive, const std::string& Description) {
    return {
        "",
        TargetLine(Drive),
        WiredLine(Description),
        "   [D] .... Change target hard drive (0-->1, 1-->0)",
        "",
        "   [C] .... Make a temporary copy of the first sector",
        "   [W] .... Write the copy back to the first sector",
        "   [G] .... Write the copy to file MBR.BIN",
        "   [H] .... Compare the copy to file MBR.BIN",
        "",
        "   [Z] .... Fill first sector with 00",
        "   [F] .... Fill first sector with FF",
        "   [5] .... Fill first sector with 55",
        "   [A] .... Fill first sector with AA",
        "   [I] .... Fill first sector with incrementing number",
        "   [R] .... Fill first sector with random data",
        "",
        "   [V] .... View first sector on target drive",
        "",
        "   [M] .... Return to main menu",
        "",
    };
}

// The screen of an operation under the echoed key: an empty line, the result, an empty line and
// the key prompt.
inline Lines ResultBlock(const Lines& Result) { return Join({{""}, Result, {"", KeyPromptRow}}); }

// The results of C, W and the fills: the ones that say "Done" are green, the others light red.
inline const std::string CopyDone = "Done.";
inline const std::string CopyFirst = "Do a copy first (option C).";
inline const std::string CopyWrittenBack = "Done. Verified good write of copy back to first sector.";
inline const std::string FillDone = "Done (with verification).";
inline const std::string VerificationFailed = "VERIFICATION FAILED";

// The sector file MBR.BIN: FileWait on a line of its own, then the result block. A run-time error
// ends the program on the line after FileWait instead.
inline const std::string FileWait = "Wait ...";
inline Lines FileResultBlock(const Lines& Result) { return Join({{"", FileWait}, ResultBlock(Result)}); }

// The results of G, * and H that went well, in green.
inline const std::string SavedToFile = "Done. First sector written to file MBR.BIN";
inline const std::string FileWrittenToSector = "Done. File MBR.BIN written to first sector.";
inline const std::string AllBytesSame = "All 512 bytes are the same.";
// H's result when Count bytes differ, in light red.
inline std::string NotTheSame(int Count) {
    return std::to_string(Count) + " of the 512 bytes " + (Count == 1 ? "is" : "are") + " not the same !!!";
}

// The error blocks of the sector file, in light red, each with its DOS code.
inline const std::string FileErrorIndent = "           ";
inline std::string DosCodeLine(int Code) {
    return FileErrorIndent + "Returned DOS error code = " + std::to_string(Code);
}
inline Lines OpenError(int Code) { return {"ERROR ==>  Unable to open the file MBR.BIN", DosCodeLine(Code)}; }
inline Lines CreateError(int Code) { return {"ERROR ==>  Can't create output file MBR.BIN", DosCodeLine(Code)}; }
inline Lines EraseError(int Code) { return {"ERROR ==>  Can't erase existing output file MBR.BIN", DosCodeLine(Code)}; }
inline const Lines SizeError = {"ERROR ==>  File MBR.BIN is not 512 bytes long."};
inline Lines ReadError(int Position, int Code) {
    return {
        "ERROR ==>  File MBR.BIN present and 512 bytes long,",
        FileErrorIndent + "but an error whilst reading the file.",
        FileErrorIndent + "At byte count = " + std::to_string(Position),
        DosCodeLine(Code),
    };
}

// ---- The viewer and the debug dumps ----------------------------------------------------------------

// The viewer's line for the 16 bytes at Offset: the offset, the bytes in hex in two groups of
// eight, and the bytes as characters (a dot for each byte outside 32..126). 74 characters.
inline std::string DumpLine(const std::vector<uint8_t>& Sector, int Offset) {
    char Piece[8];
    std::snprintf(Piece, sizeof Piece, "%04X:  ", Offset);
    std::string Line = Piece;
    for (int Index = 0; Index < 16; Index++) {
        if (Index == 8) Line += ' ';
        std::snprintf(Piece, sizeof Piece, "%02X ", Sector[Offset + Index]);
        Line += Piece;
    }
    Line += "  ";
    for (int Index = 0; Index < 16; Index++) {
        uint8_t Byte = Sector[Offset + Index];
        Line += Byte >= 32 && Byte <= 126 ? static_cast<char>(Byte) : '.';
    }
    return Line;
}

// Dump lines First to Last (1 to 32) as their rows read.
inline Lines DumpRows(const std::vector<uint8_t>& Sector, int First, int Last) {
    Lines Rows;
    for (int Line = First; Line <= Last; Line++) {
        std::string Row = DumpLine(Sector, 16 * (Line - 1));
        Row.erase(Row.find_last_not_of(' ') + 1);
        Rows.push_back(Row);
    }
    return Rows;
}

// The whole sector after the key wait between its halves: the second half is written from the row
// where the first prompt stood.
inline Lines WholeDump(const std::vector<uint8_t>& Sector) {
    return Join({DumpRows(Sector, 1, 16), {""}, DumpRows(Sector, 17, 32), {"", KeyPromptRow}});
}

// V, under the echoed key: the first half and its key wait, then the whole sector.
inline Lines ViewFirstHalf(const std::vector<uint8_t>& Sector) {
    return Join({{"", ""}, DumpRows(Sector, 1, 16), {"", KeyPromptRow}});
}
inline Lines ViewWhole(const std::vector<uint8_t>& Sector) { return Join({{"", ""}, WholeDump(Sector)}); }

// 1 and 2, under the echoed key: the title and its key wait, then the buffer as V shows a sector.
inline std::string DebugTitle(int Buffer) { return "DEBUG: Buffer #" + std::to_string(Buffer) + " follows:"; }
inline Lines DebugTitleBlock(int Buffer) { return {"", DebugTitle(Buffer), "", KeyPromptRow}; }
inline Lines DebugDump(int Buffer, const std::vector<uint8_t>& Sector) {
    return Join({{"", DebugTitle(Buffer), ""}, WholeDump(Sector)});
}

// ---- The first-sector test -----------------------------------------------------------------------

inline const std::string Separator(63, '-');

// TEST #1 up to its read; FirstReadDone (green) follows when the read worked.
inline const Lines FirstReadAttempt = {
    "",
    Separator,
    "TEST #1 - Test read of first sector",
    Separator,
    "Can I even read the first sector ?",
    "Giving it a try ...",
};
inline const std::string FirstReadDone = "YES, first sector successfully read.";

// TESTs #2 to #7. Each step is as written, waiting for its verdict: "Done" after steps 1 and 2,
// "Yes" (green) or "NO" (light red) after step 3. Expected names what the bytes should be.
struct PatternTest {
    std::string Heading, Step1, Step2, Step3, Expected;
};
inline const PatternTest PatternTests[6] = {
    {"TEST #2 - Read/write using 00", "Step 1: Writing 00h to all bytes in first sector ... ",
     "Step 2: Reading back first sector .................. ", "Step 3: Are all read back bytes 00h ? .............. ", "00h"},
    {"TEST #3 - Read/write using FF", "Step 1: Writing FFh to all bytes in first sector ... ",
     "Step 2: Reading back first sector .................. ", "Step 3: Are all read back bytes FFh ? .............. ", "FFh"},
    {"TEST #4 - Read/write using 55", "Step 1: Writing 55h to all bytes in first sector ... ",
     "Step 2: Reading back first sector .................. ", "Step 3: Are all read back bytes 55h ? .............. ", "55h"},
    {"TEST #5 - Read/write using AA", "Step 1: Writing AAh to all bytes in first sector ... ",
     "Step 2: Reading back first sector .................. ", "Step 3: Are all read back bytes AAh ? .............. ", "AAh"},
    {"TEST #6 - Read/write using incrementing numbers", "Step 1: Writing incrementing bytes to first sector ... ",
     "Step 2: Reading back first sector .................... ", "Step 3: Are all read back bytes as expected ? ........ ",
     "as expected"},
    {"TEST #7 - Read/write using random numbers", "Step 1: Writing random bytes to first sector ......... ",
     "Step 2: Reading back first sector .................... ", "Step 3: Are all read back bytes as expected ? ........ ",
     "as expected"},
};

inline Lines TestHeading(const PatternTest& Test) { return {Separator, Test.Heading, Separator}; }
inline Lines PassedTest(const PatternTest& Test) {
    return Join({TestHeading(Test), {Test.Step1 + "Done", Test.Step2 + "Done", Test.Step3 + "Yes", ""}});
}

// The end of every run that got past TEST #1; WriteBack waits for "Done" (green).
inline const Lines RestoreHeading = {Separator, "Restoring first sector to what it was originally.", Separator};
inline const std::string WriteBack = "Writing back first sector ..... ";

// A run that passes, block by block: TEST #1, TESTs #2 to #7 and the restore.
inline std::vector<Lines> PassingRun() {
    std::vector<Lines> Blocks = {Join({FirstReadAttempt, {FirstReadDone, ""}})};
    for (const PatternTest& Test : PatternTests) Blocks.push_back(PassedTest(Test));
    Blocks.push_back(Join({RestoreHeading, {WriteBack + "Done", ""}}));
    return Blocks;
}

// The status report of a failed transfer, which also ends a step's line left open; the code line
// and the line above it are light red.
inline std::string BiosCodeLine(uint8_t Status, const std::string& Words) {
    char Hex[4];
    std::snprintf(Hex, sizeof Hex, "%02X", Status);
    return "BIOS error code = " + std::string(Hex) + "       ('" + Words + "')";
}
inline Lines BiosReport(const std::string& CodeLine) {
    return {"", "The BIOS reported an an error when I attempting that.", CodeLine, "", "Aborting ...", ""};
}

// After step 3's "NO": Bad bytes of the 512 were not what Expected names.
inline Lines MismatchReport(int Bad, const std::string& Expected) {
    return {"", std::to_string(Bad) + " of the 512 bytes are not " + Expected + " !!!", "", "Aborting ...", ""};
}

// What an ending program says when it has put the kept sector back (green).
inline const std::string PutBack = "First sector written back to what it was originally.";

// ---- The report file KELDRON.TXT -------------------------------------------------------------------

// Its header for a program started at Stamp ("dd/mm/yyyy hh:mm:ss") on Drive; the file holds every
// line with CR LF, blanks included.
inline Lines ReportFileHeader(const std::string& Stamp, const std::string& Drive = HardDrive0) {
    return {
        "",
        Stars,
        "*  KELDRON version 1.5",
        "*  ",
        "*  Executed    : " + Stamp + "  (dd/mm/yyyy hh:mm:ss)",
        "*  Target Drive: " + Drive,
        Stars,
        "",
    };
}

// Lines as the report file holds them: each ended by CR LF.
inline std::string AsReportFile(const Lines& Shown) {
    std::string Bytes;
    for (const std::string& Line : Shown) Bytes += Line + "\r\n";
    return Bytes;
}

}  // namespace screens
