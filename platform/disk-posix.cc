/*
 * Walks a directory tree by making each directory the process's current one, so that entries are
 * opened by bare name. A stack of levels keeps the listing, device and inode of the directories
 * from the root down: entering one pushes a level, and leaving pops it and checks that ".." led
 * back to the recorded parent. Opened files share the disk's look-ahead and tell it when their
 * data is not cached. A replacement is written under a temporary name in the root, then renamed
 * over its target, or removed if it was never committed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/interrupt-posix.h"
#include "platform/last-error.h"
#include "platform/lookahead-posix.h"
#include "platform/tree-posix.h"

namespace platform {

const char kPathSeparator = '/';
const bool kNamesIgnoreCase = false;

// Reads errno, so it has to come before any other call that could overwrite it.
Error LastError() { return Error(errno, std::system_category()); }

namespace {

Error ErrorOf(std::errc e) { return std::make_error_code(e); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

// The type in the directory entry saves a stat for each name. File systems that do not fill it in
// give DT_UNKNOWN; the stat made then does not follow links, so a link is still listed as one. An
// entry that cannot be examined counts as kOther, which OpenFile refuses.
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

// Files larger than this are read with the kernel's read-ahead doubled.
constexpr off_t kSequentialFrom = 256 * 1024;

// What tells that a file changed while it was read.
struct Stamp {
  off_t size;
  timespec mtime;
  // Catches a rewrite that keeps the size and puts the modification time back: programs can set
  // that time, but this one is set by the kernel.
  timespec ctime;

  explicit Stamp(const struct stat& st) : size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim) {}
  bool operator==(const Stamp& o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

class PosixFile final : public InputFile {
 public:
  // Tells `ahead` when the first read finds the data missing from the page cache.
  PosixFile(int fd, const struct stat& st, LookAhead& ahead, Level& level, std::size_t index)
      : fd_(fd), stamp_(st), ahead_(ahead), level_(level), index_(index) {}

  std::uint64_t size() const override { return static_cast<std::uint64_t>(stamp_.size); }

  Result<std::size_t> Read(std::span<std::byte> into) override {
    // The first read only asks for what is in the page cache. EAGAIN means that the data would
    // have to come from the disk, so the look-ahead is told; after that or any other error the
    // plain read below does the work. The offset -1 uses and moves the file position, so later
    // reads go on where this one ended.
    if (std::exchange(first_, false)) {
      iovec all = {into.data(), into.size()};
      const ssize_t n = ::preadv2(fd_.get(), &all, 1, -1, RWF_NOWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EAGAIN) ahead_.Missed(level_, index_);
    }
    for (;;) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Fail(LastError());
    }
  }

  Status CheckUnchanged() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return Fail(LastError());
    if (!(Stamp(st) == stamp_)) return Fail(ErrorOf(std::errc::resource_unavailable_try_again));
    return {};
  }

 private:
  Fd fd_;
  Stamp stamp_;
  LookAhead& ahead_;
  // A reference into the disk's stack of levels: the first Read must come before LeaveDir frees
  // that level.
  Level& level_;
  std::size_t index_;
  bool first_ = true;
};

class PosixReplacement final : public ReplacementFile {
 public:
  PosixReplacement(std::string target, std::string temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  // A failed Commit leaves committed_ false, so the temporary file is removed here too, and the
  // target stays as it was.
  ~PosixReplacement() override {
    if (fd_.get() >= 0) fd_.Close();
    if (!committed_) {
      InterruptsHeld held;
      ::unlink(temp_.c_str());
      RemoveOnInterrupt(nullptr);
    }
  }

  Status Write(std::string_view data) override {
    // A write may take only part of the data: of 10000 bytes with 4096 taken, 5904 are left for
    // the next turn. EINTR took nothing, so the same bytes are tried again.
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(LastError());
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Belongs before Commit: a rename that reaches the disk before the data could leave an
  // incomplete file under the target's name after a crash.
  Status Sync() override {
    if (::fsync(fd_.get()) != 0) return Fail(LastError());
    return {};
  }

  Status Close() override {
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (fd_.Close() != 0) return Fail(LastError());
    return {};
  }

  Status Commit() override {
    {
      InterruptsHeld held;
      // Replaces the target in one step: whoever opens that name gets the old file or the new one,
      // whole.
      if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(LastError());
      committed_ = true;
      RemoveOnInterrupt(nullptr);
    }
    // The new name is on disk only once the directory is. The list stands either way.
    Fd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
  }

 private:
  // Both names are relative, so Commit and the destructor must run while the root is the current
  // directory.
  std::string target_;
  std::string temp_;
  Fd fd_;
  bool committed_ = false;
};

class PosixDisk final : public Disk {
 public:
  // Starts a new walk from nothing. A relative dir is resolved against the process's current
  // directory, which an earlier walk may have moved.
  Result<Listing> EnterRoot(const std::string& dir) override {
    levels_.clear();
    ahead_ = LookAhead();
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(LastError());
    return Push(std::move(fd), nullptr);
  }

  Result<Listing> EnterDir(const DirEntry& entry) override {
    Level& parent = *levels_.back();
    // A directory that could be listed but not entered left its parent current, so a bare name
    // would be looked up in the wrong directory.
    if (!parent.entered) return Fail(ErrorOf(std::errc::permission_denied));
    Fd fd(::openat(AT_FDCWD, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return Fail(LastError());
    // A listing made ahead of the walk is used if it is of this very directory.
    std::unique_ptr<Level> early;
    // Taken out of the parent, so it serves once at most. If device or inode differ, another
    // directory has the name now, and Push lists that one afresh.
    if (auto made = parent.early.extract(IndexOf(parent, entry))) {
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
      if (made.mapped()->dev == st.st_dev && made.mapped()->ino == st.st_ino) {
        early = std::move(made.mapped());
      }
    }
    return Push(std::move(fd), std::move(early));
  }

  Status LeaveDir() override {
    // Copied first, as pop_back frees the level.
    const bool entered = levels_.back()->entered;
    ahead_.Leaving();
    levels_.pop_back();
    if (!entered) return {};  // the walk never left the parent
    struct stat st;
    // If the directory was moved during the walk, ".." leads to its new parent. Comparing device
    // and inode finds that out before any name is opened in the wrong place. This needs a parent
    // level, so an entered root must not be left.
    if (::chdir("..") != 0 || ::stat(".", &st) != 0) return Fail(LastError());
    const Level& parent = *levels_.back();
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) {
      return Fail(ErrorOf(std::errc::no_such_file_or_directory));
    }
    return {};
  }

  Result<std::unique_ptr<InputFile>> OpenFile(const DirEntry& entry) override {
    Level& level = *levels_.back();
    if (!level.entered) return Fail(ErrorOf(std::errc::permission_denied));
    const std::size_t index = IndexOf(level, entry);
    // Non-blocking, so that an entry swapped for a FIFO cannot stall the open.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st;
    switch (entry.type) {
      case EntryType::kFile:
        flags |= O_NOFOLLOW;
        break;
      case EntryType::kLink:
        // Looks through the link before the open, because merely opening a device can have
        // effects.
        if (::stat(entry.name.c_str(), &st) != 0) return Fail(LastError());
        if (!S_ISREG(st.st_mode)) return Fail(ErrorOf(std::errc::invalid_argument));
        break;
      case EntryType::kDirectory:
      case EntryType::kOther:
        return Fail(ErrorOf(std::errc::invalid_argument));
    }
    ahead_.Opening(level, index);
    Fd fd(::openat(AT_FDCWD, entry.name.c_str(), flags));
    if (fd.get() < 0) return Fail(LastError());
    if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
    // The name may have come to mean something else since it was listed or examined; only the open
    // descriptor settles what was opened.
    if (!S_ISREG(st.st_mode)) return Fail(ErrorOf(std::errc::invalid_argument));
    if (st.st_size > kSequentialFrom) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixFile>(fd.release(), st, ahead_, level, index);
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(std::string_view name) override {
    // The list goes into the root as the walk entered it, whatever its path leads to now.
    if (levels_.size() != 1 || !levels_.front()->entered) {
      return Fail(ErrorOf(std::errc::permission_denied));
    }
    const std::string target(name);
    return CreateBeside(target, [&target](std::string temp, bool& taken)
                                    -> Result<std::unique_ptr<ReplacementFile>> {
      InterruptsHeld held;
      // O_EXCL: never through a link or into a file that someone else made.
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        // Only a name already in use lets CreateBeside try another; any other error ends the
        // attempts.
        taken = errno == EEXIST;
        return Fail(LastError());
      }
      RemoveOnInterrupt(temp.c_str());
      return std::make_unique<PosixReplacement>(target, std::move(temp), fd);
    });
  }

 private:
  // Makes the directory open at fd the current one and goes on in it with `early`, a listing
  // of it made ahead of the walk, or with a new one.
  Result<Listing> Push(Fd fd, std::unique_ptr<Level> early) {
    // Goes by descriptor, not by name, so it reaches the very directory that was opened. EACCES
    // means that it may be read but not searched: it is still listed, but nothing in it can be
    // opened.
    const bool entered = ::fchdir(fd.get()) == 0;
    if (!entered && errno != EACCES) return Fail(LastError());
    std::unique_ptr<Level> level = std::move(early);
    if (!level) {
      auto listed = ListDirectory(fd.release());
      if (!listed) return Fail(listed.error());
      level = std::move(*listed);
    }
    level->entered = entered;
    ahead_.Entering(*level);
    // Levels lie on the heap, so references to them held by open files survive the growth of this
    // vector.
    levels_.push_back(std::move(level));
    return Listing(levels_.back()->entries);
  }

  // Entries given to the disk are those of its own listings.
  static std::size_t IndexOf(const Level& level, const DirEntry& entry) {
    // Works by address: the entry must be the element of this listing itself, not a copy. A
    // reference to entries[3] gives 3.
    return static_cast<std::size_t>(&entry - level.entries.data());
  }

  // From the root down to the current directory.
  std::vector<std::unique_ptr<Level>> levels_;
  LookAhead ahead_;
};

}  // namespace

// Takes over fd whatever happens: closedir closes it once fdopendir has succeeded, and the failure
// branch closes it otherwise.
Result<std::unique_ptr<Level>> ListDirectory(int fd) {
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    // Saved before close, which may overwrite errno.
    const Error error = LastError();
    ::close(fd);
    return Fail(error);
  }
  auto level = std::make_unique<Level>();
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(LastError());
  level->dev = st.st_dev;
  level->ino = st.st_ino;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every turn, as TypeOf may have set it.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Fail(LastError());
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    level->entries.push_back({std::string(name), TypeOf(*e, d.get())});
  }
  SortEntries(level->entries);
  return level;
}

Disk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace platform
