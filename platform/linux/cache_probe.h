// How to tell whether a file's data is in the page cache, per file system, as measured on each
// (README, Performance): the look-ahead starts where a read misses and stops where it finds
// files cached.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

enum class CacheProbe : std::uint8_t {
  // A read with RWF_NOWAIT fails where the data is missing (ext4, xfs, btrfs, tmpfs).
  kNoWait,
  // RWF_NOWAIT is refused, but mincore sees the pages of a mapping, also of a file opened
  // anew (overlayfs). A read that takes long tells the walk of a miss.
  kMincore,
  // Nothing sees them, or they are dropped at each open (FUSE): the look-ahead stays off.
  kBlind,
};

class CacheProbes {
 public:
  // The probe for the file system of the open file fd (on device dev), found out the first
  // time a file of that device comes.
  CacheProbe For(int fd, dev_t dev);
  // The probe for device dev, if a file of it came before.
  std::optional<CacheProbe> Known(dev_t dev) const;

  // Whether the first page of the open file fd is in the page cache (kNoWait or kMincore).
  static bool Cached(int fd, CacheProbe probe);

 private:
  std::vector<std::pair<dev_t, CacheProbe>> known_;
};

}  // namespace platform
