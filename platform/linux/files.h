// Descriptors, listings and opens that reach nothing but regular files: what the Linux disk
// and its look-ahead share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "platform/disk.h"

namespace platform {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result; the descriptor is gone either way.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Which directory: what tells it from one that took its name.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

inline DirId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

EntryType TypeOfMode(mode_t mode);

// What is known of a file: which one it is, its type, and what tells that it changed. Asked
// for with statx and nothing more, so that a file system that caches attributes (FUSE, NFS)
// can answer from its cache after a read instead of asking its server again.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  off_t size = 0;
  timespec mtime = {};
  timespec ctime = {};

  // The same regular file, with the same size and times.
  bool Unchanged(const FileState& o) const;
  FileStamp Stamp() const;
};

// The state of the file at path (flags as for statx), or of the open descriptor fd with an
// empty path.
bool StateOf(int fd, const char* path, int flags, FileState* state);

// Paths below the current directory, where the walk stays at its root: names joined by '/'.
// Each is reached through no link, and so never outside the root: in one call (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS) where the kernel has it, a piece of PATH_MAX at a
// time beneath the last for a longer path; else a name at a time, each directory opened O_PATH without following a link, two
// descriptors for that moment (the directory and what is opened in it).

// Opens the directory or file at path with `flags`, without following a link in any name.
Result<Fd> OpenBelow(const std::string& path, int flags);

// The state of the entry at path (flags as for statx): a link in its last name followed where
// `follow` is true.
Status StateBelow(const std::string& path, bool follow, int flags, FileState* state);

// Opens the regular file at path for reading, and nothing else: the type is checked by name
// right before the open, which does not block; *state is what that check saw, asked of the
// file system's server where `sync` is true (AT_STATX_FORCE_SYNC). A link in the last name is
// followed only where `follow` is true, wherever it leads; no other is.
//
// Something else can still take the name between the check and the open. So the caller reads
// the descriptor only with positioned reads (they fail on a FIFO or a terminal and take
// nothing from it), and before it trusts what it read, checks that the descriptor is still
// that file (FileState::Unchanged).
Result<Fd> OpenRegular(const std::string& path, bool follow, FileState* state, bool sync = false);

// The two halves of OpenRegular for a name whose last link is not followed, for a caller with
// something to decide in between.
Status CheckRegular(const std::string& path, FileState* state, bool sync = false);
Result<Fd> OpenChecked(const std::string& path);

// Lists the directory open at fd, which it closes, into `listing`: its first `keep` entries
// in order; *cut tells whether there were more. Each entry's inode number is kept where the
// listing keeps where its entries are (Listing::KeepWhere).
Status ListDirectory(Fd fd, Listing& listing, std::size_t keep = std::numeric_limits<std::size_t>::max(),
                     bool* cut = nullptr);

}  // namespace platform
