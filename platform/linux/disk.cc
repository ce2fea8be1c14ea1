// The Linux disk keeps its promises from the root: the process's current directory is the
// root the walk entered, and every directory and file below it is opened by its path from
// there, through no link and never outside it (files.h), in one call where the kernel has
// openat2. A directory the walk leaves must still be where its path leads.
#include "platform/disk.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/file_systems.h"
#include "platform/linux/files.h"
#include "platform/linux/interrupt.h"
#include "platform/linux/io.h"
#include "platform/linux/last_error.h"
#include "platform/linux/lookahead.h"
#include "platform/linux/prefetch.h"
#include "platform/linux/volumes.h"
#include "platform/linux/writers.h"

namespace platform {

const char kPathSeparator = '/';
const bool kNamesIgnoreCase = false;
const bool kNamesAreUnicode = false;

std::string PathIn(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

namespace {

Error ErrorOf(std::errc e) { return std::make_error_code(e); }

// Whether an open through no link met one, or a file where a directory was.
bool ThroughALink(const Error& e) {
  return e == std::errc::too_many_symbolic_link_levels || e == std::errc::not_a_directory;
}

// Files larger than this are read with the kernel's read-ahead doubled.
constexpr off_t kSequentialFrom = 256 * 1024;

// A first read that takes longer than this may have found its data missing, where nothing
// else tells; it did if the process read from a disk meanwhile.
constexpr auto kMissTime = std::chrono::microseconds(50);

// Blocks of 512 bytes that the process has read from disks so far.
long BlocksRead() {
  rusage usage;
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_inblock : 0;
}

// What the disk found out about a file's file system, for reading it.
struct Traits {
  CacheProbe probe = CacheProbe::kNoWait;
  bool sync = false;        // its attributes are asked of the file system's server
  bool unseen = false;      // it may be written unseen (writers.h)
  std::int64_t settled = 0;  // when a write under way at its opening shows (TimesShowWritesAfter)
  bool written = false;      // another program has it open for writing
  bool rotational = false;  // on a disk that reports itself rotational
};

// The one file open for reading; the disk uses the same object for every file. Reads are
// positioned (see OpenRegular), and the check after the last one also tells that the
// descriptor is the regular file that was checked before the open.
class PosixFile final : public InputFile {
 public:
  // probe_first: the first read tells whether the data was in the page cache.
  void Open(Fd fd, const FileState& checked, const Traits& traits, bool probe_first) {
    fd_ = std::move(fd);
    checked_ = checked;
    stamp_ = checked.Stamp();
    traits_ = traits;
    first_ = probe_first;
    missed_ = false;
  }

  std::uint64_t size() const override { return stamp_.size; }
  FileStamp stamp() const override { return stamp_; }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
    iovec all = {into.data(), into.size()};
    const auto at = static_cast<off_t>(offset);
    if (std::exchange(first_, false)) {
      if (traits_.probe == CacheProbe::kNoWait) {
        const ssize_t n = ::preadv2(fd_.get(), &all, 1, at, RWF_NOWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        missed_ = errno == EAGAIN;
      } else if (traits_.probe == CacheProbe::kMincore) {
        const auto start = std::chrono::steady_clock::now();
        auto n = ReadAll(all, at);
        if (n && std::chrono::steady_clock::now() - start > kMissTime) {
          // Slow, but a busy machine slows reads of a cached tree too.
          const long blocks = BlocksRead();
          missed_ = blocks > std::exchange(blocks_read_, blocks);
        }
        return n;
      }
    }
    return ReadAll(all, at);
  }

  Status CheckUnchanged() override {
    FileState now;
    if (!StateOf(fd_.get(), "", AT_EMPTY_PATH | (traits_.sync ? AT_STATX_FORCE_SYNC : 0), &now)) {
      return Fail(LastError());
    }
    if (!now.Unchanged(checked_)) return Fail(ErrorOf(std::errc::resource_unavailable_try_again));
    return {};
  }

  bool MayChangeUnseen() const override { return traits_.unseen; }
  void Settle() override { SettleUntil(traits_.settled, traits_.written); }
  bool KeepSequential() const override { return traits_.rotational && missed_; }

  void WillNeed(std::uint64_t offset, std::uint64_t length) override {
    ::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
  }

  void Close() override { fd_ = Fd(); }

  // Whether the last file's first read found its data missing; asked once.
  bool TakeMissed() { return std::exchange(missed_, false); }

 private:
  Result<std::size_t> ReadAll(iovec& all, off_t at) {
    const ssize_t n = RetryOnInterrupt([&] { return ::preadv2(fd_.get(), &all, 1, at, 0); });
    if (n < 0) return Fail(LastError());
    return static_cast<std::size_t>(n);
  }

  Fd fd_;
  FileState checked_;
  FileStamp stamp_;
  Traits traits_;
  bool first_ = true;
  bool missed_ = false;
  long blocks_read_ = BlocksRead();  // when a slow read was last looked at
};

// Where the entry that path names lies, and the file it leads to where that is a link.
std::vector<EntryPlace> PlacesOf(const std::string& path) {
  std::vector<EntryPlace> places;
  const auto add = [&places](std::string_view named) {
    const std::size_t slash = named.rfind('/');
    const std::string folder(slash == std::string_view::npos ? "." : slash == 0 ? "/" : named.substr(0, slash));
    const std::string_view name = slash == std::string_view::npos ? named : named.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return;
    Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return;
    EntryPlace place{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, std::string(name)};
    if (std::ranges::find(places, place) == places.end()) places.push_back(std::move(place));
  };
  add(path);
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    add(real);
    std::free(real);
  }
  return places;
}

class PosixListFile final : public ListFile {
 public:
  PosixListFile(Fd fd, const struct stat& st)
      : fd_(std::move(fd)),
        size_(S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0),
        id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        wait_for_writer_(S_ISFIFO(st.st_mode)) {}

  Result<std::size_t> Read(std::span<char> into) override {
    // A FIFO that no writer has opened yet reads as ended: wait for one, as cat would.
    if (std::exchange(wait_for_writer_, false)) {
      pollfd waiting = {fd_.get(), POLLIN, 0};
      if (RetryOnInterrupt([&] { return ::poll(&waiting, 1, -1); }) < 0) return Fail(LastError());
    }
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd_.get(), into.data(), into.size()); });
    if (n < 0) return Fail(LastError());
    return static_cast<std::size_t>(n);
  }
  std::uint64_t size() const override { return size_; }
  FileId id() const override { return id_; }
  std::vector<EntryPlace> places() const override { return places_; }
  void set_places(std::vector<EntryPlace> places) { places_ = std::move(places); }

 private:
  Fd fd_;
  std::uint64_t size_;
  FileId id_;
  bool wait_for_writer_;
  std::vector<EntryPlace> places_;
};

class PosixReplacement final : public ReplacementFile {
 public:
  PosixReplacement(std::string target, std::string temp, Fd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  ~PosixReplacement() override {
    if (fd_.get() >= 0) fd_.Close();
    if (!committed_) {
      InterruptsHeld held;
      ::unlink(temp_.c_str());
      RemoveOnInterrupt(nullptr);
    }
  }

  Status Write(std::string_view data) override { return WriteAll(fd_.get(), data); }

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
  std::string target_;
  std::string temp_;
  Fd fd_;
  bool committed_ = false;
};

class PosixDisk final : public Disk {
 public:
  Result<const Listing*> EnterRoot(const std::string& dir) override {
    levels_.clear();
    path_.clear();
    LearnUnseenWindow();
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(LastError());
    // A root that may be read but not searched is listed, and nothing below it is opened.
    root_entered_ = ::fchdir(fd.get()) == 0;
    if (!root_entered_ && errno != EACCES) return Fail(LastError());
    auto level = Push(std::move(fd));
    if (!level) return Fail(level.error());
    root_path_.clear();
    root_mount_ = 0;
    if (root_entered_) {
      char here[PATH_MAX];
      struct statx x;
      if (::getcwd(here, sizeof here) != nullptr) root_path_ = here;
      if (::statx(AT_FDCWD, ".", 0, STATX_MNT_ID, &x) == 0 && (x.stx_mask & STATX_MNT_ID)) root_mount_ = x.stx_mnt_id;
    }
    ahead_.Start((*level)->listing);
    return &(*level)->listing;
  }

  Result<const Listing*> EnterDir(std::size_t entry) override {
    if (!root_entered_) return Fail(ErrorOf(std::errc::permission_denied));
    const Level& parent = *levels_.back();
    const std::size_t parent_length = path_.size();
    path_.append(parent.listing.name(entry));
    auto fd = OpenBelow(path_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto level = fd ? Push(std::move(*fd)) : Fail(fd.error());
    if (!level) {
      path_.resize(parent_length);
      // A link or a file on the way, or in the place of the directory listed: swapped during
      // the walk.
      return Fail(!fd && ThroughALink(fd.error()) ? MovedError() : level.error());
    }
    (*level)->parent_length = parent_length;
    path_.push_back('/');
    ahead_.Entering(entry, (*level)->listing);
    return &(*level)->listing;
  }

  FileId RootId() const override { return FileIdOf(levels_.front()->id); }
  FileId FolderId() const override { return FileIdOf(levels_.back()->id); }

  const Volume& VolumeOf(std::uint64_t volume) override { return volumes_.Of(static_cast<dev_t>(volume)); }

  std::string RootOnVolume() override {
    const DirId& root = levels_.front()->id;
    if (volumes_.Of(root.dev).lasting_ids) return "id:" + std::to_string(root.ino);
    return "path:" + LinuxVolumes::PathOnVolume(root_mount_, root_path_);
  }

  Status LeaveDir() override {
    ahead_.Leaving();
    const std::unique_ptr<Level> left = std::move(levels_.back());
    levels_.pop_back();
    // Still where the walk found it: else what it read there may have been read elsewhere.
    path_.pop_back();  // its '/'
    FileState now;
    const Status looked = StateBelow(path_, /*follow=*/false, 0, &now);
    path_.resize(left->parent_length);
    if (!looked) {
      const bool gone = looked.error() == std::errc::no_such_file_or_directory || ThroughALink(looked.error());
      return Fail(gone ? MovedError() : looked.error());
    }
    if (!S_ISDIR(now.mode) || DirId{now.dev, now.ino} != left->id) return Fail(MovedError());
    return {};
  }

  Result<FileStamp> StatFile(std::size_t entry) override {
    const Level& level = *levels_.back();
    if (!root_entered_) return Fail(ErrorOf(std::errc::permission_denied));
    const EntryType type = level.listing.type(entry);
    if (type != EntryType::kFile && type != EntryType::kLink) return Fail(NotRegularError());
    FileState state;
    Place(level, entry, here_);
    const int sync = level.sync ? AT_STATX_FORCE_SYNC : 0;
    if (auto looked = StateBelow(here_.path, here_.link, sync, &state); !looked) {
      return Fail(looked.error());
    }
    if (!S_ISREG(state.mode)) return Fail(NotRegularError());
    // A file on a volume that no directory of the walk is on (through a link, or a file
    // mounted on its own) is opened once, to learn the volume.
    if (!volumes_.Knows(state.dev)) {
      FileState opened;
      if (auto fd = OpenRegular(here_.path, here_.link, &opened, level.sync); fd && opened.dev == state.dev) {
        volumes_.Learn(fd->get(), state.dev);
      }
    }
    return state.Stamp();
  }

  void SkipAhead(std::function<bool(const FileStamp&)> skip) override { ahead_io_.Skip(std::move(skip)); }

  Result<InputHandle> OpenFile(std::size_t entry) override {
    const Level& level = *levels_.back();
    if (!root_entered_) return Fail(ErrorOf(std::errc::permission_denied));
    const EntryType type = level.listing.type(entry);
    if (type != EntryType::kFile && type != EntryType::kLink) return Fail(NotRegularError());
    file_.Close();
    if (file_.TakeMissed()) ahead_.Missed();
    ahead_.Opening(entry);
    Place(level, entry, here_);
    return Open(here_, &level);
  }

  std::unique_ptr<FilePlace> PlaceOf(std::size_t entry) override {
    auto place = std::make_unique<PosixPlace>();
    Place(*levels_.back(), entry, *place);
    return place;
  }

  // By its path from the root, wherever the walk is.
  Result<InputHandle> ReopenFile(const FilePlace& place) override {
    file_.Close();
    return Open(static_cast<const PosixPlace&>(place), nullptr);
  }
  bool ReopensAcrossDirectories() const override { return true; }

  PathResult<std::unique_ptr<ListFile>> OpenList(const std::string& dir, std::string_view name, bool pipe) override {
    Fd folder;
    if (!name.empty()) {
      folder = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (folder.get() < 0) return Fail(LastError(), dir);
    }
    const std::string path = name.empty() ? dir : PathIn(dir, name);
    auto file = OpenListAt(name.empty() ? AT_FDCWD : folder.get(), name.empty() ? dir : std::string(name), pipe);
    if (!file) return Fail(file.error(), path);
    if (name.empty()) (*file)->set_places(PlacesOf(dir));
    return std::move(*file);
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(std::string_view target,
                                                             const NameSource& names) override {
    // The list goes into the root as the walk entered it, whatever its path leads to now.
    if (levels_.size() != 1 || !root_entered_) {
      return Fail(ErrorOf(std::errc::permission_denied));
    }
    const std::string target_name(target);
    return CreateBeside(names, [&target_name](std::string temp, bool& taken)
                                   -> Result<std::unique_ptr<ReplacementFile>> {
      InterruptsHeld held;
      // O_EXCL: never through a link or into a file that someone else made.
      Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() < 0) {
        taken = errno == EEXIST;
        return Fail(LastError());
      }
      RemoveOnInterrupt(temp.c_str());
      return std::make_unique<PosixReplacement>(target_name, std::move(temp), std::move(fd));
    });
  }

 private:
  static FileId FileIdOf(const DirId& id) {
    return {static_cast<std::uint64_t>(id.dev), static_cast<std::uint64_t>(id.ino)};
  }

  static Result<std::unique_ptr<PosixListFile>> OpenListAt(int folder, const std::string& name, bool pipe) {
    // Looked at before it is opened: an open acts on a device (a tape rewinds, a watchdog
    // starts) and releases a FIFO's writer. A handle of O_PATH opens nothing.
    Fd place(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
    if (place.get() < 0) return Fail(LastError());
    struct stat st;
    if (::fstat(place.get(), &st) != 0) return Fail(LastError());
    if (S_ISDIR(st.st_mode)) return Fail(ErrorOf(std::errc::is_a_directory));
    const bool fifo = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(pipe && fifo)) return Fail(NotRegularError());
    // Then the file looked at is opened, through its handle, whatever took its name since; not
    // blocking, for a FIFO without a writer.
    const std::string handle = "/proc/self/fd/" + std::to_string(place.get());
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(::open(handle.c_str(), kRead));
    if (fd.get() < 0 && errno == ENOENT) {
      // No /proc: by its name again, which must still be the file looked at.
      fd = Fd(::openat(folder, name.c_str(), kRead));
      struct stat opened;
      if (fd.get() >= 0 && (::fstat(fd.get(), &opened) != 0 || IdOf(opened) != IdOf(st))) return Fail(MovedError());
    }
    if (fd.get() < 0) return Fail(LastError());
    // A pipe is read as it comes: a read waits for its writer; one without any is at its end.
    if (fifo && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
      return Fail(LastError());
    }
    return std::make_unique<PosixListFile>(std::move(fd), st);
  }

  struct Level {
    Listing listing;
    DirId id;
    std::size_t parent_length = 0;  // of path_ in its parent
    bool sync = false;        // its file system caches attributes: ask its server
    bool rotational = false;  // on a disk that reports itself rotational
  };

  // A file, and what is known of its directory.
  struct PosixPlace final : FilePlace {
    std::string path;  // below the root
    bool link = false;
    bool sync = false;  // its directory's file system caches attributes
    dev_t dev = 0;      // its directory's device
  };

  // A file of the current directory.
  void Place(const Level& level, std::size_t entry, PosixPlace& place) const {
    place.path.assign(path_).append(level.listing.name(entry));
    place.link = level.listing.type(entry) == EntryType::kLink;
    place.sync = level.sync;
    place.dev = level.id.dev;
  }

  // Opens the regular file at place: for the first time where its directory's level is
  // given, probing the page cache and asking whether it may change unseen; else again.
  Result<InputHandle> Open(const PosixPlace& place, const Level* first) {
    FileState checked;
    auto fd = OpenRegular(place.path, place.link, &checked, place.sync);
    if (!fd) return Fail(fd.error());
    volumes_.Learn(fd->get(), checked.dev);
    Traits traits;
    // A link may lead to another file system.
    traits.sync = checked.dev == place.dev ? place.sync : file_systems_.AttributesCached(fd->get(), checked.dev);
    if (first) {
      if (checked.size > kSequentialFrom) ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      traits.probe = file_systems_.ProbeFor(fd->get(), checked.dev);
      const std::int64_t tick = file_systems_.ClockTick(fd->get(), checked);
      traits.settled = TimesShowWritesAfter(checked, tick);
      traits.unseen = MayBeWrittenUnseen(fd->get(), checked, traits.settled,
                                         file_systems_.MappedWritesUntimed(fd->get(), checked.dev),
                                         file_systems_.LeasesBlind(fd->get(), checked.dev), &traits.written);
      traits.rotational = checked.dev == place.dev && first->rotational;
    }
    file_.Open(std::move(*fd), checked, traits, first != nullptr);
    return InputHandle(&file_);
  }

  // Lists the directory open at fd, at path_ below the root.
  Result<Level*> Push(Fd fd) {
    auto level = std::make_unique<Level>();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
    level->id = IdOf(st);
    volumes_.Learn(fd.get(), st.st_dev);
    level->sync = file_systems_.AttributesCached(fd.get(), st.st_dev);
    if (auto listed = ListDirectory(std::move(fd), level->listing); !listed) {
      return Fail(listed.error());
    }
    // Asked of sysfs while no descriptor of the walk's is open.
    level->rotational = file_systems_.Rotational(st.st_dev);
    levels_.push_back(std::move(level));
    return levels_.back().get();
  }

  // From the root down to the current directory; each listing stays where it is.
  std::vector<std::unique_ptr<Level>> levels_;
  std::string path_;  // of the current directory below the root, a '/' after it; empty for the root
  bool root_entered_ = false;  // the root is the current directory
  PosixPlace here_;            // of the file looked at or opened first last
  PosixFile file_;
  FileSystems file_systems_;
  LinuxVolumes volumes_;
  std::string root_path_;       // as the root was entered, from the top of the namespace
  std::uint64_t root_mount_ = 0;  // the root's mount (STATX_MNT_ID)
  SystemAheadIo ahead_io_{file_systems_};
  LookAhead ahead_{ahead_io_};
};

}  // namespace

Disk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace platform
