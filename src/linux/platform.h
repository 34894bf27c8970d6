#pragma once
// The composition root: what the program's start asks of the platform (StartPlatform, StartDrives
// and StartTestDrive of pc/process.h), each the platform's steps in their order. Nothing beyond
// pc/process.h.
#include "pc/process.h"
