/*
 * Turns command-line arguments into recognised options and positional arguments, or into an exit
 * status with the text to print. ScanArgs handles flags without values and stops at the first
 * argument that is no option; ScanCommand also handles options with values and goes on past
 * positional arguments. Both ask IsOption first and only then NameOf, which relies on that order.
 * Answer prints what a ScanCommand result carries and gives its status.
 */
#include "front/flags.h"

#include <algorithm>

#include "front/reasons.h"
#include "platform/console.h"
#include "text/columns.h"

namespace front {
namespace {

std::string Usage(std::string_view program) { return "Usage of " + text::Escaped(program) + ":\n"; }

ScanResult EndWith(int status, std::string text) {
  return {.exit_status = status, .stderr_text = std::move(text), .flags = {}, .positional = {}};
}

// An option's name: what follows its one or two dashes, up to a "=" after its first
// character; none where that is malformed (empty, or starting with "-" or "=").
struct Named {
  std::string_view name;
  std::optional<std::string_view> value;
};
// Needs an argument of at least two characters, as IsOption ensures, since it reads arg[1].
// "--out=a=b" gives the name "out" and the value "a=b"; "-out=" gives an empty value, which is not
// the same as none; "---x" is malformed.
std::optional<Named> NameOf(std::string_view arg) {
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return std::nullopt;
  const std::size_t eq = name.find('=', 1);
  if (eq == std::string_view::npos) return Named{name, std::nullopt};
  return Named{name.substr(0, eq), name.substr(eq + 1)};
}

// A lone "-" is no option and so counts as positional.
bool IsOption(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-'; }

}  // namespace

ScanResult ScanArgs(std::span<const std::string> args, std::span<const std::string_view> flags,
                    bool slash_question_is_help) {
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  std::span<const std::string> rest = args.empty() ? args : args.subspan(1);
  ScanResult result;
  for (; !rest.empty(); rest = rest.subspan(1)) {
    const std::string& arg = rest.front();
    // Tested before IsOption, which would take "/?" for the first positional argument and end the
    // loop.
    if (slash_question_is_help && arg == "/?") return EndWith(0, Usage(program));
    if (!IsOption(arg)) break;
    if (arg == "--") {
      // The break skips the loop's own step, so "--" is dropped here to keep it out of the
      // positional arguments.
      rest = rest.subspan(1);
      break;
    }
    const std::optional<Named> named = NameOf(arg);
    if (!named) return EndWith(2, "bad flag syntax: " + text::Escaped(arg) + "\n" + Usage(program));
    // Comes before the lookup and the check for a value, so "-help=x" gives the usage and status 0
    // too.
    if (named->name == "help" || named->name == "h") return EndWith(0, Usage(program));
    const auto known = std::ranges::find(flags, named->name);
    if (known == flags.end()) {
      return EndWith(2, "flag provided but not defined: -" + text::Escaped(named->name) + "\n" + Usage(program));
    }
    if (named->value) return EndWith(2, "bad flag syntax: " + text::Escaped(arg) + "\n" + Usage(program));
    result.flags.push_back(*known);
  }
  result.positional = rest;
  return result;
}

bool CommandLine::Has(std::string_view name) const {
  return std::ranges::any_of(options, [name](const auto& given) { return given.first == name; });
}

std::optional<std::string_view> CommandLine::Value(std::string_view name) const {
  // Searched from the back, so the last one given wins: "-o a -o b" yields "b".
  for (auto given = options.rbegin(); given != options.rend(); ++given) {
    if (given->first == name) return given->second;
  }
  return std::nullopt;
}

CommandScan ScanCommand(const Command& command, std::span<const std::string> args, bool slash_question_is_help) {
  CommandScan scan;
  // Options and positional arguments gathered before the mistake stay in the scan, so exit_status
  // has to be looked at first.
  const auto mistake = [&](std::string what) {
    scan.exit_status = 2;
    scan.stderr_text = std::move(what) + "\n" + std::string(command.usage);
    return scan;
  };
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Once "--" was seen, everything is positional, even "/?" or a second "--".
    if (options_end || !IsOption(arg)) {
      if (!options_end && slash_question_is_help && arg == "/?") {
        scan.exit_status = 0;
        scan.stdout_text = std::string(command.usage) + std::string(command.help);
        return scan;
      }
      scan.line.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const std::optional<Named> named = NameOf(arg);
    if (!named) return mistake("bad flag syntax: " + text::Escaped(arg));
    if (named->name == "help" || named->name == "h") {
      scan.exit_status = 0;
      scan.stdout_text = std::string(command.usage) + std::string(command.help);
      return scan;
    }
    if (named->name == "version") {
      scan.exit_status = 0;
      scan.stdout_text = std::string(command.program) + " " SUMWALK_VERSION "\n";
      return scan;
    }
    const auto known = std::ranges::find(command.options, named->name, &Option::name);
    if (known == command.options.end()) {
      return mistake("flag provided but not defined: -" + text::Escaped(named->name));
    }
    if (!known->takes_value) {
      if (named->value) return mistake("bad flag syntax: " + text::Escaped(arg));
      scan.line.options.emplace_back(known->name, std::string());
      continue;
    }
    if (named->value) {
      scan.line.options.emplace_back(known->name, std::string(*named->value));
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like: in "-o --", "--" is the value and does not
      // end the options.
      scan.line.options.emplace_back(known->name, args[++i]);
    } else {
      return mistake("flag needs an argument: -" + text::Escaped(named->name));
    }
  }
  // Checked only after the loop, so a request for help or a bad flag anywhere before "--" takes
  // precedence over too many arguments.
  if (scan.line.positional.size() > command.most_positional) return mistake("参数过多");
  return scan;
}

// An empty result means that the scan settled nothing and the command should go on.
std::optional<int> Answer(const CommandScan& scan) {
  if (!scan.exit_status) return std::nullopt;
  if (!scan.stderr_text.empty()) platform::PrintError(scan.stderr_text);
  if (!scan.stdout_text.empty() && !platform::PrintOut(scan.stdout_text)) return Ended(*scan.exit_status, 2);
  return scan.exit_status;
}

}  // namespace front
