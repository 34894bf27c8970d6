// The real program on the terminals and outputs people give it: a locale without UTF-8, a light
// theme (the PC's black background), NO_COLOR, a terminal too small for the screens, no terminal at
// all (a plain transcript in a file), and a step that keeps the screen waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "screens.h"

using namespace e2e;

namespace {

struct TerminalFixture : ImageFixture {};

// The code points of a row as the emulator holds them, one per column.
std::vector<uint32_t> CodePoints(const std::string& Utf8) {
    std::vector<uint32_t> Points;
    for (size_t Index = 0; Index < Utf8.size();) {
        unsigned char Lead = static_cast<unsigned char>(Utf8[Index]);
        int Length = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
        uint32_t Point = Length == 1 ? Lead : Lead & (0x3F >> (Length - 1));
        for (int Next = 1; Next < Length && Index + Next < Utf8.size(); Next++)
            Point = (Point << 6) | (static_cast<unsigned char>(Utf8[Index + Next]) & 0x3F);
        Points.push_back(Point);
        Index += static_cast<size_t>(Length);
    }
    return Points;
}

// A session that shows glyphs without an ASCII form: Esc at the question echoes a left arrow, and
// Esc at the menu ends the program with the same echo. Returns every row that showed.
std::vector<std::string> GlyphSession(TerminalFixture& Fixture, const std::string& Locale, std::string& Raw) {
    Terminal Term;
    EXPECT_TRUE(Term.Start(Fixture.Dir.Path(), {{"KELDRON_HD0", Fixture.Image}, {"LC_ALL", Locale}}));
    EXPECT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    Term.Send(KeyEsc);
    EXPECT_TRUE(Term.WaitForBells(1)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("y");
    EXPECT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Term.Screen();
    Term.Send(KeyEsc);
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    Raw = Term.RawOutput();
    return Term.Transcript();
}

}  // namespace

// Under a locale without UTF-8 no byte 0x80..0x9F reaches the terminal (an 8-bit terminal takes
// them for controls; 0x90 of the UTF-8 left arrow starts a device control string and freezes it),
// and every glyph keeps its one column: the rows are those of a UTF-8 terminal, with ASCII
// stand-ins where the glyphs have no ASCII form.
TEST_F(TerminalFixture, WithoutUtf8EveryGlyphIsOneAsciiByteInTheSameColumn) {
    std::string Utf8Raw, AsciiRaw;
    std::vector<std::string> Utf8Rows = GlyphSession(*this, "C.UTF-8", Utf8Raw);
    std::vector<std::string> AsciiRows = GlyphSession(*this, "C", AsciiRaw);
    int Arrows = 0;
    for (size_t At = Utf8Raw.find("\xe2\x86\x90"); At != std::string::npos; At = Utf8Raw.find("\xe2\x86\x90", At + 1)) Arrows++;
    EXPECT_EQ(Arrows, 2) << "the UTF-8 session shows the arrow itself";
    for (unsigned char Byte : AsciiRaw) ASSERT_LT(Byte, 0x80) << "a byte of 0x80 or more without UTF-8";
    ASSERT_EQ(AsciiRows.size(), Utf8Rows.size());
    int StandIns = 0;
    for (size_t Row = 0; Row < Utf8Rows.size(); Row++) {
        std::vector<uint32_t> Wide = CodePoints(Utf8Rows[Row]);
        const std::string& Narrow = AsciiRows[Row];
        ASSERT_EQ(Narrow.size(), Wide.size()) << "row " << Row << ": " << Utf8Rows[Row] << " | " << Narrow;
        for (size_t Column = 0; Column < Wide.size(); Column++) {
            if (Wide[Column] == static_cast<unsigned char>(Narrow[Column])) continue;
            EXPECT_GE(Wide[Column], 0x80u) << "row " << Row << " column " << Column + 1;
            EXPECT_EQ(Narrow[Column], '<') << "the left arrow's stand-in";
            StandIns++;
        }
    }
    EXPECT_EQ(StandIns, 1) << "the menu's echo of Esc (the question's went with the menu's clear)";
}

// The PC screen is drawn on black, so a light theme shows its colours as meant; at the end the
// terminal gets its own colours back.
TEST_F(TerminalFixture, TheScreenIsBlackAndTheTerminalsColoursComeBack) {
    Terminal Term;
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    EXPECT_EQ(Term.RawOutput().rfind("\x1b[40m\x1b[H\x1b[2J", 0), 0u) << "the first clear is on black";
    for (int Row : {1, 2, 6, 16, 25}) {
        for (int Column : {1, 4, 20, 80}) EXPECT_EQ(Term.Background(Row, Column), 0) << Row << "," << Column;
    }
    EXPECT_EQ(Term.Foreground(6, 4), 3);
    EXPECT_EQ(Term.Foreground(2, 20), 14);
    ExitStatus Status = QuitFromMainMenu(Term);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    const std::string& Raw = Term.RawOutput();
    EXPECT_GT(Raw.rfind("\x1b[0m"), Raw.rfind("\x1b[40;")) << "the reset comes after the last colour";
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

// NO_COLOR drops every colour, the black background too, and keeps the cursor handling; set but
// empty it changes nothing.
TEST_F(TerminalFixture, NoColorDropsTheColoursButNotTheCursorHandling) {
    const std::regex Sgr("\x1b\\[[0-9;]*m");
    for (const char* Value : {"1", ""}) {
        SCOPED_TRACE(std::string("NO_COLOR=") + Value);
        Terminal Term;
        ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}, {"NO_COLOR", Value}}));
        ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
        Term.Send("y");
        ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << Term.Screen();
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
        const std::string& Raw = Term.RawOutput();
        EXPECT_NE(Raw.find("\x1b[H\x1b[2J"), std::string::npos);
        EXPECT_EQ(Term.Row(2), "Target hard drive: Hard drive 0 (BIOS drive 80h)");
        bool Coloured = std::regex_search(Raw, Sgr);
        EXPECT_EQ(Coloured, Value[0] == 0) << Raw.substr(0, 200);
        EXPECT_EQ(Term.Background(2, 1), Value[0] == 0 ? 0 : -1);
        EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    }
}

// A terminal too small for the screens is named before the screen starts, with the size needed
// and the size there, and the program goes on after a key; 80x24 and larger say nothing.
TEST_F(TerminalFixture, ATerminalTooSmallForTheScreensIsNamedAtStart) {
    struct SizeCase {
        int Rows, Columns;
        bool Note;
    };
    const SizeCase Cases[] = {{20, 60, true}, {25, 79, true}, {21, 80, true}, {22, 80, false},
                              {24, 80, false}, {25, 80, false}, {50, 132, false}};
    const std::string Note = "keldron: the screens need a terminal of at least 80x22 (columns x rows); this one is ";
    for (const SizeCase& Case : Cases) {
        std::string Size = std::to_string(Case.Columns) + "x" + std::to_string(Case.Rows);
        SCOPED_TRACE(Size);
        Terminal Term;
        Term.SetWindowSize(Case.Rows, Case.Columns);
        ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
        if (Case.Note) {
            ASSERT_TRUE(Term.WaitForText("Press a key to go on, Esc to end.")) << Term.Screen();
            EXPECT_NE(PlainText(Term.RawOutput()).find(Note + Size + ".\n"), std::string::npos) << Term.RawOutput();
            // It waits for the key: no screen yet.
            Term.Pump(300);
            EXPECT_EQ(Term.OutputCount("KELDRON, version 1.5"), 0);
            Term.Send(" ");
        }
        ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
        if (!Case.Note) {
            EXPECT_EQ(Term.OutputCount("the screens need"), 0) << Term.RawOutput();
        }
        Term.Send("n");
        ExitStatus Status = Term.WaitForExit();
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    }
}

TEST_F(TerminalFixture, EscAtTheSizeNoteEndsBeforeTheScreen) {
    Terminal Term;
    Term.SetWindowSize(20, 60);
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}));
    ASSERT_TRUE(Term.WaitForText("Press a key to go on, Esc to end.")) << Term.Screen();
    Term.Send(KeyEsc);
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.OutputCount("KELDRON, version 1.5"), 0);
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
}

// With stdout to a file the screen is a plain transcript: the same lines and line ends, no escape
// sequence, no carriage return that goes back over a line, and each key prompt a line of its own.
TEST_F(TerminalFixture, StdoutToAFileIsAPlainTranscriptOfEveryLine) {
    const std::string Screen = Dir.File("screen.txt");
    PipedRun Run = RunToFile(Dir.Path(), {{"KELDRON_HD0", Image}}, "yt" + std::string(8, ' ') + "av  mq", Screen);
    EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
    EXPECT_EQ(Run.Output, "") << "nothing on stderr";
    Bytes Written = ReadFileBytes(Screen);
    std::string Text(Written.begin(), Written.end());
    EXPECT_EQ(Text.find('\x1b'), std::string::npos);
    EXPECT_EQ(Text.find('\a'), std::string::npos);
    for (size_t At = Text.find('\r'); At != std::string::npos; At = Text.find('\r', At + 1))
        ASSERT_EQ(Text.substr(At, 2), "\r\n") << "a carriage return that is no line end, at byte " << At;

    std::vector<std::string> Lines;
    for (size_t Start = 0, End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2)
        Lines.push_back(Text.substr(Start, End - Start));
    const std::string Sep(63, '-');
    const std::vector<std::string> Expected = {
        " ",
        "*  KELDRON, version 1.5   (July 2024)                 *",
        "TARGET DRIVE:  Hard drive 0 (BIOS drive 80h)",
        " W A R N I N G  -             ",
        " or who are under the expert guidance of others.",
        "Continue (Y/N)? Y",
        "Target hard drive: Hard drive 0 (BIOS drive 80h)",
        "        Loop mode: off",
        "   [T] .... Test first sector on target drive",
        "  Enter option (D,L,V,T,A, or Q): T",
        Sep,
        "TEST #1 - Test read of first sector",
        "Giving it a try ...",
        "YES, first sector successfully read.",
        "Press a key to continue ",
        "TEST #2 - Read/write using 00",
        "Step 1: Writing 00h to all bytes in first sector ... Done",
        "Step 2: Reading back first sector .................. Done",
        "Step 3: Are all read back bytes 00h ? .............. Yes",
        "Press a key to continue ",
        "TEST #7 - Read/write using random numbers",
        "Step 3: Are all read back bytes as expected ? ........ Yes",
        "Restoring first sector to what it was originally.",
        "Writing back first sector ..... Done",
        "Press a key to continue ",
        "  Enter option (D,L,V,T,A, or Q): A",
        "   [R] .... Fill first sector with random data",
        "  Enter option: V",
        screens::DumpLine(SampleMbr(), 0),
        screens::DumpLine(SampleMbr(), 0xF0),
        "Press a key to continue ",
        screens::DumpLine(SampleMbr(), 0x100),
        screens::DumpLine(SampleMbr(), 0x1F0),
        "Press a key to continue ",
        "  Enter option: M",
        "  Enter option (D,L,V,T,A, or Q): Q",
        " ",
    };
    size_t Next = 0;
    for (const std::string& Line : Expected) {
        auto Found = std::find(Lines.begin() + static_cast<long>(Next), Lines.end(), Line);
        ASSERT_NE(Found, Lines.end()) << "missing, or out of order: [" << Line << "]\n" << Text;
        Next = static_cast<size_t>(Found - Lines.begin()) + 1;
    }
    EXPECT_EQ(Next, Lines.size()) << "the shutdown's blank is the last line";
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Press a key to continue "), 10);
    Bytes After = ReadFileBytes(Image);
    ASSERT_EQ(After.size(), 1u << 20);
    EXPECT_EQ(FirstDifference(SampleMbr(), Bytes(After.begin(), After.begin() + 512)), "") << "the test put the sector back";
}

// The step that takes its time is on the screen while it lasts, not only once it is over: the hold
// of a drive that another program has locked (the test holds the image's lock; the hold waits up
// to 5 s for it), and a write that the drive keeps for 6 s (strace holds the first pattern's write
// at its entry). Each text is looked for well inside its wait.
TEST_F(TerminalFixture, TheStepThatTakesItsTimeIsOnTheScreenMeanwhile) {
    SKIP_WITHOUT_STRACE();
    int Lock = open(Image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Lock, 0);
    ASSERT_EQ(flock(Lock, LOCK_EX), 0);
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {},
                           Strace(Dir.File("trace.log"), {"pwrite64:delay_enter=6000000:when=1"})));
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << Term.Screen();
    Term.Send("t");
    bool HoldShown = Term.WaitForText("Giving it a try ...", 4000);
    close(Lock);
    ASSERT_TRUE(HoldShown) << "while the hold waits\n" << Term.Screen();
    ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
    Term.Send(" ");
    const std::string Write = screens::PatternTests[0].Step1;
    EXPECT_TRUE(Term.WaitForText(Write, 4000)) << "while the write is held\n" << Term.Screen();
    EXPECT_EQ(PlainText(Term.RawOutput()).find(Write + "Done"), std::string::npos) << "the write was over already";
    ASSERT_TRUE(Term.AnswerPromptsUntil(MainMenuPrompt, 2, 30000)) << Term.Screen();
    Term.Send("q");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status) << "\n" << Term.Screen();
    ExpectImageUnchanged("after the run");
}
