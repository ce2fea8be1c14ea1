// Error values for the platform layer: fallible calls return Result<T> or Status,
// and callers test them right after the call. Nothing here throws.
#pragma once

#include <expected>
#include <system_error>

namespace platform {

using Error = std::error_code;

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected(e); }

}  // namespace platform
