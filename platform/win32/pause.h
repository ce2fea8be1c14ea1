// The window that stays: a console that the tool has to itself (started from Explorer) closes
// with the tool, before its result can be read.
#pragma once

namespace platform {

struct ConsoleFacts {
  unsigned processes = 0;       // attached to the console, the tool among them
  bool input_is_console = false;
  bool output_is_console = false;  // standard output and error
  bool outlives_the_tool = false;  // Wine's console: the Unix terminal it was started from
};

// Whether to end with a line asking for a key, and wait for one: only where the console is
// the tool's alone, and it reads and writes it; never for a program started from cmd,
// PowerShell or a script, or with its input or output redirected, so no script ever waits.
bool WaitsForAKey(const ConsoleFacts& facts);

// At exit, where WaitsForAKey says so of this process's console.
void WaitForAKeyAtExitIfTheConsoleIsOurs();

}  // namespace platform
