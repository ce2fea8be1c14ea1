// For the platform's own files: the error of the last failed system call.
#pragma once

#include "platform/result.h"

namespace platform {

// errno, or GetLastError on Windows.
Error LastError();

}  // namespace platform
