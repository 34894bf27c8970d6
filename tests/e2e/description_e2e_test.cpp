// What stands behind each drive, as the real program describes it on its screens: images,
// read-only images, loop devices and their partitions, a drive not wired, a path too long for its
// row and one with control bytes in it. And what the command line answers before any screen: the
// usage, the version, a parameter that is no switch; and start notes with stderr in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "needs.h"
#include "harness.h"
#include "screens.h"

using namespace e2e;
using namespace screens;

namespace {

// The sample first sector's partition: 63,488 sectors from LBA 2048, which ends the image.
const size_t PartitionedImageSize = 32u << 20;
const int DescriptionRowNumber = 10;
const int MainWiredRow = 4;
const int AdvancedWiredRow = 3;

std::string Shortened(const std::string& Path, size_t Columns) {
    if (Path.size() <= Columns) return Path;
    size_t Head = (Columns - 3) / 2;
    return Path.substr(0, Head) + "..." + Path.substr(Path.size() - (Columns - 3 - Head));
}

// Description as a row of Columns columns shows it: whole when it fits, else only its paths are
// shortened, each in its middle (its start and the larger end kept, "..." between): the wired
// path before " (" and the file or disk after " of ", up to ", " or the closing ")". The room that
// the other words leave is shared: a path within half of it stays whole and the other gets the rest.
std::string Fitted(const std::string& Description, size_t Columns) {
    if (Description.size() <= Columns) return Description;
    size_t Open = Description.find(" (");
    std::string Path = Description.substr(0, Open), Words = Description.substr(Open), Backing, End;
    size_t Of = Words.find(" of ");
    if (Of != std::string::npos) {
        size_t After = Of + 4;
        size_t Stop = std::min(Words.find(", ", After), Words.size() - 1);
        Backing = Words.substr(After, Stop - After);
        End = Words.substr(Stop);
        Words = Words.substr(0, After);
    }
    size_t Room = Columns - Words.size() - End.size();
    if (Backing.empty()) return Shortened(Path, Room) + Words;
    size_t Half = Room / 2;
    if (Path.size() <= Half) return Path + Words + Shortened(Backing, Room - Path.size()) + End;
    if (Backing.size() <= Half) return Shortened(Path, Room - Backing.size()) + Words + Backing + End;
    return Shortened(Path, Half) + Words + Shortened(Backing, Half) + End;
}
std::string OnStartup(const std::string& Description) { return Fitted(Description, 64); }  // columns 16..79
std::string InMenus(const std::string& Description) { return Fitted(Description, 60); }    // columns 20..79

struct DescriptionFixture : ImageFixture {
    // Starts the program with Env, steps through a note at start when one waits, and checks the
    // start-up screen's row under the drive; then Y, and the main menu's row, each as it fits.
    void ExpectStartupAndMainMenu(Terminal& Term, const Environment& Env, const std::string& Description) {
        ASSERT_TRUE(Term.Start(Dir.Path(), Env));
        ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
        EXPECT_EQ(Term.Row(DescriptionRowNumber), DescriptionRow(OnStartup(Description))) << Term.Screen();
        EXPECT_EQ(Term.Foreground(DescriptionRowNumber, 16), 7);
        EXPECT_EQ(Term.Row(DescriptionRowNumber + 1), "");
        EXPECT_EQ(Term.Row(12), WarningHead);
        EXPECT_EQ(Term.Row(17), PromptRow(QuestionPrompt));
        Term.Send("y");
        ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << Term.Screen();
        EXPECT_EQ(Term.Row(MainWiredRow), WiredLine(InMenus(Description))) << Term.Screen();
        EXPECT_EQ(Term.Foreground(MainWiredRow, 19), 7);
        EXPECT_EQ(Term.Foreground(MainWiredRow, 20), 14);
        EXPECT_EQ(Term.Row(MainWiredRow + 1), "");
    }
    void Quit(Terminal& Term) {
        ExitStatus Status = QuitFromMainMenu(Term);
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    }
};

}  // namespace

// An image, a read-only image on drive 81h: each description on its screens, following D in both
// menus; the report file's header as it always was.
TEST_F(DescriptionFixture, ImagesAndAReadOnlyImageOnEveryScreenAndAfterD) {
    const std::string ReadOnly = Dir.File("ro.img");
    MakeImage(ReadOnly, SampleMbr(), 3u << 20);
    ASSERT_EQ(chmod(ReadOnly.c_str(), 0444), 0);
    const std::string Zero = ImageDescription(Image);
    const std::string One = ImageDescription(ReadOnly, "3.0 MiB", true);

    Terminal Term;
    ExpectStartupAndMainMenu(Term, {{"KELDRON_HD0", Image}, {"KELDRON_HD1", ReadOnly}}, Zero);
    EXPECT_EQ(Term.RowRange(1, 15), MainMenu(HardDrive0, "off", InMenus(Zero)));
    int Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Term.Screen();
    EXPECT_EQ(Term.RowRange(1, 15), MainMenu(HardDrive1, "off", InMenus(One)));
    Term.Send("a");
    ASSERT_TRUE(Term.WaitForText(AdvancedMenuPrompt)) << Term.Screen();
    EXPECT_EQ(Term.RowRange(1, 21), AdvancedMenu(HardDrive1, InMenus(One)));
    EXPECT_EQ(Term.Foreground(AdvancedWiredRow, 20), 14);
    int Advanced = Term.OutputCount(AdvancedMenuPrompt);
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, Advanced + 1)) << Term.Screen();
    EXPECT_EQ(Term.RowRange(1, 21), AdvancedMenu(HardDrive0, InMenus(Zero)));
    Menus = Term.OutputCount(MainMenuPrompt);
    Term.Send("m");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Term.Screen();
    Quit(Term);
}

// Sizes in MiB with one decimal, in GiB once the MiB would reach 1024, rounded to the nearest tenth.
TEST_F(DescriptionFixture, SizesInMiBOrGiBWithOneDecimal) {
    struct Row {
        unsigned long long Bytes;
        const char* Shown;
    };
    const Row Rows[] = {
        {512, "0.0 MiB"},
        {1572864, "1.5 MiB"},
        {1073636966ull, "1023.9 MiB"},  // 1023.90 MiB
        {1073689395ull, "1023.9 MiB"},  // just under 1023.95 MiB
        {1073689396ull, "1.0 GiB"},     // just over: never "1024.0 MiB"
        {(10ull << 30) + (1ull << 29), "10.5 GiB"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Shown);
        const std::string Sparse = Dir.File("sparse.img");
        std::filesystem::remove(Sparse);
        { std::ofstream Create(Sparse); }
        std::filesystem::resize_file(Sparse, R.Bytes);
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Sparse}}, "n");
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status);
        EXPECT_NE(PlainText(Run.Output).find("\n" + DescriptionRow(Sparse + " (" + R.Shown + ", image file)") + "\n"), std::string::npos)
            << Run.Output;
    }
}

// Only drive 81h wired (KELDRON_HD0 unset, or set to nothing, which names no path): the start-up
// screen says that drive 80h is not, and so does the menu.
TEST_F(DescriptionFixture, ADriveNotWiredSaysWhichVariableWiresIt) {
    const Environment Cases[] = {{{"KELDRON_HD1", Image}}, {{"KELDRON_HD0", ""}, {"KELDRON_HD1", Image}}};
    for (const Environment& Env : Cases) {
        SCOPED_TRACE(Env.count("KELDRON_HD0") ? "KELDRON_HD0 empty" : "KELDRON_HD0 unset");
        Terminal Term;
        ExpectStartupAndMainMenu(Term, Env, NotWired(0));
        int Menus = Term.OutputCount(MainMenuPrompt);
        Term.Send("d");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Term.Screen();
        EXPECT_EQ(Term.Row(MainWiredRow), WiredLine(InMenus(ImageDescription(Image))));
        Quit(Term);
    }
}

// A path longer than its row keeps its start and its end, "..." between, and the row never wraps.
TEST_F(DescriptionFixture, APathTooLongForItsRowIsShortenedInTheMiddle) {
    const std::string Deep = Dir.File(std::string(90, 'd'));
    std::filesystem::create_directory(Deep);
    const std::string Long = Deep + "/hd0.img";
    MakeImage(Long, SampleMbr());
    const std::string Full = ImageDescription(Long);
    ASSERT_GT(Full.size(), 64u);
    Terminal Term;
    ExpectStartupAndMainMenu(Term, {{"KELDRON_HD0", Long}}, Full);
    // The start of the path and its end, the image's name; its size and what it is, whole.
    // The path gets the 42 columns (38 in the menus) that its size and kind leave.
    EXPECT_EQ(OnStartup(Full), Full.substr(0, 19) + "..." + std::string(12, 'd') + "/hd0.img (1.0 MiB, image file)");
    EXPECT_EQ(InMenus(Full), Full.substr(0, 17) + "..." + std::string(10, 'd') + "/hd0.img (1.0 MiB, image file)");
    EXPECT_EQ(Term.RowRange(1, 15), MainMenu(HardDrive0, "off", InMenus(Full)));
    Term.Send("a");
    ASSERT_TRUE(Term.WaitForText(AdvancedMenuPrompt)) << Term.Screen();
    EXPECT_EQ(Term.RowRange(1, 21), AdvancedMenu(HardDrive0, InMenus(Full)));
    EXPECT_EQ(Term.RawRow(AdvancedWiredRow).back(), ' ') << "column 80 stays blank";
    Term.Send("m");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, 2)) << Term.Screen();
    Quit(Term);
}

// Control bytes in a wired path reach no terminal: an escape sequence or a line end in a file's
// name shows as "?" and moves nothing.
TEST_F(DescriptionFixture, ControlBytesInThePathShowAsQuestionMarks) {
    const std::string Odd = Dir.File("hd\x1b[31mX\n\r.img");
    MakeImage(Odd, SampleMbr());
    const std::string Shown = ImageDescription(Dir.File("hd?[31mX??.img"));
    Terminal Term;
    ExpectStartupAndMainMenu(Term, {{"KELDRON_HD0", Odd}}, Shown);
    EXPECT_EQ(Term.RowRange(1, 15), MainMenu(HardDrive0, "off", InMenus(Shown)));
    EXPECT_EQ(Term.RawOutput().find("\x1b[31mX"), std::string::npos);
    Quit(Term);

    // The same name as a loop device's backing file, read back from sysfs.
    LoopDevice Loop;
    std::string Why = Loop.Attach(Odd);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Backed = Loop.Device() + " (1.0 MiB, loop device of " + Dir.File("hd?[31mX??.img") + ")";
    Terminal OnLoop;
    ExpectStartupAndMainMenu(OnLoop, {{"KELDRON_HD0", Loop.Device()}}, Backed);
    EXPECT_EQ(OnLoop.RawOutput().find("\x1b[31mX"), std::string::npos);
    Quit(OnLoop);
}

// A loop device over the image names its file; one attached read-only says so.
TEST_F(DescriptionFixture, LoopDevicesNameTheirFileAndReadOnlyOnes) {
    for (bool ReadOnly : {false, true}) {
        SCOPED_TRACE(ReadOnly ? "read-only" : "read-write");
        LoopDevice Loop;
        std::string Why = Loop.Attach(Image, ReadOnly);
        if (!Why.empty()) SKIP_WITHOUT(Why);
        const std::string Description =
            Loop.Device() + " (1.0 MiB, loop device of " + Image + (ReadOnly ? ", read-only)" : ")");
        Terminal Term;
        ExpectStartupAndMainMenu(Term, {{"KELDRON_HD0", Loop.Device()}}, Description);
        Term.Send("a");
        ASSERT_TRUE(Term.WaitForText(AdvancedMenuPrompt)) << Term.Screen();
        EXPECT_EQ(Term.Row(AdvancedWiredRow), WiredLine(InMenus(Description)));
        Term.Send("m");
        ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, 2)) << Term.Screen();
        Quit(Term);
        Loop.Detach();
    }
    ExpectImageUnchanged("no operation ran");
}

// A loop device of 4096-byte logical sectors says so before ", read-only": its first block of 4096
// bytes is what is read and written. An image, and a loop device of 512-byte sectors, say nothing.
TEST_F(DescriptionFixture, ALoopDeviceOfLargerSectorsSaysTheirSize) {
    struct Case {
        const char* SectorSize;
        bool ReadOnly;
        std::string Note;  // before the closing ")"
    };
    const Case Cases[] = {
        {"512", false, ""},
        {"4096", false, ", 4096-byte sectors"},
        {"4096", true, ", 4096-byte sectors, read-only"},
    };
    // A short path for the file, so that the rows show much of it.
    const std::string Short = "/tmp/k" + std::to_string(getpid()) + ".img";
    std::filesystem::remove(Short);
    std::filesystem::copy_file(Image, Short);
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.SectorSize) + (C.ReadOnly ? ", read-only" : ""));
        LoopDevice Loop;
        std::string Why = Loop.Attach(Short, C.ReadOnly, {"--sector-size", C.SectorSize});
        if (!Why.empty()) {
            std::filesystem::remove(Short);
            SKIP_WITHOUT(Why);
        }
        PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Loop.Device()}}, "n");
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status);
        const std::vector<std::string> Rows = RenderLines(Run.Output);
        auto Drive = std::find(Rows.begin(), Rows.end(), BannerDriveLine(HardDrive0));
        ASSERT_TRUE(Drive != Rows.end() && Drive + 1 != Rows.end()) << Run.Output;
        // The row under the drive: the paths give way, the size, the kind, the sector size and
        // "read-only" do not, and it ends by column 79.
        const std::string Row = *(Drive + 1);
        const std::string Kind = " (1.0 MiB, loop device of ";
        EXPECT_LE(Row.size(), 79u) << Row;
        ASSERT_GE(Row.size(), C.Note.size() + 1) << Row;
        EXPECT_EQ(Row.substr(Row.size() - C.Note.size() - 1), C.Note + ")") << Row;
        EXPECT_NE(Row.find(Kind), std::string::npos) << Row;
        const std::string Whole = Loop.Device() + Kind + Short + C.Note + ")";
        if (Whole.size() <= 64) {
            EXPECT_EQ(Row, DescriptionRow(Whole));
        }
        Loop.Detach();
    }
    std::filesystem::remove(Short);
    // The image itself: 512-byte sectors, nothing said.
    PipedRun Run = RunPiped(Dir.Path(), {{"KELDRON_HD0", Image}}, "n");
    EXPECT_NE(PlainText(Run.Output).find(DescriptionRow(ImageDescription(Image)) + "\n"), std::string::npos) << Run.Output;
    EXPECT_EQ(PlainText(Run.Output).find("-byte sectors"), std::string::npos);
}

// A partition of a loop device names its number and its disk, after the note at start.
TEST_F(DescriptionFixture, ALoopPartitionNamesItsNumberAndItsDisk) {
    const std::string Disk = Dir.File("disk.img");
    MakeImage(Disk, SampleMbr(), PartitionedImageSize);
    LoopDevice Loop;
    std::string Why = Loop.Attach(Disk, false, {"-P"});
    if (!Why.empty()) SKIP_WITHOUT(Why);
    const std::string Partition = Loop.Partition(1);
    ASSERT_NE(Partition, "") << "the kernel gave the loop device no partition";
    const std::string Description = Partition + " (31.0 MiB, partition 1 of " + Loop.Device() + ")";

    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Partition}}));
    ASSERT_TRUE(Term.WaitForText("Press a key to go on, Esc to end.")) << Term.Screen();
    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    const int Row = Term.FindRow(BannerDriveLine(HardDrive0));
    ASSERT_NE(Row, 0) << Term.Screen();
    EXPECT_EQ(Term.Row(Row + 1), DescriptionRow(OnStartup(Description))) << Term.Screen();
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(MainMenuPrompt)) << Term.Screen();
    EXPECT_EQ(Term.Row(MainWiredRow), WiredLine(InMenus(Description)));
    Quit(Term);
}

// ---- The command line before the screen ------------------------------------------------------------

TEST_F(DescriptionFixture, HelpAndVersionGoToStdoutWithoutAScreen) {
    struct Case {
        const char* Argument;
        bool Version;
    };
    for (const Case& C : {Case{"--help", false}, Case{"--HELP", false}, Case{"--version", true}, Case{"--Version", true}}) {
        SCOPED_TRACE(C.Argument);
        const std::string Out = Dir.File("out.txt");
        // A wired path that would be refused at start: the answer comes before any drive is looked at.
        PipedRun Run = RunToFile(Dir.Path(), {{"KELDRON_HD0", Dir.File("missing.img")}}, "y", Out, {C.Argument});
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status) << "\n" << Run.Output;
        EXPECT_EQ(Run.Output, "") << "nothing on stderr";
        Bytes Written = ReadFileBytes(Out);
        std::string Text(Written.begin(), Written.end());
        EXPECT_EQ(Text.find('\x1b'), std::string::npos) << Text;
        if (C.Version) {
            EXPECT_EQ(Text, std::string("keldron ") + KELDRON_VERSION + "\n");
        } else {
            EXPECT_EQ(Text.rfind("Usage: keldron [/FILE]\n", 0), 0u) << Text;
            EXPECT_NE(Text.find("  KELDRON_HD0=/dev/sdb keldron\n"), std::string::npos) << Text;
            EXPECT_NE(Text.find("\nSee keldron(1).\n"), std::string::npos) << Text;
        }
        std::filesystem::remove(Out);
    }
    // At a terminal nothing is cleared or set: the answer is the whole output, as written.
    Terminal Term;
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {"--version"}));
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.RawOutput(), std::string("keldron ") + KELDRON_VERSION + "\r\n");
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"hd0.img"});
}

// A parameter that is no switch: the switch help on the screen, and one line on stderr that says
// what was wrong; a path names the wiring variables instead.
TEST_F(DescriptionFixture, AParameterThatIsNoSwitchGetsTheHelpAndALineOnStderr) {
    struct Case {
        std::string Argument;
        std::string Line;
    };
    std::vector<Case> Cases = {{"/F", UnknownSwitchLine("/F") + "\n"},
                               {Image, WiredByVariablesLine(Image) + "\n"},
                               {"hd0.img", WiredByVariablesLine("hd0.img") + "\n"}};
    LoopDevice Loop;
    if (Loop.Attach(Image).empty()) Cases.push_back({Loop.Device(), WiredByVariablesLine(Loop.Device()) + "\n"});
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Argument);
        const std::string Out = Dir.File("screen.txt");
        PipedRun Run = RunToFile(Dir.Path(), {{"KELDRON_HD0", Image}}, "y", Out, {C.Argument});
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == 0) << Describe(Run.Status);
        EXPECT_EQ(Run.Output, C.Line);
        std::vector<std::string> Shown = RenderLines([&] {
            Bytes Written = ReadFileBytes(Out);
            return std::string(Written.begin(), Written.end());
        }());
        while (!Shown.empty() && Shown.back().empty()) Shown.pop_back();
        Lines Expected = Join({Banner(OnStartup(ImageDescription(Image))), SwitchHelp});
        while (!Expected.empty() && Expected.back().empty()) Expected.pop_back();
        Expected.front() = " ";  // the transcript keeps the blank that the screen cannot tell
        Shown.front() = Shown.front().empty() ? " " : Shown.front();
        EXPECT_EQ(Shown, Expected);
        std::filesystem::remove(Out);
    }
    ExpectImageUnchanged("the help touches no drive");
}

// A start note with stderr in a file waits for nothing: its prompt would stand in the file, and
// the terminal would wait on a blank screen.
TEST_F(DescriptionFixture, AStartNoteWithStderrInAFileDoesNotWait) {
    const std::string Log = Dir.File("err.txt");
    Terminal Term;
    Term.SetWindowSize(20, 60);
    Wrapper Shell = {"sh", "-c", "exec \"$0\" \"$@\" 2>" + Log};
    ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, {}, Shell));
    // No key is sent before the question shows.
    ASSERT_TRUE(Term.WaitForText(QuestionPrompt)) << Term.Screen();
    Term.Send("n");
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    Bytes Written = ReadFileBytes(Log);
    std::string Text(Written.begin(), Written.end());
    EXPECT_EQ(Text, "keldron: the screens need a terminal of at least 80x22 (columns x rows); this one is 60x20.\n");
}
