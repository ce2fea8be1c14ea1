// Command-line scanner for a tool that defines no options. It answers help requests and
// option mistakes the way the usual one- and two-dash option parsers do, and hands back the
// positional arguments.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace platform {

struct ScanResult {
  // Set when scanning ends the process: 0 for a help request, 2 for an option error.
  std::optional<int> exit_status;
  // What the scanner has to say on standard error (messages and usage line).
  std::string stderr_text;
  // Arguments left after the scan, starting with the first positional one.
  std::span<const std::string> positional;
};

// args[0] is the program name as the process received it.
ScanResult ScanArgs(std::span<const std::string> args);

}  // namespace platform
