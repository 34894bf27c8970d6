#pragma once
// The main menu and the loop-mode switch.

extern bool LoopMode;  // the test repeats until a key, pausing 200 ms where it would wait for one

void MainMenu();
void ToggleLoopMode();
