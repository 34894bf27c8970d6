#pragma once
// The main menu.

// The keys the main menu accepts besides Esc.
extern const char MainMenuKeys[];

// Draws the menu and runs the chosen operation until Q or Esc, including an Esc that ended the
// advanced menu.
void MainMenu();
