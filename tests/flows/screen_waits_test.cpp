// What the screen shows at each point where the program waits or takes time: a disk transfer, a
// file call, a key wait. The real console sends what it has gathered at those points, so what the
// program wrote before them is what the user sees while they last.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "pc/console.h"

namespace {

std::vector<FakeWaitPoint> PointsOf(FakeWaitKind Kind) {
    std::vector<FakeWaitPoint> Points;
    for (const FakeWaitPoint& Point : FakeWaitPoints())
        if (Point.Kind == Kind) Points.push_back(Point);
    return Points;
}

const std::string Spaces(int Count) { return std::string(static_cast<size_t>(Count), ' '); }

// Each step line stands on the screen, up to its blank, while its transfer runs.
TEST(ScreenWaits, EachStepTextIsOnTheScreenBeforeItsTransfer) {
    FakeReset();
    FakeKeys("yt" + Spaces(8) + "q");
    ASSERT_EQ(RunKeldron(), 0);
    const std::vector<std::string> Steps = {
        "",  // TEST #1's read: its announcement is a line of its own
        "Step 1: Writing 00h to all bytes in first sector ... ",
        "Step 2: Reading back first sector .................. ",
        "Step 1: Writing FFh to all bytes in first sector ... ",
        "Step 2: Reading back first sector .................. ",
        "Step 1: Writing 55h to all bytes in first sector ... ",
        "Step 2: Reading back first sector .................. ",
        "Step 1: Writing AAh to all bytes in first sector ... ",
        "Step 2: Reading back first sector .................. ",
        "Step 1: Writing incrementing bytes to first sector ... ",
        "Step 2: Reading back first sector .................... ",
        "Step 1: Writing random bytes to first sector ......... ",
        "Step 2: Reading back first sector .................... ",
        "Writing back first sector ..... ",
        "Writing back first sector ..... ",  // the write-back read back before its verdict
    };
    std::vector<FakeWaitPoint> Transfers = PointsOf(FakeWaitKind::Transfer);
    ASSERT_EQ(Transfers.size(), Steps.size());
    for (size_t Index = 0; Index < Steps.size(); Index++) {
        SCOPED_TRACE("transfer " + std::to_string(Index + 1));
        std::string Text = Steps[Index];
        EXPECT_EQ(Transfers[Index].CursorRowText + (Text.empty() ? "" : " "), Text);
        EXPECT_EQ(Transfers[Index].Column, static_cast<int>(Text.size()) + 1);
    }
    EXPECT_EQ(Transfers[0].RowAbove, "Giving it a try ...");
}

// The sessions that show every screen of the program: the start with and without a report, both
// menus, every operation, the dumps, the test and its failure reports. Keys answer every wait; each
// session ends with Q.
struct Session {
    const char* Name;
    const char* CommandLine;
    std::string Keys;
    void (*Arrange)();
};

const Session Sessions[] = {
    {"report, test, refusal, view", "/FILE", " yt" + Spaces(8) + "l v  q", nullptr},
    {"advanced operations", "",
     "xya" "c w g h z f 5 a i r " "v  " "* " "1   " "2   " "d" "mq",
     nullptr},
    {"file errors", "", "yac h * mq", nullptr},
    {"BIOS failure at the first read", "", "yt q", [] { FakeFailTransfer(1, 0x20); }},
    {"bytes read back wrong", "", "yt   q", [] { FakeCorruptRead(3, 0, 0x01); }},
};

void RunSession(const Session& Case) {
    FakeReset();
    if (Case.Arrange) Case.Arrange();
    FakeKeys(Case.Keys);
    ASSERT_EQ(RunKeldron(Case.CommandLine), 0) << "the keys went astray";
    ASSERT_EQ(FakeKeysLeft(), 0u);
}

struct Prompt {
    const char* Text;  // as written, with its trailing blank
};

const Prompt Prompts[] = {
    {"Press a key to continue "},
    {"Continue (Y/N)? "},
    {"  Enter option (D,L,V,T,A, or Q): "},
    {"  Enter option: "},
};

// Every key wait has its prompt on the screen, with the cursor right behind it.
TEST(ScreenWaits, EveryKeyWaitShowsItsPromptWithTheCursorBehindIt) {
    for (const Session& Case : Sessions) {
        SCOPED_TRACE(Case.Name);
        RunSession(Case);
        for (const FakeWaitPoint& Point : PointsOf(FakeWaitKind::Key)) {
            bool Prompted = std::any_of(std::begin(Prompts), std::end(Prompts), [&](const Prompt& Candidate) {
                std::string Text = Candidate.Text;
                return Point.CursorRowText + " " == Text && Point.Column == static_cast<int>(Text.size()) + 1;
            });
            EXPECT_TRUE(Prompted) << "row " << Point.Row << " [" << Point.CursorRowText << "] column " << Point.Column;
        }
    }
}

// A terminal with fewer rows than the tallest screen scrolls the top of that screen away while it
// waits. This measures that height over every screen; the console warns below it.
TEST(ScreenWaits, TheTallestScreenNeedsTallestScreenRows) {
    int Tallest = 0;
    std::string Where;
    for (const Session& Case : Sessions) {
        RunSession(Case);
        for (const FakeWaitPoint& Point : PointsOf(FakeWaitKind::Key)) {
            if (Point.RowsInSight <= Tallest) continue;
            Tallest = Point.RowsInSight;
            Where = Point.CursorRowText;
        }
    }
    EXPECT_EQ(Tallest, TallestScreenRows);
    EXPECT_EQ(Where, "  Enter option:") << "the advanced menu is the tallest screen";
    EXPECT_LE(TallestScreenRows, 24) << "the common 80x24 terminal must do";
}

}  // namespace
