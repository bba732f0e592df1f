// The host terminal: raw mode for key input (restored at exit and on fatal signals) and its size.
#pragma once

namespace testbed {

// Puts the terminal on Fd in raw mode (no echo, no line editing, no signal keys, no flow control,
// so that Ctrl-C and Ctrl-S reach the images); false when Fd is not a terminal.
bool EnterRawMode(int Fd);
// Columns and rows of the terminal on Fd; false when it is not one.
bool TerminalSize(int Fd, unsigned *Columns, unsigned *Rows);
// What RestoreTerminal also does: called once, at exit or on a fatal signal (async-signal-safe
// parts only on signals).
using TerminalFinisher = void (*)();
void SetTerminalFinisher(TerminalFinisher Finisher);

}  // namespace testbed
