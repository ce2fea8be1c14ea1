/*
 * Loops because one write may take only part of the buffer; an empty buffer makes no call at all.
 */
#include "platform/linux/io.h"

#include <unistd.h>

#include "platform/linux/last_error.h"

namespace platform {

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return Fail(LastError());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace platform
