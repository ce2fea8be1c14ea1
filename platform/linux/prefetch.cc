/*
 * Lists directories for the look-ahead and starts kernel read-ahead of regular files. A fetch
 * passes checks made by path before the file is opened, and *asked is written only when read-ahead
 * is requested.
 */
#include "platform/linux/prefetch.h"

#include <fcntl.h>
#include <sys/uio.h>

namespace platform {

bool SystemAheadIo::List(const std::string& path, std::size_t keep, Listing& listing, bool* cut) {
  auto fd = OpenBelow(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return false;
  return ListDirectory(std::move(*fd), listing, keep, cut).has_value();
}

AheadIo::Fetched SystemAheadIo::Fetch(const std::string& path, std::uint64_t whole_up_to,
                                      std::uint64_t head, bool probe, std::uint64_t* asked) {
  FileState checked;
  if (!CheckRegular(path, &checked) || checked.size == 0 ||
      file_systems_.KnownProbe(checked.dev) == CacheProbe::kBlind) {
    return Fetched::kSkipped;
  }
  if (skip_ && skip_(checked.Stamp())) return Fetched::kUnwanted;
  auto fd = OpenChecked(path);
  if (!fd) return Fetched::kSkipped;
  const CacheProbe how = file_systems_.ProbeFor(fd->get(), checked.dev);
  if (how == CacheProbe::kBlind) return Fetched::kSkipped;
  // With whole_up_to 100 and head 10, a file of 100 bytes is asked for whole, one of 101 only for
  // its first 10.
  const auto size = static_cast<std::uint64_t>(checked.size);
  if (probe && file_systems_.Cached(fd->get(), how, checked.uid)) return Fetched::kCached;
  *asked = size <= whole_up_to ? size : head;
  ::posix_fadvise(fd->get(), 0, static_cast<off_t>(*asked), POSIX_FADV_WILLNEED);
  return Fetched::kAsked;
}

}  // namespace platform
