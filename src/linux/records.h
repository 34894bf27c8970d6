#pragma once
// The record store of pc/records.h on Linux: a record made durable before the first pattern
// reaches the drive, written over in place for the next pass of a loop, found again (for the
// medium wired now, or for others made on a drive), removed, or set aside under a dated name. The
// directory is linux/statedirectory.h's, the files in it linux/recordfiles.h's. Nothing beyond
// pc/records.h.
#include "pc/records.h"
