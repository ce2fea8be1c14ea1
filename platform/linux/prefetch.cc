#include "platform/linux/prefetch.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens a directory through no link at all.
int OpenDirectory(const std::string& path) {
  if (path.find('/') == std::string::npos) return ::openat(AT_FDCWD, path.c_str(), kDirFlags | O_NOFOLLOW);
  open_how how = {};
  how.flags = static_cast<std::uint64_t>(kDirFlags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

}  // namespace

bool SystemAheadIo::IsDirectory(const std::string& path, DirId id) {
  struct stat st;
  return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         IdOf(st) == id;
}

bool SystemAheadIo::List(const std::string& path, std::size_t keep, Listing& listing, bool* cut) {
  Fd fd(OpenDirectory(path));
  if (fd.get() < 0) return false;
  return ListDirectory(std::move(fd), listing, keep, cut).has_value();
}

AheadIo::Fetched SystemAheadIo::Fetch(const std::string& path, std::uint64_t whole_up_to,
                                      std::uint64_t head, bool probe, std::uint64_t* asked) {
  FileState checked;
  if (!CheckRegular(path.c_str(), /*follow=*/false, &checked) || checked.size == 0 ||
      file_systems_.KnownProbe(checked.dev) == CacheProbe::kBlind) {
    return Fetched::kSkipped;
  }
  if (skip_ && skip_(checked.Stamp())) return Fetched::kUnwanted;
  auto fd = OpenChecked(path.c_str(), /*follow=*/false);
  if (!fd) return Fetched::kSkipped;
  const CacheProbe how = file_systems_.ProbeFor(fd->get(), checked.dev);
  if (how == CacheProbe::kBlind) return Fetched::kSkipped;
  const auto size = static_cast<std::uint64_t>(checked.size);
  if (probe && file_systems_.Cached(fd->get(), how, checked.uid)) return Fetched::kCached;
  *asked = size <= whole_up_to ? size : head;
  ::posix_fadvise(fd->get(), 0, static_cast<off_t>(*asked), POSIX_FADV_WILLNEED);
  return Fetched::kAsked;
}

}  // namespace platform
