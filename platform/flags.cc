/*
 * Scans the arguments from left to right until the first positional one or "--"; a help request or
 * a mistake ends the scan early with a status and a text instead. The result refers to the
 * caller's arguments and flag names without copying them, so both must outlive it.
 */
#include "platform/flags.h"

#include <algorithm>

#include "text/columns.h"

namespace platform {
namespace {

std::string Usage(std::string_view program) { return "Usage of " + text::Escaped(program) + ":\n"; }

ScanResult EndWith(int status, std::string text) {
  return {.exit_status = status, .stderr_text = std::move(text), .flags = {}, .positional = {}};
}

}  // namespace

ScanResult ScanArgs(std::span<const std::string> args, std::span<const std::string_view> flags,
                    bool slash_question_is_help) {
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  std::span<const std::string> rest = args.empty() ? args : args.subspan(1);
  ScanResult result;
  for (; !rest.empty(); rest = rest.subspan(1)) {
    const std::string& arg = rest.front();
    if (slash_question_is_help && arg == "/?") return EndWith(0, Usage(program));
    // An empty argument and a lone "-" are positional; the length test also keeps arg[1] below
    // within the string.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      rest = rest.subspan(1);
      break;
    }
    std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return EndWith(2, "bad flag syntax: " + text::Escaped(arg) + "\n" + Usage(program));
    }
    const std::size_t eq = name.find('=', 1);
    const bool has_value = eq != std::string_view::npos;
    if (has_value) name = name.substr(0, eq);
    // The value is already cut off, so "-help=no" still asks for help. Coming before the lookup,
    // these two names win over a defined flag.
    if (name == "help" || name == "h") return EndWith(0, Usage(program));
    const auto known = std::ranges::find(flags, name);
    if (known == flags.end()) {
      return EndWith(2, "flag provided but not defined: -" + text::Escaped(name) + "\n" + Usage(program));
    }
    // Reached only by a defined flag: an unknown one, as in "-x=1", was reported as undefined
    // above.
    if (has_value) return EndWith(2, "bad flag syntax: " + text::Escaped(arg) + "\n" + Usage(program));
    result.flags.push_back(*known);
  }
  result.positional = rest;
  return result;
}

}  // namespace platform
