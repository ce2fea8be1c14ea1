// The error of the last failed system call.
#pragma once

#include <windows.h>

#include "platform/result.h"

namespace platform {

inline Error LastError() { return Error(static_cast<int>(::GetLastError()), std::system_category()); }

}  // namespace platform
