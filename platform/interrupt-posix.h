// SIGINT, SIGTERM and SIGHUP end the process wherever it is. What must not outlive it is
// registered here and undone by the handler, which then ends the process by the same signal.
// Signals that the process was started with ignored stay ignored.
#pragma once

#include <signal.h>

#include <string_view>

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

// While set, an interrupt removes the file of that name in the current directory first.
// Clear with nullptr. Names are at most 255 bytes.
void RemoveOnInterrupt(const char* name);

// While not empty, an interrupt writes these bytes (at most 255) to standard error first.
void WriteOnInterruptPosix(std::string_view text);

}  // namespace platform
