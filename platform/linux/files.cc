/*
 * Opens, stats and lists files by paths below the current directory, with every failure handed
 * back as the errno of the call that failed. OpenBelow does the path work: one openat2 call where
 * the kernel allows it, else one openat per name. InParent builds on it to reach the directory of
 * a path's last name, and the state and open functions then act on that name alone. OpenRegular
 * first fills a FileState through statx and refuses what is not a regular file, then opens it. The
 * caller keeps that state to compare with the descriptor later.
 */
#include "platform/linux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/linux/last_error.h"

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Many file systems give the type with the entry and cost no further call; DT_UNKNOWN costs a
// stat. An entry that vanished before that stat counts as kOther instead of failing the whole
// listing.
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

// O_NONBLOCK matters where a FIFO took the name after the check: without it the open would wait
// for a writer. O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether openat2 can be used: the kernel has it (Linux 5.6) and no filter refuses it.
bool HaveOpenat2() {
  // Tried once per process on the current directory itself. A failure, whatever its errno, selects
  // the openat way for good.
  static const bool have = [] {
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const Fd here(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how)));
    return here.get() >= 0;
  }();
  return have;
}

// Runs call(dir, name) with the directory that holds the last name of path, reached as
// OpenBelow reaches one (AT_FDCWD for a single name).
template <class Call>
auto InParent(const std::string& path, Call call) -> decltype(call(AT_FDCWD, "")) {
  // For "a/b/f" this opens "a/b" and calls with "f". The directory closes as this returns, so call
  // must not keep its descriptor.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return call(AT_FDCWD, path.c_str());
  auto dir = OpenBelow(path.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!dir) return Fail(dir.error());
  return call(dir->get(), path.c_str() + slash + 1);
}

Status CheckState(int dir, const char* name, int flags, FileState* state) {
  if (!StateOf(dir, name, flags, state)) return Fail(LastError());
  return {};
}

// Fails unless what was looked at is a regular file.
Status MustBeRegular(Status looked, const FileState& state) {
  // The state is a reference, read only here, after the look that fills it has run. A failed look
  // leaves it unfilled, so that error must come first.
  if (!looked) return looked;
  if (!S_ISREG(state.mode)) return Fail(NotRegularError());
  return {};
}

}  // namespace

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

Status ListDirectory(Fd fd, Listing& listing, std::size_t keep, bool* cut) {
  // fdopendir takes the descriptor over only when it succeeds: release comes after the check, so
  // that a failure still closes it here and a success does not close it twice.
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd.get()));
  if (!d) return Fail(LastError());
  fd.release();
  if (cut) *cut = false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each pass because the calls below may leave it set.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Fail(LastError());
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!listing.Add(name, TypeOf(*e, d.get()), e->d_ino)) {
      return Fail(std::make_error_code(std::errc::value_too_large));
    }
    // Only the first `keep` in order are wanted: cut the rest as it comes.
    if (listing.size() / 2 > keep && listing.size() >= 1024) {
      // An entry past the first `keep` of those seen so far cannot be among the first `keep` of
      // all. With keep 512 this runs at 1026 entries, with keep 100 at 1024, so each sort drops at
      // least half. Halving the size, not doubling keep, avoids overflow at the default maximum.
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

// ctime is compared too, since a writer can set mtime back but not ctime.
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

// On failure *state is untouched and errno holds the reason, which CheckState reads at once.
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

Result<Fd> OpenBelow(const std::string& path, int flags) {
  if (HaveOpenat2()) {
    const auto open_beneath = [](const Fd& dir, const std::string& below, int how_flags) -> Result<Fd> {
      open_how how = {};
      how.flags = static_cast<std::uint64_t>(how_flags);
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      Fd fd(static_cast<int>(::syscall(SYS_openat2, dir.get() < 0 ? AT_FDCWD : dir.get(), below.c_str(), &how, sizeof how)));
      if (fd.get() < 0) return Fail(LastError());
      return fd;
    };
    // A path longer than one call takes goes in pieces, each beneath the directory the last
    // one reached: as many calls as PATH_MAX fits in it, not one per name.
    Fd dir;
    std::string_view rest = path;
    while (rest.size() >= PATH_MAX) {
      // PATH_MAX counts the ending NUL, so a piece holds at most PATH_MAX - 1 bytes. With 4096,
      // twenty names of 250 letters (5019 bytes) are cut at the slash at 4015, leaving 1003 for
      // the last call. No slash in reach means a single name is too long.
      const std::size_t cut = rest.rfind('/', PATH_MAX - 1);
      if (cut == std::string_view::npos || cut == 0) return Fail(std::make_error_code(std::errc::filename_too_long));
      auto next = open_beneath(dir, std::string(rest.substr(0, cut)), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (!next) return Fail(next.error());
      dir = std::move(*next);
      rest.remove_prefix(cut + 1);
    }
    return open_beneath(dir, std::string(rest), flags);
  }
  Fd dir;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    const std::string name = path.substr(at, slash - at);
    const bool last = slash == std::string::npos;
    // O_NOFOLLOW guards only the last name of a call, hence one name per call. O_DIRECTORY makes a
    // link in the middle fail, where O_PATH alone would open the link itself.
    Fd next(::openat(dir.get() < 0 ? AT_FDCWD : dir.get(), name.c_str(),
                     (last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW));
    if (next.get() < 0) return Fail(LastError());
    if (last) return next;
    dir = std::move(next);
    at = slash + 1;
  }
}

Status StateBelow(const std::string& path, bool follow, int flags, FileState* state) {
  // Only a look, and one call where it can be: through a link that took the place of a
  // directory above, it sees what the open that must follow refuses.
  if (!follow && path.size() < PATH_MAX) return CheckState(AT_FDCWD, path.c_str(), flags | AT_SYMLINK_NOFOLLOW, state);
  // The parent is reached without links, so `follow` concerns the last name only.
  return InParent(path, [&](int dir, const char* name) {
    return CheckState(dir, name, flags | (follow ? 0 : AT_SYMLINK_NOFOLLOW), state);
  });
}

Status CheckRegular(const std::string& path, FileState* state, bool sync) {
  return MustBeRegular(StateBelow(path, /*follow=*/false, sync ? AT_STATX_FORCE_SYNC : 0, state), *state);
}

// Checks no type itself: CheckRegular must have passed just before.
Result<Fd> OpenChecked(const std::string& path) { return OpenBelow(path, kReadFlags); }

Result<Fd> OpenRegular(const std::string& path, bool follow, FileState* state, bool sync) {
  if (!follow) {
    if (auto s = CheckRegular(path, state, sync); !s) return Fail(s.error());
    return OpenChecked(path);
  }
  return InParent(path, [&](int dir, const char* name) -> Result<Fd> {
    if (auto s = MustBeRegular(CheckState(dir, name, sync ? AT_STATX_FORCE_SYNC : 0, state), *state); !s) {
      return Fail(s.error());
    }
    // The check and this open use the same parent descriptor, so a directory renamed above cannot
    // come between them. Without O_NOFOLLOW the last link is followed, as the check followed it.
    Fd fd(::openat(dir, name, kReadFlags));
    if (fd.get() < 0) return Fail(LastError());
    return fd;
  });
}

}  // namespace platform
