#pragma once
// What both menus are made of: option lines, current values, and the wait for an accepted key.
#include "base/text.h"

// "   [" Key "]" in cyan, then Description in colour 7, and a line end.
void WriteOption(const char* Key, const char* Description);

// Label, then Value in yellow, then colour 7 and a line end.
void WriteCurrentValue(const char* Label, const Text& Value);

// What stands behind Drive (DriveDescription) as it fits on a row after Indent columns: shortened
// in its middle so that the row never wraps.
Text FittedDescription(uint8_t Drive, int Indent);

// "         Wired to: " and what stands behind TargetDrive, in yellow: the colon under those of
// the rows above it.
void WriteWiredLine();

// Reads keys into MenuKey until one of Accepted (upper case) or Esc comes, ringing the bell for
// every other key, then echoes the accepted key on a line of its own. A key without a character
// reads as 0 and is never accepted, so its scan code can never pass for an option letter.
void ReadMenuChoice(const char* Accepted);
