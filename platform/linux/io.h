// System calls that a signal may interrupt, made again until they are not; and a buffer
// written whole.
#pragma once

#include <cerrno>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The result of call(), made again for as long as it fails with EINTR.
template <class Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Writes all of bytes to fd, however many writes it takes.
Status WriteAll(int fd, std::string_view bytes);

}  // namespace platform
