// A Win32 handle, closed when it goes out of scope.
#pragma once

#include <windows.h>

#include <memory>

namespace platform {

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// What CreateFileW and its kind return: INVALID_HANDLE_VALUE, not null, on failure.
inline Handle Own(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

}  // namespace platform
