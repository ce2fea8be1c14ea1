// Console output: UTF-8 bytes written as they are. Failures to write are ignored.
#pragma once

#include <string_view>

namespace platform {

// One message line on standard output, followed by a single LF.
void PrintLine(std::string_view text);

// Text for standard error, written exactly as given.
void PrintError(std::string_view text);

enum class Stream { kOut, kErr };

// Writes the whole text, or as much as the stream takes; per platform.
void WriteStream(Stream stream, std::string_view text);

}  // namespace platform
