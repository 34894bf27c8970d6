// The lines on the error output through the real program: each starts in column 1 and is written
// whole, also while the terminal is in the program's key mode (no output translation), so that the
// shell's prompt after it starts in column 1 too; and a run-time error's line names the file with
// its directory and the reason the system gave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"
#include "screens.h"

using namespace e2e;
using namespace screens;

namespace {

struct MessagesFixture : ImageFixture {
    // A file whose name makes the switch's line longer than any text of the program.
    std::string LongFile() const { return Dir.File(std::string(180, 'f') + ".img"); }
    void MakeReadOnlyReport() {
        WriteFileBytes(Dir.File("KELDRON.TXT"), Bytes{'o', 'l', 'd'});
        ASSERT_EQ(chmod(Dir.File("KELDRON.TXT").c_str(), 0444), 0);
    }
};

enum class Ending { Exits, KeyThenExits, Terminated };

struct LineCase {
    const char* Name;
    std::vector<std::string> Arguments;  // "LONG" stands for LongFile()
    bool ReadOnlyReport;
    Ending How;
    int Code;           // the exit code, or the signal for Terminated
    std::string Line;   // the stderr line; "LONG" and "DIR" stand for LongFile() and the directory
};

std::string Expand(std::string Text, const std::string& Long, const std::string& Dir) {
    for (size_t At; (At = Text.find("LONG")) != std::string::npos;) Text.replace(At, 4, Long);
    for (size_t At; (At = Text.find("DIR")) != std::string::npos;) Text.replace(At, 3, Dir);
    return Text;
}

const LineCase LineCases[] = {
    {"SwitchHelp", {"/F"}, false, Ending::Exits, 0, "keldron: unknown switch '/F' (try --help)"},
    {"PathAsParameter", {"LONG"}, false, Ending::Exits, 0,
     "keldron: drives are wired by KELDRON_HD0/KELDRON_HD1, not named on the command line: KELDRON_HD0=LONG keldron"},
    {"RunTimeError", {"/FILE"}, true, Ending::KeyThenExits, 5,
     "keldron: run-time error 5 (DOS: access denied) at creating KELDRON.TXT (DIR/KELDRON.TXT: the file has no write "
     "permission)"},
    {"StoppedAtTheMainMenu", {}, false, Ending::Terminated, SIGTERM, "keldron: stopped by signal SIGTERM."},
};

TEST_F(MessagesFixture, EachErrorLineStartsInColumnOneAndIsWrittenWhole) {
    WriteFileBytes(LongFile(), Bytes(512));
    for (const LineCase& Case : LineCases) {
        SCOPED_TRACE(Case.Name);
        if (Case.ReadOnlyReport) MakeReadOnlyReport();
        std::vector<std::string> Arguments;
        for (const std::string& Word : Case.Arguments) Arguments.push_back(Word == "LONG" ? LongFile() : Word);
        const std::string Line = Expand(Case.Line, LongFile(), Dir.Path());
        Terminal Term;
        if (Case.How == Ending::Terminated) {
            ASSERT_TRUE(StartToMainMenu(Term, Dir.Path(), Image, "", Arguments)) << Term.Screen();
            Term.SendSignal(SIGTERM);
        } else {
            ASSERT_TRUE(Term.Start(Dir.Path(), {{"KELDRON_HD0", Image}}, Arguments));
            if (Case.How == Ending::KeyThenExits) {
                ASSERT_TRUE(Term.WaitForText(KeyPrompt)) << Term.Screen();
                Term.Send(" ");
            }
        }
        ExitStatus Status = Term.WaitForExit();
        if (Case.How == Ending::Terminated) {
            EXPECT_TRUE(Status.Signalled && Status.Signal == Case.Code) << Describe(Status);
        } else {
            EXPECT_TRUE(Status.Exited && Status.Code == Case.Code) << Describe(Status);
        }
        // Whole, on rows of its own from column 1 (the screen's 80 columns wrap it, nothing else).
        const std::string Shown = "\n" + Unwrapped(PlainText(Term.RawOutput()));
        EXPECT_NE(Shown.find("\n" + Line + "\n"), std::string::npos) << Shown;
        // Ended by CR LF, and nothing after it moves the cursor: what the shell writes next starts
        // in column 1.
        EXPECT_NE(Term.RawOutput().find(Line.substr(Line.size() - 20) + "\r\n"), std::string::npos);
        EXPECT_EQ(Term.CursorColumn(), 1) << Term.Screen();
        EXPECT_EQ(Term.TerminalRestoredProblem(), "");
        if (Case.ReadOnlyReport) {
            ASSERT_EQ(chmod(Dir.File("KELDRON.TXT").c_str(), 0644), 0);
        }
    }
}

// The run-time error's line for a log: the screen's place, then the file with its directory and
// the system's reason.
TEST_F(MessagesFixture, ARunTimeErrorNamesTheFileAndTheSystemsReason) {
    struct Case {
        const char* Name;
        void (*Prepare)(const std::string& Dir);
        Wrapper Under;
        int Code;
        std::string Line;  // "DIR" for the directory
    };
    const Case Cases[] = {
        {"ReadOnlyFile",
         [](const std::string& Dir) {
             WriteFileBytes(Dir + "/KELDRON.TXT", Bytes{'o', 'l', 'd'});
             ASSERT_EQ(chmod((Dir + "/KELDRON.TXT").c_str(), 0444), 0);
         },
         {}, 5,
         "keldron: run-time error 5 (DOS: access denied) at creating KELDRON.TXT (DIR/KELDRON.TXT: the file has no write "
         "permission)"},
        {"ADirectoryAtItsName", [](const std::string& Dir) { ASSERT_EQ(mkdir((Dir + "/KELDRON.TXT").c_str(), 0755), 0); },
         {}, 5, "keldron: run-time error 5 (DOS: access denied) at creating KELDRON.TXT (DIR/KELDRON.TXT: Is a directory)"},
        // No byte may be written past the file size limit: the header's first write fails.
        {"FileSizeLimit", [](const std::string&) {}, {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" \"$@\""}, 101,
         "keldron: run-time error 101 (DOS: disk full) at writing KELDRON.TXT (DIR/KELDRON.TXT: File too large)"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Work;
        C.Prepare(Work.Path());
        PipedRun Run = RunPiped(Work.Path(), {{"KELDRON_HD0", Image}}, " ", {"/FILE"}, DefaultTimeoutMs, C.Under);
        EXPECT_TRUE(Run.Status.Exited && Run.Status.Code == C.Code) << Describe(Run.Status);
        const std::string Line = Expand(C.Line, "", Work.Path());
        EXPECT_NE(Run.Output.find("\n" + Line + "\n"), std::string::npos) << Run.Output;
        ExpectImageUnchanged(C.Name);
    }
}

}  // namespace
