#include "platform/console.h"

#include <string>

#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "text/columns.h"

namespace platform {
namespace {

constexpr std::string_view kEraseLine = "\r\033[K";

const Terminal& ErrorTerminalOnce() {
  static const Terminal terminal = ErrorTerminal();
  return terminal;
}

std::optional<Error> output_failure;

// Writes text to standard output, keeping the first failure.
bool WriteOut(std::string_view text) {
  auto written = WriteStream(Stream::kOut, text);
  if (!written && !output_failure) output_failure = written.error();
  return written.has_value();
}

// The status line on the screen: how many columns it covers, 0 for none.
std::size_t shown_columns = 0;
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
  WriteOut(line);
}

bool PrintOut(std::string_view text) {
  ClearStatus();
  return WriteOut(text);
}

std::optional<Error> OutputFailure() { return output_failure; }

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
  if (ErrorTerminalOnce().columns == 0) return;
  const std::size_t columns = text::Columns(line, kConsoleCells);
  std::string out = "\r";
  out.append(line);
  if (ErrorTerminalOnce().escapes) {
    out.append("\033[K");
  } else if (shown && shown_columns > columns) {
    out.append(shown_columns - columns, ' ');  // covers the rest of the line before
  }
  if (!shown || columns > shown_columns) shown_columns = columns;
  shown = true;
  // What an interrupt erases is in place before the line is on the screen.
  WriteOnInterrupt(Eraser(shown_columns));
  WriteStream(Stream::kErr, out);
}

void ClearStatus() {
  if (!shown) return;
  WriteStream(Stream::kErr, Eraser(shown_columns));
  WriteOnInterrupt({});  // only now: an interrupt before this erases it once more, harmlessly
  shown = false;
  shown_columns = 0;
}

}  // namespace platform
