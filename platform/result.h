// Error values for the platform layer: fallible calls return Result<T> or Status,
// and callers test them right after the call. Nothing here throws.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace platform {

using Error = std::error_code;

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected(e); }

// An error and the path it befell: below the directory walked, relative to it, or else as the
// user gave it. What routines that know the path hand up, for the entry points to tell.
struct PathError {
  Error cause;
  std::string path;
};

template <class T>
using PathResult = std::expected<T, PathError>;

inline std::unexpected<PathError> Fail(Error e, std::string path) { return std::unexpected(PathError{e, std::move(path)}); }

}  // namespace platform
