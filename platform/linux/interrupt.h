// SIGINT, SIGTERM and SIGHUP end the process wherever it is. What must not outlive it is
// registered here (and, for the console's status line, through WriteOnInterrupt) and undone
// by the handler, which then ends the process by the same signal.
// Signals that the process was started with ignored stay ignored.
#pragma once

#include <fcntl.h>
#include <signal.h>

namespace platform {

// Holds the three signals back while it lives, so that a step and its registration happen
// as one.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

// While set, an interrupt removes the file of that name in the directory `dir` (the current
// one by default) first. Clear with nullptr. Names are at most 255 bytes.
void RemoveOnInterrupt(const char* name, int dir = AT_FDCWD);

}  // namespace platform
