// What went wrong, in the words a user needs: the common causes by name, whatever the
// platform's code for them, and the platform's own text for the rest.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

enum class Cause {
  kMissing,      // no such file or folder
  kDenied,       // no permission
  kInUse,        // held open by another program that does not share it
  kNotAFolder,   // a folder was wanted
  kAFolder,      // a file was wanted
  kLinkLoop,     // links that lead round in a circle
  kMoved,        // moved or replaced while the walk was in it
  kChanged,      // a file that changed while it was read
  kNotRegular,   // a device, pipe or socket where a regular file was wanted
  kFull,         // no room left on the disk, or over a quota or size limit
  kReadOnly,     // a file system that may not be written
  kClosed,       // a stream whose other end is closed, or that is not open at all
  kNotOwn,       // the tool's own file or folder belongs to another user
  kOpenToOthers, // the tool's own file or folder may be written by others
  kLink,         // a link where the tool's own file or folder was wanted
  kOther,
};

Cause CauseOf(const Error& error);

// The error of a directory that is not where, or not what, the walk found it.
Error MovedError();
bool IsMoved(const Error& error);

// The error of a file that changed while it was read: its size or times moved, it went or
// was replaced between its pieces, or two readings differed.
Error ChangedError();

// The error of a name that is not a regular file (a device, a pipe, a socket) where one was wanted.
Error NotRegularError();

// The errors of a file or folder of the tool's own that it must not trust: it belongs to
// another user, or others may write to it.
Error NotOwnError();
Error OpenToOthersError();
Error LinkError();

// The cause of an error of the system's own category, by the platform's codes (each
// platform's errors.cc).
Cause SystemCause(int value);
// The cause of an errno value, which is what the generic category holds on every platform.
Cause ErrnoCause(int value);

// The system's own text for an error, as the user's system words it.
std::string SystemText(const Error& error);

}  // namespace platform
