#pragma once
// The drive holds of pc/drives.h on Linux: holding a drive for a while, and what stands behind it,
// over the drives that linux/disk.h opens and linux/drivelocks.h locks. A drive is opened and its
// locks taken at the first hold, and its locks given back at the last release. Nothing beyond
// pc/drives.h.
#include "pc/drives.h"
