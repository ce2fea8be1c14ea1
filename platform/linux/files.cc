#include "platform/linux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/last_error.h"

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

EntryType TypeOf(const dirent& e, DIR* d) {
  switch (e.d_type) {
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_REG:
      return EntryType::kFile;
    case DT_LNK:
      return EntryType::kLink;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(::dirfd(d), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kOther;
      return TypeOfMode(st.st_mode);
    }
    default:
      return EntryType::kOther;
  }
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int OpenThroughNoLink(const char* path) {
  open_how how = {};
  how.flags = static_cast<std::uint64_t>(kReadFlags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

}  // namespace

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

Status ListDirectory(Fd fd, Listing& listing, std::size_t keep, bool* cut) {
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd.get()));
  if (!d) return Fail(LastError());
  fd.release();
  if (cut) *cut = false;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Fail(LastError());
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!listing.Add(name, TypeOf(*e, d.get()))) return Fail(std::make_error_code(std::errc::value_too_large));
    // Only the first `keep` in order are wanted: cut the rest as it comes.
    if (listing.size() / 2 > keep && listing.size() >= 1024) {
      listing.Sort();
      listing.KeepFirst(keep);
      if (cut) *cut = true;
    }
  }
  listing.Sort();
  if (listing.size() > keep) {
    listing.KeepFirst(keep);
    if (cut) *cut = true;
  }
  return {};
}

Result<Fd> OpenRegular(const char* path, bool follow, struct stat* st) {
  const bool one_name = std::strchr(path, '/') == nullptr;
  if (::fstatat(AT_FDCWD, path, st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return Fail(LastError());
  if (!S_ISREG(st->st_mode)) return Fail(std::make_error_code(std::errc::invalid_argument));
  Fd fd(one_name ? ::openat(AT_FDCWD, path, kReadFlags | (follow ? 0 : O_NOFOLLOW))
                 : OpenThroughNoLink(path));
  if (fd.get() < 0) return Fail(LastError());
  return fd;
}

}  // namespace platform
