#pragma once
// The advanced menu: single operations on the first sector.
#include <bitset>

extern const std::bitset<256> AdvancedMenuKeys;  // the 17 accepted key codes

void AdvancedMenu();
