#pragma once
// The keys as they come in (KeyWaiting, ReadKeyCode and Pause in pc/console.h), and the start's key.

// After the start notes: when any was written and both the keys and the error output are
// terminals, waits for a key; Esc ends the program, any other key goes on. With keys piped in it
// goes on at once, so that a script keeps its keys, and so it does with the error output in a
// file or a pipe, where the notes and the prompt are out of sight.
void ConfirmStartNotes();
