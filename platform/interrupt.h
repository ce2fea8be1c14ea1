// What an interrupt does before it ends the process: SIGINT, SIGTERM or SIGHUP; Ctrl+C,
// Ctrl+Break or a closed console on Windows.
#pragma once

#include <string_view>

namespace platform {

// Bytes to write to standard error if an interrupt ends the process; empty for none.
// Longer than 255 bytes counts as none.
void WriteOnInterrupt(std::string_view text);

}  // namespace platform
