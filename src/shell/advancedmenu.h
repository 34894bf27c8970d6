#pragma once
// The advanced menu: single operations on the first sector.
#include "shell/menu.h"

// The keys the advanced menu accepts: Esc, the keys of its options and the three it does not
// list ("*", "1", "2").
extern const MenuKeySet AdvancedMenuKeys;

// Draws the menu and runs the chosen operation until M or Esc; MenuKey keeps that last key.
void AdvancedMenu();
