// What console.cc needs of each platform.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace platform {

enum class Stream { kOut, kErr };

// Writes the whole text, or as much as the stream takes; fails, with why, when it did not take
// it all.
Status WriteStream(Stream stream, std::string_view text);

struct Terminal {
  std::size_t columns = 0;  // 0: not a terminal
  bool escapes = false;     // whether it takes ECMA-48 sequences
};

// What standard error is.
Terminal ErrorTerminal();

}  // namespace platform
