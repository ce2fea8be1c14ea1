#include "platform/lookahead-posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens a path below the current directory through no link at all.
int OpenBelow(const std::string& path, int flags) {
  open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

}  // namespace

void LookAhead::Opening(Level& current, std::size_t index) {
  if (index < current.fetched.size() && current.fetched[index] != 0) {
    reached_ = std::max(reached_, current.fetched[index]);
  }
  if (!active_) return;
  if (cursor_.empty() || cursor_.front().level != &current) {
    cursor_ = {{&current, index + 1}};
  } else if (cursor_.size() == 1 && cursor_.front().next <= index) {
    cursor_.front().next = index + 1;  // this one is read now anyway
  }
  Fill();
}

void LookAhead::Missed(Level& current, std::size_t index) {
  if (active_) return;
  active_ = true;
  cached_run_ = 0;
  reached_ = issued_;
  cursor_ = {{&current, index + 1}};
}

void LookAhead::Entering(const Level& child) {
  // Ahead of the walk in that directory already: go on from there.
  if (cursor_.size() >= 2 && cursor_[1].level == &child) {
    cursor_.erase(cursor_.begin());
  } else {
    cursor_.clear();
  }
}

void LookAhead::Leaving() { cursor_.clear(); }

void LookAhead::Fill() {
  while (active_ && issued_ - reached_ < kFilesAhead && Advance()) {
  }
}

bool LookAhead::Advance() {
  while (!cursor_.empty()) {
    Spot& spot = cursor_.back();
    Level& level = *spot.level;
    if (spot.next >= level.entries.size()) {
      if (cursor_.size() == 1) return false;  // never above the current directory
      cursor_.pop_back();
      continue;
    }
    const std::size_t index = spot.next++;
    const DirEntry& entry = level.entries[index];
    if (entry.type == EntryType::kDirectory) {
      if (Level* child = ListEarly(level, index, PathTo(entry))) cursor_.push_back({child, 0});
      continue;
    }
    if (entry.type != EntryType::kFile) continue;  // links and the rest are not fetched
    if (level.fetched.size() != level.entries.size()) level.fetched.resize(level.entries.size());
    if (level.fetched[index] != 0) continue;
    Fetch(PathTo(entry));
    level.fetched[index] = ++issued_;
    return true;
  }
  return false;
}

std::string LookAhead::PathTo(const DirEntry& entry) const {
  std::string path;
  for (std::size_t i = 1; i < cursor_.size(); ++i) {
    const Spot& parent = cursor_[i - 1];
    path.append(parent.level->entries[parent.next - 1].name).push_back('/');
  }
  return path.append(entry.name);
}

void LookAhead::Fetch(const std::string& path) {
  Fd fd(cursor_.size() == 1 ? ::openat(AT_FDCWD, path.c_str(), kFileFlags | O_NOFOLLOW)
                            : OpenBelow(path, kFileFlags));
  if (fd.get() < 0) return;  // the file's own turn will tell
  // One byte at offset 0 tells whether the data is cached; being positioned, the read takes
  // nothing from a FIFO that took the file's place.
  char byte;
  iovec one = {&byte, 1};
  const ssize_t n = ::preadv2(fd.get(), &one, 1, 0, RWF_NOWAIT);
  if (n == 1 && ++cached_run_ >= static_cast<int>(kFilesAhead)) {
    active_ = false;  // the tree is warm here; a read that misses starts again
  } else if (n < 0 && errno == EAGAIN) {
    cached_run_ = 0;
    ::posix_fadvise(fd.get(), 0, kBytesAhead, POSIX_FADV_WILLNEED);
  }
}

Level* LookAhead::ListEarly(Level& parent, std::size_t index, const std::string& path) {
  if (auto it = parent.early.find(index); it != parent.early.end()) return it->second.get();
  constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int fd = cursor_.size() == 1 ? ::openat(AT_FDCWD, path.c_str(), kDirFlags | O_NOFOLLOW)
                                     : OpenBelow(path, kDirFlags);
  if (fd < 0) return nullptr;
  auto listed = ListDirectory(fd);
  if (!listed) return nullptr;
  return (parent.early[index] = std::move(*listed)).get();
}

}  // namespace platform
