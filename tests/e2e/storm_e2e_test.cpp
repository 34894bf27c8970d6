// A key storm: the real program on two disk images takes 2,000 random keys of every kind a
// terminal can send (printable, control, escape sequences, cut-off sequences, bursts, UTF-8)
// across both menus. Whatever the keys did, the program must not crash or hang, must touch
// nothing on the images past the first sector, must create no file but MBR.BIN and KELDRON.TXT,
// and must hand the terminal back as it found it.
//
// The keys come from a fixed seed that the test prints; KELDRON_STORM_SEED=<n> replays another.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "screens.h"

namespace {

using e2e::Bytes;

const int StormKeys = 2000;
const uint32_t DefaultSeed = 20240307;
const size_t ImageSize = 64 * 1024;

// Sequences of the terminal families the program meets: xterm (CSI and SS3, with modifiers),
// rxvt, the Linux console, tmux and screen, and a few that no key sends.
const char* const Sequences[] = {
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[E",
    "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1bOH", "\x1bOF",
    "\x1b[1~", "\x1b[2~", "\x1b[3~", "\x1b[4~", "\x1b[5~", "\x1b[6~",
    "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
    "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~",
    "\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D", "\x1b[[E",
    "\x1b[1;5A", "\x1b[1;2B", "\x1b[1;3C", "\x1b[1;5D", "\x1b[5;3~", "\x1b[6;5~", "\x1b[1;2P",
    "\x1b[15;5~", "\x1b[a", "\x1bOa", "\x1b[5^", "\x1b[Z",
    "\x1b[99;99;99z", "\x1b[?1;2c", "\x1b[<0;3;4M", "\x1b[200~", "\x1bO5P",
    // Alt with a key: Esc and the key at once. Alt-Q and Alt-M are not Q and M.
    "\x1bq", "\x1bQ", "\x1bm", "\x1bM", "\x1b" "a", "\x1bt", "\x1b" "1", "\x1b\x7f",
};

// Cut-off sequences: what follows them (the next key, or a pause) decides. None is a lone Esc,
// which the menus would take as the end of the program.
const char* const Partials[] = {"\x1b[", "\x1bO", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1b[[", "\x1b[15"};

// UTF-8 characters, with and without a code-page-437 glyph, and broken ones.
const char* const Utf8Keys[] = {"\xc3\xa9", "\xc3\xbc", "\xe2\x94\x80", "\xe2\x96\x91", "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80", "\xc3", "\xa9", "\xff"};

// The keys the two menus answer, and the digits and "*" of the advanced one. Q and a lone Esc
// end the program and are left out, so that the storm reaches its end in one run.
const std::string MenuLetters = "DLVTACWGHZF5AIRVM*12dlvtacwghzfirm";

class KeyStorm {
public:
    explicit KeyStorm(uint32_t Seed) : Random_(Seed) {}

    // The next burst of keys as the terminal would write it, and how many keys it holds.
    std::string Next(int& Keys) {
        int Kind = Pick(100);
        if (Kind < 12) {  // a burst: several keys in one write
            std::string Burst;
            Keys = 2 + Pick(6);
            for (int Index = 0; Index < Keys; Index++) Burst += One();
            return Burst;
        }
        Keys = 1;
        return One();
    }

private:
    int Pick(int Below) { return std::uniform_int_distribution<int>(0, Below - 1)(Random_); }

    std::string One() {
        int Kind = Pick(100);
        if (Kind < 40) return std::string(1, MenuLetters[Pick(static_cast<int>(MenuLetters.size()))]);
        if (Kind < 55) {  // any printable character but q and Q
            char Code;
            do Code = static_cast<char>(32 + Pick(95)); while (Code == 'q' || Code == 'Q');
            return std::string(1, Code);
        }
        if (Kind < 65) {  // control codes; Ctrl-C stays out, as it ends the program by design
            char Code;
            do Code = static_cast<char>(Pick(32)); while (Code == 3 || Code == 27);
            return std::string(1, Code);
        }
        if (Kind < 68) return "\x7f";
        if (Kind < 88) return Sequences[Pick(sizeof Sequences / sizeof *Sequences)];
        if (Kind < 95) return Partials[Pick(sizeof Partials / sizeof *Partials)];
        return Utf8Keys[Pick(sizeof Utf8Keys / sizeof *Utf8Keys)];
    }

    std::mt19937 Random_;
};

uint32_t StormSeed() {
    const char* Given = std::getenv("KELDRON_STORM_SEED");
    return Given && *Given ? static_cast<uint32_t>(std::strtoul(Given, nullptr, 10)) : DefaultSeed;
}

// Whether the child has ended, without reaping it (the harness does that).
bool HasEnded(pid_t Pid) {
    siginfo_t Info{};
    return waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == Pid;
}

Bytes PastFirstSector(const Bytes& Image) { return Bytes(Image.begin() + 512, Image.end()); }

TEST(KeyStorm, TwoThousandRandomKeysLeaveDisksFilesAndTerminalIntact) {
    const uint32_t Seed = StormSeed();
    std::cout << "key storm seed " << Seed << " (replay with KELDRON_STORM_SEED=" << Seed << ")" << std::endl;
    RecordProperty("seed", std::to_string(Seed));

    e2e::TempDir Disks;
    e2e::TempDir Work;
    const std::string Image0 = Disks.File("hd0.img");
    const std::string Image1 = Disks.File("hd1.img");
    e2e::MakeImage(Image0, e2e::SampleMbr(), ImageSize);
    e2e::MakeImage(Image1, Bytes(512, 0), ImageSize);
    const Bytes Rest0 = PastFirstSector(e2e::ReadFileBytes(Image0));
    const Bytes Rest1 = PastFirstSector(e2e::ReadFileBytes(Image1));

    e2e::Terminal Term;
    ASSERT_TRUE(Term.Start(Work.Path(), {{"KELDRON_HD0", Image0}, {"KELDRON_HD1", Image1}}));
    ASSERT_TRUE(Term.WaitForText(screens::QuestionPrompt)) << Term.Screen();
    Term.Send("y");
    ASSERT_TRUE(Term.WaitForText(screens::PromptRow(screens::MainMenuPrompt))) << Term.Screen();

    KeyStorm Storm(Seed);
    int Sent = 0;
    while (Sent < StormKeys) {
        int Keys = 0;
        Term.Send(Storm.Next(Keys));
        Sent += Keys;
        // Draining the output keeps the program from blocking on a full terminal; the short pause
        // sometimes lets a cut-off sequence stand alone and sometimes lets the next key finish it.
        Term.Pump(Sent % 7 == 0 ? 60 : 4);
    }
    // The storm went through both menus and into the operations, not only into one screen.
    const int MainMenus = Term.OutputCount(screens::MainMenuPrompt);
    const int AdvancedMenus = Term.OutputCount(screens::AdvancedMenuPrompt);
    const int TestRuns = Term.OutputCount(screens::FirstReadAttempt[2]);
    const int Prompts = Term.OutputCount(screens::KeyPrompt);
    std::cout << "storm reached: " << MainMenus << " main menus, " << AdvancedMenus << " advanced menus, " << TestRuns
              << " test runs, " << Prompts << " key prompts, " << Term.Bells() << " bells" << std::endl;
    EXPECT_GT(MainMenus, 10) << "seed " << Seed;
    EXPECT_GT(AdvancedMenus, 10) << "seed " << Seed;
    EXPECT_GT(Prompts, 50) << "seed " << Seed;

    // Any state the storm left (a prompt, loop mode, the advanced menu): Esc goes on answering
    // prompts, stops a loop, leaves the advanced menu and ends the program. Each Esc stands alone.
    for (int Attempt = 0; Attempt < 200 && !HasEnded(Term.Pid()); Attempt++) {
        Term.Send(e2e::KeyEsc);
        Term.Pump(150);
    }
    const e2e::ExitStatus Status = Term.WaitForExit(20000);
    EXPECT_TRUE(Status.Exited && Status.Code == 0) << "seed " << Seed << ": " << e2e::Describe(Status) << "\n"
                                                   << Term.Screen();
    EXPECT_EQ(Term.TerminalRestoredProblem(), "") << "seed " << Seed;

    EXPECT_EQ(e2e::FirstDifference(Rest0, PastFirstSector(e2e::ReadFileBytes(Image0))), "")
        << "seed " << Seed << ": drive 80h's image changed past its first sector";
    EXPECT_EQ(e2e::FirstDifference(Rest1, PastFirstSector(e2e::ReadFileBytes(Image1))), "")
        << "seed " << Seed << ": drive 81h's image changed past its first sector";
    EXPECT_EQ(e2e::ReadFileBytes(Image0).size(), ImageSize) << "seed " << Seed;
    EXPECT_EQ(e2e::ReadFileBytes(Image1).size(), ImageSize) << "seed " << Seed;
    // "state" holds the kept copies of first sectors (the harness points XDG_STATE_HOME there).
    for (const std::string& Name : Work.Entries())
        EXPECT_TRUE(Name == "MBR.BIN" || Name == "KELDRON.TXT" || Name == "state")
            << "seed " << Seed << ": stray file " << Name;
    // None of them may be left once every run has put its sector back.
    std::vector<std::string> Left;
    DIR* Records = opendir((Work.Path() + "/state/keldron").c_str());
    while (Records != nullptr) {
        struct dirent* Entry = readdir(Records);
        if (Entry == nullptr) break;
        std::string Name = Entry->d_name;
        if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".kept") == 0) Left.push_back(Name);
    }
    if (Records != nullptr) closedir(Records);
    EXPECT_TRUE(Left.empty()) << "seed " << Seed << ": a record left: " << Left.front();
    for (const std::string& Name : Disks.Entries())
        EXPECT_TRUE(Name == "hd0.img" || Name == "hd1.img") << "seed " << Seed << ": stray file " << Name;
}

}  // namespace
