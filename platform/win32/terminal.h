// What the Windows console side keeps of the console it was given.
#pragma once

namespace platform {

// Gives standard output and error back the console modes they had before the tool turned on
// escape sequences; at exit and on Ctrl+C, so that the programs after it meet the console as
// it was. Colours are not modes: the red of the hint stays.
void RestoreConsoleModes();

}  // namespace platform
