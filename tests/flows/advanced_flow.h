#pragma once
// What the flow tests of the advanced menu share: the sample sectors on the fake drives, the way
// into the menu and the readers of the recorded screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "screens.h"

namespace advancedflow {

const std::string Esc = "\x1b";

// A first sector whose bytes change from position to position, with the 55AA signature at its end.
inline std::vector<uint8_t> SampleSector(uint8_t Seed) {
    std::vector<uint8_t> Sector(512);
    for (int Index = 0; Index < 512; Index++) Sector[Index] = static_cast<uint8_t>(Index * 7 + Seed);
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
    return Sector;
}

// The prompt row of the advanced menu with the accepted key echoed behind it.
inline bool IsEchoRow(const std::string& Row) {
    return Row.size() == screens::AdvancedMenuPrompt.size() + 1 && Row.rfind(screens::AdvancedMenuPrompt, 0) == 0;
}

// Everything shown after the last accepted key of the advanced menu, up to the key wait at which
// the scripted keys ran out or the program's last line.
inline std::vector<std::string> AfterLastEcho() {
    std::vector<std::string> Rows = Transcript();
    for (size_t Index = Rows.size(); Index > 0; Index--)
        if (IsEchoRow(Rows[Index - 1])) return std::vector<std::string>(Rows.begin() + static_cast<long>(Index), Rows.end());
    return {};
}

// How many rows of the whole transcript are exactly Line.
inline int CountRows(const std::string& Line) {
    int Count = 0;
    for (const std::string& Row : Transcript()) Count += Row == Line;
    return Count;
}

// The sector writes that the drives have served.
inline int Writes() {
    int Count = 0;
    for (const FakeTransfer& Transfer : FakeTransfers()) Count += Transfer.AH == 0x03;
    return Count;
}

// A fresh fake PC whose two drives hold different first sectors.
class AdvancedFlow : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    virtual void Reset() {
        FakeReset();
        FakeSetFirstSector(0x80, SampleSector(3));
        FakeSetFirstSector(0x81, SampleSector(11));
    }

    // Answers the start-up question, opens the advanced menu and types Keys there.
    int Run(const std::string& Keys) {
        FakeKeys("YA" + Keys);
        return RunKeldron();
    }
};

}  // namespace advancedflow
