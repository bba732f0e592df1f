// What the rest of the testbed and native tests may ask of the console beyond its protocols.
// Host code. One console per machine; InstallConsoles (Testbed/Machine.h) replaces it.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

#include "Keys.h"
#include "Screen.h"

namespace testbed {

// ---- Output ----

// The console's screen (nullptr before InstallConsoles).
const Screen *ConsoleScreen();
// The screen as UTF-8 text: rows joined by '\n', trailing spaces and empty rows cut.
std::string ScreenText();
// Writes the screen to Path: the text rows, a line "--- attributes ---", then the attribute map
// (two hex digits per cell, one line per row).
EFI_STATUS DumpScreen(const std::string &Path);

// The display console (machine setting `console = display`): the grid console's output, which
// the grid console driver installs on the display's first output, restarted for a picture of
// Width x Height pixels: the text modes its 8 x 19 cells hold (80 x 25, 100 x 31, 128 x 40;
// mode 1 is the 80 x 50 slot), in mode 0, cleared. Always the same record, so the system table
// may keep pointing at it.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *RestartDisplayConsole(unsigned Width, unsigned Height);

// ---- Input ----

// Queues a key as if it had been typed (key notifications run).
void TypeKey(const ConsoleKey &Key);
// Replaces the key source by a parsed key script.
EFI_STATUS LoadKeyScript(const std::string &Text, std::string *Error);
// Keys still queued or still to come from the script.
bool KeysPending();

// Called when no more keys can come (the key script has run out, standard input has ended, or
// there is no key source) and an image has waited for a key for 30 seconds of machine time; it
// should end the run. Without one the testbed prints a line on stderr and exits with status 3.
using KeyScriptEndHandler = void (*)();
void SetKeyScriptEndHandler(KeyScriptEndHandler Handler);

// Reads what the terminal or the script has ready and runs key notifications; InstallConsoles
// registers it with AddPoller.
void PollConsoleInput();

// Restores the terminal (cooked mode, colours, cursor) if the console changed it; also run at
// exit and on fatal signals.
void RestoreTerminal();
// The part of RestoreTerminal a signal handler may do (cooked mode, colours and cursor reset,
// async-signal-safe): for the handlers of faults that end the process.
void RestoreTerminalFromSignal();

}  // namespace testbed
