#pragma once
// The main menu.
#include "shell/menu.h"

// The keys the main menu accepts: Esc and the letters of its options.
extern const MenuKeySet MainMenuKeys;

// Draws the menu and runs the chosen operation until Q or Esc, including an Esc that ended the
// advanced menu.
void MainMenu();
