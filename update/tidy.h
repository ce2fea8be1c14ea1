// The life of the records: what no run can use any more is removed from their folder before
// a run begins. A record whose tree's volume is named by a mount in a boot (tmpfs, sshfs, an
// exFAT stick without a serial) is of no use once that mount or boot is gone, and each mount
// would add another; a temporary that no run holds was left by one that was killed.
#pragma once

#include <cstdint>

#include "platform/disk.h"
#include "platform/state.h"

namespace update {

// Temporaries younger than this are left alone, whether or not a run holds them yet.
inline constexpr std::int64_t kTemporaryAge = 10'000'000'000;  // nanoseconds

struct Tidied {
  int records = 0;
  int temporaries = 0;
};

// Removes from `folder` the records (by their headers) whose volume `volumes` says is gone,
// and the temporaries of records (this form and the one before it) that no run is writing,
// older than kTemporaryAge at `now` (system time, nanoseconds since 1970). Anything else in
// the folder is left as it is.
Tidied Tidy(platform::StateFolder& folder, platform::Volumes& volumes, std::int64_t now);

}  // namespace update
