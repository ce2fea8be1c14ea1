// Console output: UTF-8 bytes written as they are. Whoever does not ask is not told of a
// failure to write.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/result.h"
#include "text/columns.h"

namespace platform {

// How the console gives text its columns: as drawn on a terminal; on Windows at least one for
// each UTF-16 unit, as the classic console does.
extern const text::Cells kConsoleCells;

// One message line on standard output, followed by a single LF.
void PrintLine(std::string_view text);

// Text for standard output, written exactly as given; false when not all of it was written.
bool PrintOut(std::string_view text);

// Text for standard error, written exactly as given.
void PrintError(std::string_view text);

// Why standard output did not take what was written to it, the first time it did not (full,
// closed, a reader gone): none while every write went through.
std::optional<Error> OutputFailure();

// A status line for a person watching, on standard error, rewritten in place: only where
// standard error is a terminal (a console on Windows). Any message, and an interrupt that
// ends the process, erases it first, so that the screen ends as it would without it.
//
// The width of that terminal in columns, or 0 where there is none.
std::size_t StatusColumns();
// Puts line, which must fit StatusColumns() - 1 columns (counted by kConsoleCells), in place of
// the status line.
void ShowStatus(std::string_view line);
void ClearStatus();

}  // namespace platform
