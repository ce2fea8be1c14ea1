/*
 * Finds out how a device's file system shows what is cached, and asks it that way. For tries a
 * one-byte read with RWF_NOWAIT on the first file of a device and remembers the result, which
 * Cached then takes as its probe.
 */
#include "platform/linux/cache_probe.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

constexpr long kFuseMagic = 0x65735546;

}  // namespace

std::optional<CacheProbe> CacheProbes::Known(dev_t dev) const {
  const auto it = std::ranges::find(known_, dev, &std::pair<dev_t, CacheProbe>::first);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

CacheProbe CacheProbes::For(int fd, dev_t dev) {
  if (auto known = Known(dev)) return *known;
  CacheProbe probe = CacheProbe::kNoWait;
  char byte;
  iovec one = {&byte, 1};
  // EAGAIN would mean only that the data is missing: the flag itself works, so kNoWait stands.
  if (::preadv2(fd, &one, 1, 0, RWF_NOWAIT) < 0 && errno == EOPNOTSUPP) {
    struct statfs fs;
    probe = ::fstatfs(fd, &fs) == 0 && fs.f_type == kFuseMagic ? CacheProbe::kBlind : CacheProbe::kMincore;
  }
  known_.emplace_back(dev, probe);
  return probe;
}

bool CacheProbes::Cached(int fd, CacheProbe probe) {
  if (probe == CacheProbe::kNoWait) {
    char byte;
    iovec one = {&byte, 1};
    // An empty file reads 0 bytes and so counts as not cached.
    return ::preadv2(fd, &one, 1, 0, RWF_NOWAIT) == 1;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  void* map = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  unsigned char resident = 0;
  // One page fills one byte of the vector, whose lowest bit says whether the page is resident.
  const bool cached = ::mincore(map, static_cast<std::size_t>(page), &resident) == 0 && (resident & 1);
  ::munmap(map, static_cast<std::size_t>(page));
  return cached;
}

}  // namespace platform
