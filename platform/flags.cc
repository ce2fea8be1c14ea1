#include "platform/flags.h"

#include <string_view>

namespace platform {
namespace {

std::string Usage(std::string_view program) {
  return "Usage of " + std::string(program) + ":\n";
}

ScanResult EndWith(int status, std::string text) {
  return {.exit_status = status, .stderr_text = std::move(text), .positional = {}};
}

ScanResult Continue(std::span<const std::string> positional) {
  return {.exit_status = std::nullopt, .stderr_text = {}, .positional = positional};
}

}  // namespace

ScanResult ScanArgs(std::span<const std::string> args) {
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  std::span<const std::string> rest = args.empty() ? args : args.subspan(1);

  if (rest.empty()) return Continue(rest);
  const std::string& arg = rest.front();
  if (arg.size() < 2 || arg[0] != '-') return Continue(rest);
  if (arg == "--") return Continue(rest.subspan(1));

  // With no options defined, the first option-like argument always ends the process.
  std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return EndWith(2, "bad flag syntax: " + arg + "\n" + Usage(program));
  }
  if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    name = name.substr(0, eq);
  }
  if (name == "help" || name == "h") return EndWith(0, Usage(program));
  return EndWith(2, "flag provided but not defined: -" + std::string(name) + "\n" +
                        Usage(program));
}

}  // namespace platform
