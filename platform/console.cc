#include "platform/console.h"

#include <string>

#include "platform/columns.h"
#include "platform/console-platform.h"

namespace platform {
namespace {

constexpr std::string_view kEraseLine = "\r\033[K";

const Terminal& ErrorTerminalOnce() {
  static const Terminal terminal = ErrorTerminal();
  return terminal;
}

std::size_t shown_columns = 0;  // of the status line on the screen
bool shown = false;

// What erases a status line of `columns` columns.
std::string Eraser(std::size_t columns) {
  if (ErrorTerminalOnce().escapes) return std::string(kEraseLine);
  std::string spaces(columns + 2, ' ');
  spaces.front() = spaces.back() = '\r';
  return spaces;
}

}  // namespace

void PrintLine(std::string_view text) {
  ClearStatus();
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  WriteStream(Stream::kOut, line);
}

void PrintError(std::string_view text) {
  ClearStatus();
  WriteStream(Stream::kErr, text);
}

// Asked again each time, as a window can be resized; whether there is a terminal at all,
// and what it takes, are asked once.
std::size_t StatusColumns() {
  return ErrorTerminalOnce().columns == 0 ? 0 : ErrorTerminal().columns;
}

void ShowStatus(std::string_view line) {
  if (StatusColumns() == 0) return;
  const std::size_t columns = Columns(line);
  std::string out = "\r";
  out.append(line);
  if (ErrorTerminalOnce().escapes) {
    out.append("\033[K");
  } else if (shown && shown_columns > columns) {
    out.append(shown_columns - columns, ' ');  // covers the rest of the line before
  }
  WriteStream(Stream::kErr, out);
  if (!shown || columns > shown_columns) shown_columns = columns;
  shown = true;
  WriteOnInterrupt(Eraser(shown_columns));
}

void ClearStatus() {
  if (!shown) return;
  WriteOnInterrupt({});
  WriteStream(Stream::kErr, Eraser(shown_columns));
  shown = false;
  shown_columns = 0;
}

}  // namespace platform
