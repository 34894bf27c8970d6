#pragma once
// A test that needs root, losetup, strace or a loop device skips with the reason where the machine
// lacks it; on a CI machine (CI=true) it fails with that reason instead, so that a runner without
// them cannot pass by skipping the very tests that need them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

inline bool OnCiMachine() {
    const char* Ci = getenv("CI");
    return Ci != nullptr && strcmp(Ci, "true") == 0;
}

// Skips (or, under CI=true, fails) the current test with Why; a statement, usable in SetUp.
#define SKIP_WITHOUT(Why)                                                                 \
    do {                                                                                  \
        const std::string Reason_ = (Why);                                                \
        if (OnCiMachine()) GTEST_FAIL() << Reason_ << " (CI=true: this machine must have it)"; \
        GTEST_SKIP() << Reason_;                                                          \
    } while (0)
