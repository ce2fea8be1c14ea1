#include "platform/errors.h"

#include <cerrno>

namespace platform {

// Linux's system category holds errno values.
Cause SystemCause(int value) { return value == EDQUOT ? Cause::kFull : ErrnoCause(value); }

std::string SystemText(const Error& error) { return error.message(); }

}  // namespace platform
