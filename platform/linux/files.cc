#include "platform/linux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/errors.h"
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

bool FileState::Unchanged(const FileState& o) const {
  return S_ISREG(mode) && S_ISREG(o.mode) && dev == o.dev && ino == o.ino && size == o.size &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
         ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

FileStamp FileState::Stamp() const {
  const auto nanoseconds = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {{static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)},
          static_cast<std::uint64_t>(size),
          nanoseconds(mtime),
          nanoseconds(ctime)};
}

bool StateOf(int fd, const char* path, int flags, FileState* state) {
  struct statx x;
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_UID;
  if (::statx(fd, path, flags, kWanted, &x) != 0) return false;
  state->dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  state->ino = x.stx_ino;
  state->mode = x.stx_mode;
  state->uid = x.stx_uid;
  state->size = static_cast<off_t>(x.stx_size);
  state->mtime = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  state->ctime = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
  return true;
}

Status CheckRegular(const char* path, bool follow, FileState* state, bool sync) {
  const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (sync ? AT_STATX_FORCE_SYNC : 0);
  if (!StateOf(AT_FDCWD, path, flags, state)) return Fail(LastError());
  if (!S_ISREG(state->mode)) return Fail(NotRegularError());
  return {};
}

Result<Fd> OpenChecked(const char* path, bool follow) {
  const bool one_name = std::strchr(path, '/') == nullptr;
  Fd fd(one_name ? ::openat(AT_FDCWD, path, kReadFlags | (follow ? 0 : O_NOFOLLOW))
                 : OpenThroughNoLink(path));
  if (fd.get() < 0) return Fail(LastError());
  return fd;
}

Result<Fd> OpenRegular(const char* path, bool follow, FileState* state, bool sync) {
  if (auto checked = CheckRegular(path, follow, state, sync); !checked) return Fail(checked.error());
  return OpenChecked(path, follow);
}

}  // namespace platform
