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
#include <optional>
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

// A first read of missing data that takes longer than this waited for a disk that seeks: a
// spinning disk, where a file is best read alone, one piece after another (a virtual disk may
// report itself rotational, and serve reads side by side faster than one stream is hashed).
constexpr auto kSeekTime = std::chrono::milliseconds(3);
// Reads that waited, on a disk whose files could be read in its order, before it is judged.
constexpr std::size_t kSeekSamples = 7;

// On a file system whose server is asked at every opening (FUSE, NFS), a first opening that
// takes longer than this tells that opening it again for each piece costs more than hashing
// it alone, as one stream, in one opening (sshfs, against a local FUSE mirror).
constexpr auto kCostlyOpen = std::chrono::microseconds(150);

// Blocks of 512 bytes that the process has read from disks so far.
long BlocksRead() {
  rusage usage;
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_inblock : 0;
}

// What the disk found out about a file's file system, for reading it.
struct Traits {
  CacheProbe probe = CacheProbe::kNoWait;
  bool sync = false;        // its attributes are asked of the file system's server
  bool first = false;       // its first opening, not one for a later piece
  std::int64_t settled = 0;  // when a write under way at its opening shows (TimesShowWritesAfter)
  bool untimed = false;     // writes through a mapping never show in its times (writers.h)
  bool blind = false;       // a lease does not see every writer
  bool times_show_writes = true;  // its volume keeps a change time
  bool rotational = false;  // on a disk that reports itself rotational
  std::uint64_t read_ahead = 0;  // how far the kernel reads ahead on its disk
  bool costly_open = false;  // its opening waited for the file system's server (kCostlyOpen)
  bool seeking = false;      // its disk was found to seek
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
    asked_ = written_ = leased_ = false;
    timed_ = false;
    seeks_ = false;
    waited_.reset();
  }

  std::uint64_t size() const override { return stamp_.size; }
  FileStamp stamp() const override { return stamp_; }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
    iovec all = {into.data(), into.size()};
    const auto at = static_cast<off_t>(offset);
    // Read on in the same opening: nobody waits that long to open it for writing.
    if (leased_ && offset > 0) {
      LetGo(fd_.get());
      leased_ = false;
    }
    if (std::exchange(first_, false)) {
      if (traits_.probe == CacheProbe::kNoWait) {
        const ssize_t n = ::preadv2(fd_.get(), &all, 1, at, RWF_NOWAIT);
        // Short of what was asked and of the file's end: the rest is missing (a head the
        // look-ahead asked for may be there).
        if (n >= 0 && (static_cast<std::size_t>(n) == into.size() || offset + n >= stamp_.size)) {
          return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno != EAGAIN) return ReadAll(all, at);
        Miss();
        if (n > 0) return static_cast<std::size_t>(n);
      } else if (traits_.probe == CacheProbe::kMincore) {
        const auto start = std::chrono::steady_clock::now();
        auto n = ReadAll(all, at);
        if (n && std::chrono::steady_clock::now() - start > kMissTime) {
          // Slow, but a busy machine slows reads of a cached tree too.
          const long blocks = BlocksRead();
          if (blocks > std::exchange(blocks_read_, blocks)) {
            missed_ = true;
            waited_ = std::chrono::steady_clock::now() - start;
            seeks_ = traits_.rotational && *waited_ > kSeekTime;
          }
        }
        return n;
      }
    }
    if (!timed_) return ReadAll(all, at);
    // The first read that waits for the disk tells whether it seeks.
    timed_ = false;
    const auto start = std::chrono::steady_clock::now();
    auto n = ReadAll(all, at);
    waited_ = std::chrono::steady_clock::now() - start;
    seeks_ = traits_.rotational && *waited_ > kSeekTime;
    return n;
  }

  Status CheckUnchanged() override {
    FileState now;
    if (!StateOf(fd_.get(), "", AT_EMPTY_PATH | (traits_.sync ? AT_STATX_FORCE_SYNC : 0), &now)) {
      return Fail(LastError());
    }
    if (!now.Unchanged(checked_)) return Fail(ErrorOf(std::errc::resource_unavailable_try_again));
    return {};
  }

  bool MayChangeUnseen() const override {
    if (!traits_.first) return false;
    if (!std::exchange(asked_, true)) {
      unseen_ = MayBeWrittenUnseen(fd_.get(), checked_, traits_.settled, traits_.untimed, traits_.blind, &written_,
                                   &leased_);
    }
    return unseen_;
  }
  bool TimesShowWrites() const override { return traits_.times_show_writes; }
  Again ReadAgain() const override { return {traits_.settled, ReadingsApart(traits_.settled, written_)}; }
  bool KeepSequential() const override { return (missed_ && (seeks_ || traits_.seeking)) || traits_.costly_open; }

  void WillNeed(std::uint64_t offset, std::uint64_t length) override {
    // The kernel's own read-ahead of the reads goes as far, and fills the cache in large
    // folios, where asking for the pages fills it a page at a time: on a fast disk that
    // costs more than the wait it spares.
    if (length <= traits_.read_ahead) return;
    ::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
  }

  // A lease held goes with the descriptor.
  void Close() override { fd_ = Fd(); }

  // Whether the last file's first read found its data missing; asked once.
  bool TakeMissed() { return std::exchange(missed_, false); }
  // How long the first read that waited for its data took, if one did; told once.
  std::optional<std::chrono::steady_clock::duration> TakeWaited() { return std::exchange(waited_, std::nullopt); }

 private:
  void Miss() {
    missed_ = true;
    timed_ = true;
  }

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
  // Found out when first asked (MayChangeUnseen).
  mutable bool asked_ = false;
  mutable bool unseen_ = false;
  mutable bool written_ = false;  // another program has it open for writing
  mutable bool leased_ = false;   // a read lease is held on fd_
  bool timed_ = false;  // the next read is the first to wait for the disk
  bool seeks_ = false;  // that read took as long as a seek, on a rotational disk
  std::optional<std::chrono::steady_clock::duration> waited_;  // by that read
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
  // wait_for_writer: a FIFO this process opened, which reads as ended until a writer opens it.
  PosixListFile(Fd fd, const struct stat& st, bool wait_for_writer)
      : fd_(std::move(fd)),
        size_(S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0),
        id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        wait_for_writer_(wait_for_writer) {}

  Result<std::size_t> Read(std::span<char> into) override {
    // A FIFO that no writer has opened yet reads as ended: wait for one, as cat would.
    if (std::exchange(wait_for_writer_, false) && !Wait()) return Fail(LastError());
    for (;;) {
      const ssize_t n = RetryOnInterrupt([&] { return ::read(fd_.get(), into.data(), into.size()); });
      if (n >= 0) return static_cast<std::size_t>(n);
      // Standard input may have been handed over not blocking.
      if (errno != EAGAIN || !Wait()) return Fail(LastError());
    }
  }
  std::uint64_t size() const override { return size_; }
  FileId id() const override { return id_; }
  std::vector<EntryPlace> places() const override { return places_; }
  void set_places(std::vector<EntryPlace> places) { places_ = std::move(places); }

 private:
  bool Wait() {
    pollfd waiting = {fd_.get(), POLLIN, 0};
    return RetryOnInterrupt([&] { return ::poll(&waiting, 1, -1); }) >= 0;
  }

  Fd fd_;
  std::uint64_t size_;
  FileId id_;
  bool wait_for_writer_;
  std::vector<EntryPlace> places_;
};

struct PosixListPlace final : ListPlace {
  PosixListPlace(Fd dir, std::string file) : folder(std::move(dir)), name(std::move(file)) {}
  EntryPlace entry() const override { return {folder_id, name}; }
  Fd folder;
  std::string name;
  FileId folder_id;
};

// In the directory `dir`: the current one (AT_FDCWD), or a descriptor that outlives it.
class PosixReplacement final : public ReplacementFile {
 public:
  PosixReplacement(int dir, std::string target, std::string temp, Fd fd)
      : dir_(dir), target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  ~PosixReplacement() override {
    if (fd_.get() >= 0) fd_.Close();
    if (!committed_) {
      InterruptsHeld held;
      ::unlinkat(dir_, temp_.c_str(), 0);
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
      if (::renameat(dir_, temp_.c_str(), dir_, target_.c_str()) != 0) return Fail(LastError());
      committed_ = true;
      RemoveOnInterrupt(nullptr);
    }
    // The new name is on disk only once the directory is. The list stands either way.
    Fd dir(::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
  }

  // Creates the file, under a name from `names`, in `dir`, to replace `target` there.
  static Result<std::unique_ptr<ReplacementFile>> Create(int dir, const std::string& target, const NameSource& names) {
    return CreateBeside(names, [dir, &target](std::string temp, bool& taken) -> Result<std::unique_ptr<ReplacementFile>> {
      InterruptsHeld held;
      // O_EXCL: never through a link or into a file that someone else made.
      Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() < 0) {
        taken = errno == EEXIST;
        return Fail(LastError());
      }
      RemoveOnInterrupt(temp.c_str(), dir);
      return std::make_unique<PosixReplacement>(dir, target, std::move(temp), std::move(fd));
    });
  }

 private:
  int dir_;
  std::string target_;
  std::string temp_;
  Fd fd_;
  bool committed_ = false;
};

class PosixDisk final : public Disk {
 public:
  Result<const Listing*> EnterRoot(const std::string& dir) override {
    StopLooking();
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
    StopLooking();
    const Level& parent = *levels_.back();
    const std::size_t parent_length = path_.size();
    path_.append(parent.listing.name(entry));
    auto fd = OpenBelow(path_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto level = fd ? Push(std::move(*fd)) : Fail(fd.error());
    if (!level) {
      path_.resize(parent_length);
      // Gone, or a link or a file on the way or in the place of the directory listed: moved
      // or swapped during the walk.
      const bool moved = !fd && (ThroughALink(fd.error()) || fd.error() == std::errc::no_such_file_or_directory);
      return Fail(moved ? MovedError() : level.error());
    }
    (*level)->parent_length = parent_length;
    path_.push_back('/');
    ahead_.Entering(entry, (*level)->listing);
    return &(*level)->listing;
  }

  FileId RootId() const override { return FileIdOf(levels_.front()->id); }
  FileId FolderId() const override { return FileIdOf(levels_.back()->id); }

  const Volume* VolumeOf(std::uint64_t volume) override { return volumes_.Of(static_cast<dev_t>(volume)); }
  bool Lasts(std::string_view name) override { return LinuxVolumes::Lasts(name); }

  std::string RootOnVolume() override {
    const DirId& root = levels_.front()->id;
    if (const Volume* volume = volumes_.Of(root.dev); volume && volume->lasting_ids) return "id:" + std::to_string(root.ino);
    return "path:" + LinuxVolumes::PathOnVolume(root_mount_, root_path_);
  }

  Status LeaveDir() override {
    StopLooking();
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
    if (const int dir = LookingIn(level, entry); dir != kNoDir) {
      const std::string name(level.listing.name(entry));
      if (!StateOf(dir, name.c_str(), sync | (here_.link ? 0 : AT_SYMLINK_NOFOLLOW), &state)) return Fail(LastError());
    } else if (auto looked = StateBelow(here_.path, here_.link, sync, &state); !looked) {
      return Fail(looked.error());
    }
    if (!S_ISREG(state.mode)) return Fail(NotRegularError());
    // A file on a volume that no directory of the walk is on (through a link, or a file
    // mounted on its own) is opened once, to learn the volume.
    if (!volumes_.Knows(state.dev)) {
      StopLooking();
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
    StopLooking();
    file_.Close();
    TakeWhatTheLastReadTold();
    TellVolumesMetThroughLinks();
    ahead_.Opening(entry);
    Place(level, entry, here_);
    return Open(here_, /*first=*/true);
  }

  // The inode number, where the disk seeks and the file system puts a file's data near its
  // inode. Not of a link: it tells where the link is.
  std::optional<std::uint64_t> DiskOrder(std::size_t entry) override {
    const Level& level = *levels_.back();
    LearnWhetherItSeeks();
    if (level.listing.type(entry) != EntryType::kFile || !Seeking(level.id.dev)) return std::nullopt;
    return level.listing.where(entry);
  }

  Result<InputHandle> OpenPlace(const FilePlace& place) override {
    if (!root_entered_) return Fail(ErrorOf(std::errc::permission_denied));
    StopLooking();
    file_.Close();
    TakeWhatTheLastReadTold();
    TellVolumesMetThroughLinks();
    return Open(static_cast<const PosixPlace&>(place), /*first=*/true);
  }

  std::unique_ptr<FilePlace> PlaceOf(std::size_t entry) override {
    auto place = std::make_unique<PosixPlace>();
    Place(*levels_.back(), entry, *place);
    return place;
  }

  // By its path from the root, wherever the walk is.
  Result<InputHandle> ReopenFile(const FilePlace& place) override {
    StopLooking();
    file_.Close();
    return Open(static_cast<const PosixPlace&>(place), /*first=*/false);
  }
  bool ReopensAcrossDirectories() const override { return true; }

  std::int64_t Now() override { return RealTime(); }
  void WaitUntil(std::int64_t moment) override { SleepUntil(moment); }

  PathResult<std::unique_ptr<ListFile>> OpenList(const std::string& dir, std::string_view name, bool pipe) override {
    StopLooking();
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
    StopLooking();
    return PosixReplacement::Create(AT_FDCWD, std::string(target), names);
  }

  Result<std::unique_ptr<ListFile>> OpenStandardInput() override {
    // A copy of the descriptor, which the list closes; standard input stays as it was.
    Fd fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    if (fd.get() < 0) return Fail(LastError());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
    if (S_ISDIR(st.st_mode)) return Fail(ErrorOf(std::errc::is_a_directory));
    auto list = std::make_unique<PosixListFile>(std::move(fd), st, /*wait_for_writer=*/false);
    // A file of the tree handed over is left out of it, as a list named inside it is.
    if (S_ISREG(st.st_mode) && st.st_nlink > 0) {
      char named[PATH_MAX];
      const std::string self = "/proc/self/fd/" + std::to_string(STDIN_FILENO);
      const ssize_t n = ::readlink(self.c_str(), named, sizeof named);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof named && named[0] == '/') {
        list->set_places(PlacesOf(std::string(named, static_cast<std::size_t>(n))));
      }
    }
    return list;
  }

  PathResult<std::unique_ptr<ListPlace>> FindListPlace(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    const std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Fail(ErrorOf(std::errc::is_a_directory), path);
    // Read, for the sync of its new entry; where it may only be searched and written, held
    // without that.
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 && errno == EACCES) folder = Fd(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Fail(LastError(), folder_path);
    auto place = std::make_unique<PosixListPlace>(std::move(folder), name);
    struct stat st;
    if (::fstat(place->folder.get(), &st) != 0) return Fail(LastError(), folder_path);
    place->folder_id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (::fstatat(place->folder.get(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
      return Fail(ErrorOf(std::errc::is_a_directory), path);
    }
    return place;
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacementAt(const ListPlace& place, const NameSource& names) override {
    StopLooking();
    const auto& at = static_cast<const PosixListPlace&>(place);
    return PosixReplacement::Create(at.folder.get(), at.name, names);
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
    return std::make_unique<PosixListFile>(std::move(fd), st, fifo);
  }

  struct Level {
    Listing listing;
    DirId id;
    std::size_t parent_length = 0;  // of path_ in its parent
    bool sync = false;        // its file system caches attributes: ask its server
    bool rotational = false;  // on a disk that reports itself rotational
    bool times_show_writes = false;  // its volume keeps a change time
    bool near_inode = false;  // its file system puts a file's data near its inode
  };

  // A file, and what is known of its directory.
  struct PosixPlace final : FilePlace {
    std::string path;  // below the root
    bool link = false;
    bool sync = false;  // its directory's file system caches attributes
    bool rotational = false;  // its directory is on a disk that reports itself rotational
    dev_t dev = 0;      // its directory's device
    bool times_show_writes = false;  // its directory's volume keeps a change time
  };

  // A file of the current directory.
  void Place(const Level& level, std::size_t entry, PosixPlace& place) const {
    place.path.assign(path_).append(level.listing.name(entry));
    place.link = level.listing.type(entry) == EntryType::kLink;
    place.sync = level.sync;
    place.rotational = level.rotational;
    place.dev = level.id.dev;
    place.times_show_writes = level.times_show_writes;
  }

  // Tells the volumes met through links (their mountinfo read) once no file is open.
  void TellVolumesMetThroughLinks() {
    if (!to_tell_) return;
    const dev_t dev = *std::exchange(to_tell_, std::nullopt);
    const Volume* volume = volumes_.Of(dev);
    volumes_told_.emplace_back(dev, volume && volume->change_time);
  }

  // Whether writes show in the times of a file on device dev, at place: what its directory's
  // volume tells, else (a link to another volume) what that volume told when it was met with
  // no file open; until then, that they may not.
  bool TimesShowWritesOn(dev_t dev, const PosixPlace& place) {
    if (dev == place.dev) return place.times_show_writes;
    const auto told = std::ranges::find(volumes_told_, dev, &std::pair<dev_t, bool>::first);
    if (told != volumes_told_.end()) return told->second;
    to_tell_ = dev;
    return false;
  }

  // Whether files on device dev are read in the order it holds them: it seeks, and they are
  // listed with their inode numbers.
  bool Seeking(dev_t dev) const {
    const auto it = std::ranges::find(seeks_, dev, &Seeks::dev);
    return it != seeks_.end() && it->decided && it->seeks;
  }

  // What the last file's first read told: data missing starts the look-ahead in walk order,
  // but not before the first reads that waited on a rotational disk have told whether it
  // seeks; where it does and its files can be read in the order it holds them, they are read
  // so instead, from then on.
  void TakeWhatTheLastReadTold() {
    const dev_t dev = LearnWhetherItSeeks();
    if (!file_.TakeMissed() || Seeking(dev)) return;
    const Level& here = *levels_.back();
    const auto it = std::ranges::find(seeks_, dev, &Seeks::dev);
    const bool deciding =
        here.rotational && here.near_inode && here.id.dev == dev && (it == seeks_.end() || !it->decided);
    if (!deciding) ahead_.Missed();
  }

  // Takes the time that the last file's first read waited, on a rotational disk whose files
  // can be read where it holds them: once kSeekSamples such reads waited, the disk seeks if
  // the middle one of them took longer than kSeekTime. A busy machine slows some reads, and a
  // seeking disk serves some without a seek. The last file's device.
  dev_t LearnWhetherItSeeks() {
    const auto dev = static_cast<dev_t>(file_.stamp().id.volume);
    const auto waited = file_.TakeWaited();
    const Level& here = *levels_.back();
    if (!waited || !here.rotational || !here.near_inode || here.id.dev != dev) return dev;
    auto it = std::ranges::find(seeks_, dev, &Seeks::dev);
    if (it == seeks_.end()) it = seeks_.insert(seeks_.end(), Seeks{dev});
    if (it->decided) return dev;
    it->waits.push_back(*waited);
    if (it->waits.size() < kSeekSamples) return dev;
    const auto middle = it->waits.begin() + kSeekSamples / 2;
    std::ranges::nth_element(it->waits, middle);
    it->seeks = *middle > kSeekTime;
    it->decided = true;
    return dev;
  }

  static constexpr int kNoDir = -100;  // never a descriptor, nor AT_FDCWD
  static constexpr std::size_t kLookingFrom = 4;  // entries from the one looked at on

  // The directory the walk stands in, to look at its files by their names in it rather than
  // by their paths from the root: the same directory the walk listed, reached as every
  // directory is, so a file looked up in it is the one its path would reach while the
  // directory is where the walk found it (and where it is not, the walk stops as it leaves
  // it). Held as an O_PATH descriptor only while files are looked at and none opened: opened
  // at the second file in a row that is only looked at, where more entries follow it than
  // its opening costs, and closed before anything is opened.
  int LookingIn(const Level& level, std::size_t entry) {
    if (levels_.size() == 1) return AT_FDCWD;  // the root, where the walk stands
    if (looking_.get() >= 0) return looking_.get();
    if (!std::exchange(looked_only_, true) || level.listing.size() - entry < kLookingFrom) return kNoDir;
    auto fd = OpenBelow(path_.substr(0, path_.size() - 1), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (!fd || ::fstat(fd->get(), &st) != 0 || IdOf(st) != level.id) return kNoDir;
    looking_ = std::move(*fd);
    return looking_.get();
  }
  void StopLooking() {
    looking_ = Fd();
    looked_only_ = false;
  }

  // Opens the regular file at place: for the first time, probing the page cache and asking
  // whether it may change unseen; else again.
  Result<InputHandle> Open(const PosixPlace& place, bool first) {
    FileState checked;
    // Where the file system caches attributes, they are asked of its server before the first
    // opening; an opening for a later piece takes them from the cache, which the check after
    // the last piece refreshed: the check after this piece asks the server again, and any
    // change since the first opening shows there.
    const auto start = std::chrono::steady_clock::now();
    auto fd = OpenRegular(place.path, place.link, &checked, first && place.sync);
    const auto opening = std::chrono::steady_clock::now() - start;
    if (!fd) return Fail(fd.error());
    volumes_.Learn(fd->get(), checked.dev);
    Traits traits;
    // A link may lead to another file system.
    traits.sync = checked.dev == place.dev ? place.sync : file_systems_.AttributesCached(fd->get(), checked.dev);
    traits.times_show_writes = TimesShowWritesOn(checked.dev, place);
    // Known since its directory was listed.
    traits.read_ahead = checked.dev == place.dev ? file_systems_.ReadAhead(place.dev) : 0;
    if (first) {
      if (checked.size > kSequentialFrom) ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      traits.first = true;
      traits.probe = file_systems_.ProbeFor(fd->get(), checked.dev);
      const std::int64_t tick = file_systems_.ClockTick(fd->get(), checked);
      traits.settled = TimesShowWritesAfter(checked, tick, traits.times_show_writes);
      traits.untimed = file_systems_.MappedWritesUntimed(fd->get(), checked.dev);
      traits.blind = file_systems_.LeasesBlind(fd->get(), checked.dev);
      traits.rotational = checked.dev == place.dev && place.rotational;
      traits.costly_open = traits.sync && opening > kCostlyOpen;
      traits.seeking = checked.dev == place.dev && Seeking(place.dev);
    }
    file_.Open(std::move(*fd), checked, traits, first);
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
    level->near_inode = file_systems_.AllocatesNearInode(fd.get(), st.st_dev);
    // Where each file is held, on a disk known to be rotational: its files may be read in that
    // order (DiskOrder).
    if (level->near_inode && file_systems_.KnownRotational(st.st_dev).value_or(false)) level->listing.KeepWhere();
    if (auto listed = ListDirectory(std::move(fd), level->listing); !listed) {
      return Fail(listed.error());
    }
    // Asked of sysfs and mountinfo while no descriptor of the walk's is open.
    level->rotational = file_systems_.Rotational(st.st_dev);
    const Volume* volume = volumes_.Of(st.st_dev);
    level->times_show_writes = volume && volume->change_time;
    file_systems_.ReadAhead(st.st_dev);
    levels_.push_back(std::move(level));
    return levels_.back().get();
  }

  // From the root down to the current directory; each listing stays where it is.
  std::vector<std::unique_ptr<Level>> levels_;
  std::string path_;  // of the current directory below the root, a '/' after it; empty for the root
  bool root_entered_ = false;  // the root is the current directory
  PosixPlace here_;            // of the file looked at or opened first last
  // What the first reads that waited told of each rotational device.
  struct Seeks {
    dev_t dev;
    std::vector<std::chrono::steady_clock::duration> waits;
    bool decided = false;
    bool seeks = false;
  };
  std::vector<Seeks> seeks_;
  Fd looking_;                 // the current directory, while its files are only looked at
  bool looked_only_ = false;   // a file was looked at since the last opening
  PosixFile file_;
  FileSystems file_systems_;
  LinuxVolumes volumes_;
  // Volumes met through links, told (mountinfo read) once no file was open.
  std::vector<std::pair<dev_t, bool>> volumes_told_;
  std::optional<dev_t> to_tell_;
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
