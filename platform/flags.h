// Command-line scanner. It answers help requests and option mistakes the way the usual one-
// and two-dash option parsers do, takes the options a command defines (flags without a
// value), and hands back the positional arguments.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ScanResult {
  // Set when scanning ends the process: 0 for a help request, 2 for an option error.
  std::optional<int> exit_status;
  // What the scanner has to say on standard error (messages and usage line).
  std::string stderr_text;
  // The defined flags given, by name.
  std::vector<std::string_view> flags;
  // Arguments left after the scan, starting with the first positional one.
  std::span<const std::string> positional;
};

// Whether "/?" asks for help, as it does of every Windows command: no Windows name can hold a
// "?", so it is never a folder there.
extern const bool kSlashQuestionIsHelp;

// args[0] is the program name as the process received it; `flags` the names of the options
// the command defines. Every argument shown in a message is escaped (text::Escaped).
ScanResult ScanArgs(std::span<const std::string> args, std::span<const std::string_view> flags = {},
                    bool slash_question_is_help = kSlashQuestionIsHelp);

}  // namespace platform
