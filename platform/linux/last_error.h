// The error of the last failed system call.
#pragma once

#include <cerrno>

#include "platform/result.h"

namespace platform {

inline Error LastError() { return Error(errno, std::system_category()); }

}  // namespace platform
