#pragma once
// The sector viewer: a hex and character dump of 32 lines of 16 bytes.
#include "sector/buffers.h"

void DumpBuffer(const SectorBuffer& Buffer);
void ViewFirstSector();
