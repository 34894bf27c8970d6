#pragma once
// What stands behind each wired drive, in words for the screens (DriveDescription in pc/disk.h).

// Describes both drives once, after the checks at start have opened what they open: the path, the
// size, what the medium is and whether it refuses writing. Outside text (paths, sysfs values) is
// made safe here: a control character shows as "?".
void DescribeWiredDrives();
