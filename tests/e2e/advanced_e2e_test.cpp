// The sector viewer and the advanced menu through the real program on disk images: the dump's
// two halves, the copy and the sector file, "*", the verified fills, refused keys, and Esc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "needs.h"
#include "harness.h"
#include "screens.h"

using namespace e2e;
using namespace screens;

namespace {

struct AdvancedFixture : ImageFixture {
    Terminal Term;

    Bytes Sector() const {
        Bytes All = ReadFileBytes(Image);
        return Bytes(All.begin(), All.begin() + 512);
    }
    // Bytes past the first sector are never the program's business.
    void ExpectRestOfImageUntouched() {
        Bytes All = ReadFileBytes(Image);
        ASSERT_EQ(All.size(), Original.size());
        EXPECT_EQ(FirstDifference(Bytes(Original.begin() + 512, Original.end()), Bytes(All.begin() + 512, All.end())),
                  "")
            << "past offset 512";
    }
    void StartInAdvancedMenu(const std::string& Image1 = "") { StartInAdvancedMenuOn(Image, Image1); }
    void StartInAdvancedMenuOn(const std::string& Drive0, const std::string& Drive1 = "") {
        ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Drive0, Drive1)) << Term.Screen();
        int Menus = Term.OutputCount(AdvancedMenuPrompt);
        Term.Send("a");
        ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, Menus + 1)) << Term.Screen();
    }
    // Everything under the last echo of Key at the advanced menu's prompt, down to the last row
    // that shows something: the screen of what Key started.
    Lines UnderEcho(const std::string& Key) const {
        std::string Echo = Key;
        for (char& C : Echo) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        Lines Rows = Term.Transcript();
        auto Found = std::find(Rows.rbegin(), Rows.rend(), PromptRow(AdvancedMenuPrompt, Echo));
        if (Found == Rows.rend()) return {"<no echo of " + Key + ">"};
        Lines Under(Found.base(), Rows.end());
        while (!Under.empty() && Under.back().empty()) Under.pop_back();
        return Under;
    }
    // The colour of the first cell of the lowest row that reads Line, or -1 when none does.
    int ColourOf(const std::string& Line) const {
        for (int Row = e2e::Rows; Row >= 1; --Row)
            if (Term.Row(Row) == Line) return Term.Foreground(Row, 1);
        return -1;
    }
    // Presses Key in the advanced menu and waits for the key prompt of what it started: the rows
    // under the echoed key must read Block. Then answers the key prompts until the menu is back.
    // The colour in which Line stood (see ColourOf).
    int Operate(const std::string& Key, const Lines& Block, const std::string& Line = "") {
        int Menus = Term.OutputCount(AdvancedMenuPrompt);
        int Prompts = Term.OutputCount(KeyPrompt);
        Term.Send(Key);
        int Colour = -1;
        if (Term.WaitForOutputCount(KeyPrompt, Prompts + 1)) {
            EXPECT_EQ(UnderEcho(Key), Block) << "key " << Key;
            Colour = ColourOf(Line);
        } else {
            ADD_FAILURE() << "key " << Key << ": no key prompt\n" << Term.Screen();
        }
        if (!Term.AnswerPromptsUntil(AdvancedMenuPrompt, Menus + 1))
            ADD_FAILURE() << "key " << Key << ": the menu did not come back\n" << Term.Screen();
        return Colour;
    }
    void ExpectExitZero() {
        ExitStatus Status = Term.WaitForExit();
        EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
        EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    }
};

}  // namespace

TEST_F(AdvancedFixture, ViewShowsTheSampleSectorInTwoHalves) {
    ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image)) << Term.Screen();
    int Menus = Term.OutputCount(MainMenuPrompt);
    Bytes Mbr = SampleMbr();
    Term.Send("v");
    ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 1)) << Term.Screen();
    int First = Term.FindRow("0000:  ");
    ASSERT_NE(First, 0) << Term.Screen();
    for (int Line = 0; Line < 16; ++Line)
        EXPECT_EQ(Term.RawRow(First + Line), DumpLine(Mbr, 16 * Line) + "      ") << "line " << Line + 1 << "\n"
                                                                                    << Term.Screen();
    EXPECT_EQ(Term.Row(First + 16), "");
    EXPECT_EQ(Term.Row(First + 17), KeyPromptRow);
    EXPECT_EQ(Term.Foreground(First, 1), 7);

    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForOutputCount(KeyPrompt, 2)) << Term.Screen();
    int Second = Term.FindRow("0100:  ");
    ASSERT_NE(Second, 0) << Term.Screen();
    for (int Line = 16; Line < 32; ++Line)
        EXPECT_EQ(Term.RawRow(Second + Line - 16), DumpLine(Mbr, 16 * Line) + "      ") << "line " << Line + 1;
    // The partition entry and the signature, as a technician would look for them.
    EXPECT_EQ(Term.Row(Second + 12).substr(0, 31), "01C0:  21 00 83 FE FF FF 00 08 ");
    EXPECT_EQ(Term.Row(Second + 15).substr(50, 6), "55 AA ");
    // The second half starts on the row where the first prompt stood, one empty row after line 16.
    EXPECT_EQ(Term.Row(Second - 1), "");
    EXPECT_EQ(Term.RawRow(Second - 2), DumpLine(Mbr, 240) + "      ");

    Term.Send(" ");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, Menus + 1)) << Term.Screen();
    EXPECT_EQ(Term.OutputCount(KeyPrompt), 2) << "the dump waits for a key exactly twice";
    EXPECT_EQ(Sector(), Mbr);
    Term.Send("q");
    ExpectExitZero();
}

TEST_F(AdvancedFixture, MenuScreenAndKeysThatMustNotStartAnything) {
    StartInAdvancedMenu();
    const Lines Expected = Join({AdvancedMenu(HardDrive0, ImageDescription(Image)), {PromptRow(AdvancedMenuPrompt)}});
    EXPECT_EQ(Term.RowRange(1, static_cast<int>(Expected.size())), Expected) << Term.Screen();
    for (int Row : {4, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 18, 20}) {
        EXPECT_EQ(Term.Foreground(Row, 5), 3) << "row " << Row;
        EXPECT_EQ(Term.Foreground(Row, 9), 7) << "row " << Row;
    }
    EXPECT_EQ(Term.Foreground(2, 20), 14);
    EXPECT_EQ(Term.CursorRow(), 22);
    EXPECT_EQ(Term.CursorColumn(), static_cast<int>(AdvancedMenuPrompt.size()) + 1);

    // PgUp, Ins and Right carry the scan codes of I, R and M; with the other refused keys they
    // only ring the bell: nothing is echoed, written or left.
    const char* Refused[] = {KeyPageUp, KeyInsert, KeyRight, KeyPageDown, "b", "q", "3", KeyEnter, " "};
    int Bells = Term.Bells();
    for (const char* Key : Refused) {
        Term.Send(Key);
        ASSERT_TRUE(Term.WaitForBells(++Bells)) << "key " << Key << "\n" << Term.Screen();
    }
    EXPECT_EQ(Term.Row(22), PromptRow(AdvancedMenuPrompt));
    EXPECT_EQ(Term.OutputCount(AdvancedMenuPrompt), 1) << "a refused key must not redraw the menu";
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "");

    // D redraws at once with the other drive; M goes back to the main menu, which shows it too.
    int Menus = Term.OutputCount(AdvancedMenuPrompt);
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, Menus + 1));
    EXPECT_EQ(Term.RowRange(1, 21), AdvancedMenu(HardDrive1, NotWired(1)));
    int MainMenus = Term.OutputCount(MainMenuPrompt);
    Term.Send("m");
    ASSERT_TRUE(Term.WaitForOutputCount(MainMenuPrompt, MainMenus + 1)) << Term.Screen();
    EXPECT_EQ(Term.RowRange(1, 15), MainMenu(HardDrive1, "off", NotWired(1)));
    Term.Send("q");
    ExpectExitZero();
}

TEST_F(AdvancedFixture, CopySaveAndCompareWithTheSectorFile) {
    StartInAdvancedMenu();
    EXPECT_EQ(Operate("g", ResultBlock({CopyFirst}), CopyFirst), 12);
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"hd0.img"}) << "G without a copy creates no file";

    EXPECT_EQ(Operate("c", ResultBlock({CopyDone}), CopyDone), 2);
    EXPECT_EQ(Operate("g", FileResultBlock({SavedToFile}), SavedToFile), 2);
    EXPECT_EQ(FirstDifference(SampleMbr(), ReadFileBytes(Dir.File("MBR.BIN"))), "");

    EXPECT_EQ(Operate("h", FileResultBlock({AllBytesSame}), AllBytesSame), 2);

    // The file changed behind the program's back: H counts what differs.
    Bytes Changed = SampleMbr();
    Changed[0] ^= 0xFF;
    WriteFileBytes(Dir.File("MBR.BIN"), Changed);
    EXPECT_EQ(Operate("h", FileResultBlock({NotTheSame(1)}), NotTheSame(1)), 12);
    Changed[511] ^= 0xFF;
    Changed[300] ^= 0x01;
    WriteFileBytes(Dir.File("MBR.BIN"), Changed);
    Operate("h", FileResultBlock({NotTheSame(3)}));

    // A second G replaces the file with the copy again.
    Operate("G", FileResultBlock({SavedToFile}));
    EXPECT_EQ(FirstDifference(SampleMbr(), ReadFileBytes(Dir.File("MBR.BIN"))), "");
    EXPECT_EQ(Sector(), SampleMbr()) << "C, G and H only read the drive";
    ExpectRestOfImageUntouched();

    Term.Send(KeyEsc);
    ExpectExitZero();
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"MBR.BIN", "hd0.img"}));
}

TEST_F(AdvancedFixture, SectorFileErrorsShowTheirBlocksAndWriteNothing) {
    StartInAdvancedMenu();
    Operate("c", ResultBlock({CopyDone}));

    // No file at all: DOS code 2.
    EXPECT_EQ(Operate("*", FileResultBlock(OpenError(2)), OpenError(2)[0]), 12);

    // Wrong sizes are refused before anything is compared or written.
    for (size_t Size : {511u, 513u, 66048u}) {
        WriteFileBytes(Dir.File("MBR.BIN"), Bytes(Size, 0x11));
        Operate("*", FileResultBlock(SizeError));
        EXPECT_EQ(Sector(), SampleMbr()) << "a refused file of " << Size << " bytes must not reach the drive";
    }

    // A read-only MBR.BIN, root included: after a load every open is read-only, so G cannot erase it.
    WriteFileBytes(Dir.File("MBR.BIN"), Bytes(512, 0x22));
    ASSERT_EQ(chmod(Dir.File("MBR.BIN").c_str(), 0444), 0);
    EXPECT_EQ(Operate("g", FileResultBlock(EraseError(5)), EraseError(5)[1]), 12);
    EXPECT_EQ(ReadFileBytes(Dir.File("MBR.BIN")), Bytes(512, 0x22)) << "a read-only file is left as it was";
    EXPECT_EQ(Sector(), SampleMbr());
    Term.Send(KeyEsc);
    ExpectExitZero();
}

TEST_F(AdvancedFixture, StarWritesTheSectorFileToTheDrive) {
    Bytes FromFile(512);
    for (int I = 0; I < 512; ++I) FromFile[I] = static_cast<uint8_t>(255 - I % 256);
    WriteFileBytes(Dir.File("MBR.BIN"), FromFile);
    StartInAdvancedMenu();
    EXPECT_EQ(Operate("*", FileResultBlock({FileWrittenToSector}), FileWrittenToSector), 2);
    EXPECT_EQ(FirstDifference(FromFile, Sector()), "");
    ExpectRestOfImageUntouched();
    Term.Send(KeyEsc);
    ExpectExitZero();
}

TEST_F(AdvancedFixture, FillsWriteTheirPatternAndVerifyIt) {
    Bytes Incrementing(512);
    for (int I = 0; I < 512; ++I) Incrementing[I] = static_cast<uint8_t>(I % 256);
    struct Case {
        const char* Key;
        Bytes Pattern;  // empty: random bytes, none of them FFh
    };
    const Case Cases[] = {
        {"z", Bytes(512, 0x00)}, {"f", Bytes(512, 0xFF)}, {"5", Bytes(512, 0x55)},
        {"a", Bytes(512, 0xAA)}, {"i", Incrementing},      {"r", {}},
    };
    StartInAdvancedMenu();
    for (const Case& C : Cases) {
        EXPECT_EQ(Operate(C.Key, ResultBlock({FillDone}), FillDone), 2) << C.Key;
        Bytes Now = Sector();
        if (!C.Pattern.empty()) {
            EXPECT_EQ(FirstDifference(C.Pattern, Now), "") << "key " << C.Key;
        } else {
            EXPECT_EQ(std::count(Now.begin(), Now.end(), 0xFF), 0) << "a random fill never holds FFh";
            EXPECT_NE(Now, Incrementing);
        }
        ExpectRestOfImageUntouched();
    }
    Term.Send(KeyEsc);
    ExpectExitZero();
}

TEST_F(AdvancedFixture, CopyOfDriveZeroWrittenBackToDriveOne) {
    std::string Image1 = Dir.File("hd1.img");
    MakeImage(Image1, Bytes(512, 0));
    StartInAdvancedMenu(Image1);
    EXPECT_EQ(Operate("w", ResultBlock({CopyFirst}), CopyFirst), 12);
    Bytes Hd1 = ReadFileBytes(Image1);
    EXPECT_EQ(Bytes(Hd1.begin(), Hd1.begin() + 512), Bytes(512, 0)) << "W without a copy writes nothing";

    Operate("c", ResultBlock({CopyDone}));
    int Menus = Term.OutputCount(AdvancedMenuPrompt);
    Term.Send("d");
    ASSERT_TRUE(Term.WaitForOutputCount(AdvancedMenuPrompt, Menus + 1));
    ASSERT_EQ(Term.Row(2), TargetLine(HardDrive1));
    EXPECT_EQ(Operate("w", ResultBlock({CopyWrittenBack}), CopyWrittenBack), 2);
    Hd1 = ReadFileBytes(Image1);
    EXPECT_EQ(FirstDifference(SampleMbr(), Bytes(Hd1.begin(), Hd1.begin() + 512)), "");
    EXPECT_EQ(Sector(), SampleMbr()) << "drive 80h is only read";
    Term.Send(KeyEsc);
    ExpectExitZero();
}

TEST_F(AdvancedFixture, EscInTheAdvancedMenuEndsTheProgram) {
    StartInAdvancedMenu();
    int MainMenus = Term.OutputCount(MainMenuPrompt);
    Term.Send(KeyEsc);
    ExitStatus Status = Term.WaitForExit();
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << Describe(Status);
    EXPECT_EQ(Term.Row(22), PromptRow(AdvancedMenuPrompt, "\u2190"));  // the glyph of 27
    EXPECT_EQ(Term.OutputCount(MainMenuPrompt), MainMenus) << "no main menu after Esc";
    EXPECT_EQ(Term.TerminalRestoredProblem(), "");
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "");
}

// Before any load G opens an existing MBR.BIN for writing; a read-only file (root included) or a
// dangling link then cannot be created over, and a link to a file is replaced, never written through.
TEST_F(AdvancedFixture, SaveBeforeAnyLoadRespectsReadOnlyFilesAndLinks) {
    StartInAdvancedMenu();
    Operate("c", ResultBlock({CopyDone}));
    const std::string File = Dir.File("MBR.BIN");

    WriteFileBytes(File, Bytes(512, 0x22));
    ASSERT_EQ(chmod(File.c_str(), 0444), 0);
    EXPECT_EQ(Operate("g", FileResultBlock(CreateError(5)), CreateError(5)[0]), 12);
    EXPECT_EQ(ReadFileBytes(File), Bytes(512, 0x22)) << "a read-only file is left as it was";

    ASSERT_EQ(unlink(File.c_str()), 0);
    ASSERT_EQ(symlink("absent", File.c_str()), 0);
    Operate("g", FileResultBlock(CreateError(5)));
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"MBR.BIN", "hd0.img"})) << "nothing created through the link";

    ASSERT_EQ(unlink(File.c_str()), 0);
    WriteFileBytes(Dir.File("target"), Bytes(600, 0x33));
    ASSERT_EQ(symlink("target", File.c_str()), 0);
    Operate("g", FileResultBlock({SavedToFile}));
    EXPECT_EQ(ReadFileBytes(Dir.File("target")), Bytes(600, 0x33)) << "the link's target is never written";
    struct stat Status;
    ASSERT_EQ(lstat(File.c_str(), &Status), 0);
    EXPECT_TRUE(S_ISREG(Status.st_mode)) << "MBR.BIN is a file of its own now";
    EXPECT_EQ(FirstDifference(SampleMbr(), ReadFileBytes(File)), "");

    Term.Send(KeyEsc);
    ExpectExitZero();
}

TEST_F(AdvancedFixture, CopyFillViewAndWriteBackOnALoopDevice) {
    LoopDevice Loop;
    std::string Why = Loop.Attach(Image);
    if (!Why.empty()) SKIP_WITHOUT(Why);
    {
        StartInAdvancedMenuOn(Loop.Device());
        Operate("c", ResultBlock({CopyDone}));
        EXPECT_EQ(Operate("z", ResultBlock({FillDone}), FillDone), 2);
        // The viewer reads the sector back through the device: the fill is on it.
        Operate("v", ViewFirstHalf(Bytes(512, 0)));
        EXPECT_EQ(Operate("w", ResultBlock({CopyWrittenBack}), CopyWrittenBack), 2);
        Term.Send(KeyEsc);
        ExpectExitZero();
    }
    Loop.Detach();
    EXPECT_EQ(FirstDifference(Original, ReadFileBytes(Image)), "") << "the copy put the sector back";
}
