#include "platform/linux/prefetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>

namespace platform {
namespace {

// From this many bytes on, a file is asked for through the kernel's read-ahead.
constexpr std::uint64_t kLargeFolios = 64 << 10;

}  // namespace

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
  const auto size = static_cast<std::uint64_t>(checked.size);
  if (probe && file_systems_.Cached(fd->get(), how, checked.uid)) return Fetched::kCached;
  *asked = size <= whole_up_to ? size : head;
  // A read that does not wait starts the kernel's own read-ahead, which fills the cache in
  // large folios, where asking for the pages fills it a page at a time: on a fast disk that
  // costs more than the wait it spares. It is made only on the regular file that was checked,
  // and what it copies is never looked at.
  if (how == CacheProbe::kNoWait && *asked >= kLargeFolios && *asked <= kScratch) {
    struct stat st;
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != checked.ino || st.st_dev != checked.dev) {
      return Fetched::kSkipped;
    }
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<std::byte[]>(kScratch);
    iovec all = {scratch_.get(), static_cast<std::size_t>(*asked)};
    if (::preadv2(fd->get(), &all, 1, 0, RWF_NOWAIT) >= 0 || errno == EAGAIN) return Fetched::kAsked;
  }
  ::posix_fadvise(fd->get(), 0, static_cast<off_t>(*asked), POSIX_FADV_WILLNEED);
  return Fetched::kAsked;
}

}  // namespace platform
