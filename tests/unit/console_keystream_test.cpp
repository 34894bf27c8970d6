// Keys are decided on all the bytes there, through the console's own reads: a stream cut into two
// writes at any point, the second late but within the Esc delay, or read by a program that comes
// back for its keys late, gives the same keys as the stream in one piece. Each case runs in a child
// process (console_child.h) with its keys on a pipe.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_child.h"
#include "linux/keys.h"
#include "pc/console.h"

using namespace child;

namespace {

// Feeds Chunks to a child that reports every key code as "<code>," and then the end of its input.
// The first chunk goes at once; each next one WriterPause ms after the child has reported its first
// key. With a ReaderPause the child, after its first key, waits until more bytes are there and then
// rests that long, as a program busy with a menu choice while the rest of the keys arrive.
std::string KeysOf(const std::vector<std::string>& Chunks, int WriterPause, int ReaderPause) {
    Child Process = Start([ReaderPause] {
        Tell(std::to_string(ReadKeyCode()) + ",");
        if (ReaderPause > 0) {
            struct pollfd Keyboard = {0, POLLIN, 0};
            poll(&Keyboard, 1, DeadlineMilliseconds);
            usleep(static_cast<useconds_t>(ReaderPause) * 1000);
        }
        ReportKeys();
    });
    for (size_t Index = 0; Index < Chunks.size(); Index++) {
        if (Index > 0 && WriterPause >= 0) {
            if (!WaitForReport(Process, ",")) ADD_FAILURE() << "no first key";
            usleep(static_cast<useconds_t>(WriterPause) * 1000);
        }
        Send(Process, Chunks[Index]);
    }
    close(Process.Keys);
    Process.Keys = -1;
    int Status = WaitForExit(Process);
    Finish(Process);
    return Process.Reported + (Status == 1 ? "end" : "exit " + std::to_string(Status));
}

// Keys of every kind: characters, CSI with and without parameters, SS3, UTF-8, rxvt's Alt with a
// cursor key, a terminal's reply, Alt with a letter, the Linux console's F3.
const std::string Stream = std::string("a") + "\x1b[F" + "b" + "\x1b[1;5A" + "\xc3\xa9" + "\x1bOP" + "\x1b[24;2~" +
                           "\x1b\x1b[B" + "\x1b[?1;2c" + "\x1bx" + "\x1b[[C" + "q";
const std::string StreamKeys = "97,0,79,98,0,72,130,0,59,0,134,0,80,0,0,0,45,0,61,113,end";

struct Timing {
    const char* Name;
    int WriterPause;  // -1: both chunks at once
    int ReaderPause;
};

void PrintTo(const Timing& Case, std::ostream* Out) { *Out << Case.Name; }

class KeyStream : public testing::TestWithParam<Timing> {};

TEST_P(KeyStream, CutAtEveryPointGivesTheSameKeys) {
    const Timing& Case = GetParam();
    ASSERT_EQ(KeysOf({Stream}, -1, 0), StreamKeys);
    for (size_t Cut = 1; Cut < Stream.size(); Cut++)
        EXPECT_EQ(KeysOf({Stream.substr(0, Cut), Stream.substr(Cut)}, Case.WriterPause, Case.ReaderPause), StreamKeys)
            << Case.Name << ", cut after byte " << Cut;
}

INSTANTIATE_TEST_SUITE_P(Timings, KeyStream,
                         testing::Values(Timing{"AtOnce", -1, 0},
                                         Timing{"SecondPartWithinTheEscDelay", EscapeDelayMilliseconds / 4, 0},
                                         Timing{"ReaderBackAfterTheEscDelay", 0, EscapeDelayMilliseconds + 50}),
                         [](const testing::TestParamInfo<Timing>& Info) { return std::string(Info.param.Name); });

// The console reads at most 256 bytes at a time: a sequence that a read cuts is still one key,
// even when the program comes back for it after the Esc delay.
TEST(KeyStreamBoundary, ASequenceCutByTheReadIsOneKey) {
    for (int Before = 247; Before <= 255; Before++) {
        std::string Bytes = std::string(static_cast<size_t>(Before), 'x') + "\x1b[F" + "\x1b[1;5A" + "q";
        std::string Expected;
        for (int Index = 0; Index < Before; Index++) Expected += "120,";
        Expected += "0,79,0,72,113,end";
        EXPECT_EQ(KeysOf({Bytes}, -1, EscapeDelayMilliseconds + 50), Expected) << Before << " bytes before";
    }
}

// A sequence far longer than any key, longer than the console's buffer, is one key without a
// character: its tail never turns into keys, whether it comes at once, in parts within the Esc
// delay, or to a program that comes back late.
TEST(KeyStreamBoundary, AnOverlongSequenceIsOneKeyWithoutACharacter) {
    std::string Long = std::string("a") + "\x1b[";
    for (int Index = 0; Index < 200; Index++) Long += "1;";
    const std::string Expected = "97,0,0,113,end";
    EXPECT_EQ(KeysOf({Long + "5Aq"}, -1, 0), Expected) << "at once";
    EXPECT_EQ(KeysOf({Long.substr(0, 150), Long.substr(150) + "5Aq"}, EscapeDelayMilliseconds / 4, 0), Expected)
        << "in two parts";
    EXPECT_EQ(KeysOf({Long + "5Aq"}, -1, EscapeDelayMilliseconds + 50), Expected) << "read late";
    // What comes after the Esc delay no longer belongs to it.
    EXPECT_EQ(KeysOf({Long, "q"}, EscapeDelayMilliseconds + 100, 0), Expected) << "q after the Esc delay";
}

// The Esc delay in absolute time, so that a delay made far shorter or far longer shows: a terminal
// that sends the rest of a cursor key 100 ms after its Esc still gives one key, and an Esc that a
// key follows only 400 ms later is the Esc key and then that key. Each chunk goes at its time
// after the first, whatever the child has reported.
std::string KeysAtTimes(const std::vector<std::pair<int, std::string>>& Chunks) {
    Child Process = Start([] { ReportKeys(); });
    long long Begin = Now();
    for (const auto& [At, Bytes] : Chunks) {
        long long Left = Begin + At - Now();
        if (Left > 0) usleep(static_cast<useconds_t>(Left) * 1000);
        Send(Process, Bytes);
    }
    close(Process.Keys);
    Process.Keys = -1;
    int Status = WaitForExit(Process);
    Finish(Process);
    return Process.Reported + (Status == 1 ? "end" : "exit " + std::to_string(Status));
}

TEST(KeyStreamEscDelay, TheRestOfASequenceWithin100MsIsOneKeyAnEscAlone400MsIsTheEscKey) {
    struct Row {
        const char* Name;
        std::vector<std::pair<int, std::string>> Chunks;
        const char* Keys;
    };
    const Row Rows[] = {
        {"cursor up, its tail 100 ms late", {{0, "\x1b"}, {100, "[A"}, {600, "q"}}, "0,72,113,end"},
        {"Esc, then q 400 ms later", {{0, "\x1b"}, {400, "q"}, {700, "q"}}, "27,113,113,end"},
    };
    for (const Row& Case : Rows) EXPECT_EQ(KeysAtTimes(Case.Chunks), Case.Keys) << Case.Name;
}

}  // namespace
