#pragma once
// The advanced menu: single operations on the first sector.

// The keys the advanced menu accepts besides Esc.
extern const char AdvancedMenuKeys[];

// Draws the menu and runs the chosen operation until M or Esc; MenuKey keeps that last key.
void AdvancedMenu();
