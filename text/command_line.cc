/*
 * Splits a command line in one pass from left to right. The program name is taken first, with its
 * own simpler reading; the loop then builds one argument at a time in arg, and end_argument hands
 * it over at an unquoted blank, at a closing \" or at the end.
 */
#include "text/command_line.h"

namespace text {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t at = 0;
  // The program name: no escapes.
  if (at < line.size() && line[at] == '"') {
    const std::size_t end = line.find('"', at + 1);
    args.emplace_back(line.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
    at = end == std::string_view::npos ? line.size() : end + 1;
  } else {
    // An empty line, or one that starts with a blank, still gives a first argument, an empty one.
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    args.emplace_back(line.substr(at, end - at));
    at = end;
  }

  std::string arg;
  bool started = false;
  bool quoted = false;
  const auto end_argument = [&] {
    // It is started that counts, not arg's length: "" gives an empty argument, a run of blanks
    // none.
    if (started) args.push_back(std::move(arg));
    arg.clear();
    started = quoted = false;
  };
  while (at < line.size()) {
    const char c = line[at];
    if (IsBlank(c) && !quoted) {
      end_argument();
      ++at;
      continue;
    }
    started = true;
    if (c == '\\') {
      std::size_t n = 0;
      while (at + n < line.size() && line[at + n] == '\\') ++n;
      at += n;
      if (at == line.size() || line[at] != '"') {
        arg.append(n, '\\');
        continue;
      }
      if (n % 2 == 1) {
        const bool last = at + 1 == line.size() || IsBlank(line[at + 1]);
        if (last) {  // the backslashes as typed, and the quote closes the argument
          arg.append(n, '\\');
          ++at;
          end_argument();
          continue;
        }
        arg.append(n / 2, '\\').push_back('"');
        ++at;
        continue;
      }
      arg.append(n / 2, '\\');
      // the quote is read below
    }
    if (line[at] == '"') {
      if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
        arg.push_back('"');
        at += 2;
        continue;
      }
      quoted = !quoted;
      ++at;
      continue;
    }
    arg.push_back(line[at]);
    ++at;
  }
  end_argument();
  return args;
}

}  // namespace text
