#pragma once
// Where the records of kept first sectors live: $XDG_STATE_HOME/keldron, else ~/.local/state/keldron.
#include <sys/types.h>

const char* KeptCopyDirectory();

// The device of the file system that holds (or, not made yet, would hold) the directory; false
// when none of its ancestors can be looked at.
bool KeptCopyDevice(dev_t& Device);
