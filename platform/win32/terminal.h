// What the Windows console side keeps of the console it was given.
#pragma once

#include <string_view>

namespace platform {

// Gives standard output and error back the console modes they had before the tool turned on
// escape sequences, so that the programs after it meet the console as it was. Colours are
// not modes: the red of the hint stays.
void RestoreConsoleModes();

// For Ctrl+C, on the thread the system runs its handler on: writes `last` to standard error
// (what erases the status line), gives the modes back, and from then on the tool writes
// nothing more, so that the main thread cannot draw the line again.
void EndOutput(std::string_view last);

// Installs the handler of Ctrl+C, Ctrl+Break and a closed console that does that: before the
// tool first changes a mode.
void HandleConsoleControl();

}  // namespace platform
