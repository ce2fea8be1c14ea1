// The window that stays: a console that Explorer gave the tool closes with the tool, before
// its result can be read.
#pragma once

namespace platform {

struct ConsoleFacts {
  unsigned processes = 0;       // attached to the console, the tool among them
  bool input_is_console = false;
  bool output_is_console = false;    // standard output and error
  bool started_by_explorer = false;  // the parent process is explorer.exe
  bool outlives_the_tool = false;    // Wine's console: the Unix terminal it was started from
  bool has_a_window = false;         // the console shows on the screen
};

// Whether to end with a line asking for a key, and wait for one: only where Explorer started
// the tool, and the console is the tool's alone, shown in a window, and it reads and writes
// it. Never otherwise: not from cmd, PowerShell or a script, not with its input or output
// redirected, and not from Task Scheduler, a service or a script host without a console
// (pythonw, wscript), which give it a console of its own, often hidden, where no one would
// ever press a key.
bool WaitsForAKey(const ConsoleFacts& facts);

// At exit, where WaitsForAKey says so of this process.
void WaitForAKeyAtExitIfStartedFromExplorer();

}  // namespace platform
