// Command-line scanners. `ScanArgs` is sumwalk's: it answers help requests and option mistakes
// the way the usual one- and two-dash flag parsers do, and stops at the first positional
// argument. `ScanCommand` is the front door of sumwalk-check and sumwalk-update: options before
// or after the positional arguments, some with a value, --help and --version on standard
// output.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace front {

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

// args[0] is the program name as the process received it; `flags` the names of the options
// the command defines. Every argument shown in a message is escaped (text::Escaped).
ScanResult ScanArgs(std::span<const std::string> args, std::span<const std::string_view> flags = {},
                    bool slash_question_is_help = platform::kSlashQuestionIsHelp);

struct Option {
  std::string_view name;     // without its dashes; one dash or two are alike
  bool takes_value = false;  // --name=value or --name value
};

// A command of the project's own, as its front door presents it.
struct Command {
  std::string_view program;    // its name, as --version and the messages give it
  std::string_view usage;      // one line, after every option mistake
  std::string_view help;       // what --help shows after the usage line
  std::span<const Option> options;
  std::size_t most_positional;  // more is a mistake
};

struct CommandLine {
  std::vector<std::pair<std::string_view, std::string>> options;  // given, in order, with values
  std::vector<std::string> positional;

  bool Has(std::string_view name) const;
  // The value the option was last given.
  std::optional<std::string_view> Value(std::string_view name) const;
};

struct CommandScan {
  std::optional<int> exit_status;  // the command line has been answered: end with it
  std::string stdout_text;         // help, version
  std::string stderr_text;         // a mistake and the usage line
  CommandLine line;
};

// args[0] is the program name as received. "--" ends the options; "-" alone is positional.
CommandScan ScanCommand(const Command& command, std::span<const std::string> args,
                        bool slash_question_is_help = platform::kSlashQuestionIsHelp);

// Writes what the scan has to say; the exit status, where it ended the process (2 where help
// could not be written).
std::optional<int> Answer(const CommandScan& scan);

}  // namespace front
