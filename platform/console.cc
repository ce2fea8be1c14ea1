#include "platform/console.h"

#include <string>

namespace platform {

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  WriteStream(Stream::kOut, line);
}

void PrintError(std::string_view text) { WriteStream(Stream::kErr, text); }

}  // namespace platform
