/*
 * Writes text to a standard stream, resuming after partial writes and interrupting signals;
 * another failure silently drops the rest.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

void WriteStream(Stream stream, std::string_view text) {
  const int fd = stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace platform
