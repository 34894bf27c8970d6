#pragma once
// The report of a failed BIOS transfer.
#include <cstdint>
#include "base/text.h"

Text BiosStatusText(uint8_t Status);
void ShowBiosError(uint8_t Status);  // the red block through the output channel, then a key wait
