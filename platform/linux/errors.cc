#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

Cause CauseOf(const Error& error) {
  if (Cause own; OwnCause(error, &own)) return own;
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return Cause::kOther;
  switch (error.value()) {
    case ENOENT:
      return Cause::kMissing;
    case EACCES:
    case EPERM:
      return Cause::kDenied;
    case ENOTDIR:
      return Cause::kNotAFolder;
    case EISDIR:
      return Cause::kAFolder;
    case ELOOP:
      return Cause::kLinkLoop;
    case ENOSPC:
    case EDQUOT:
      return Cause::kFull;
    case EROFS:
      return Cause::kReadOnly;
    default:
      return Cause::kOther;
  }
}

std::string SystemText(const Error& error) { return error.message(); }

}  // namespace platform
