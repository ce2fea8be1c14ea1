// Everything the tool does to the file system goes through a Disk, so that tests can put a
// fake in its place and make any step fail. A Disk moves bytes; what they mean is the caller's.
//
// A Disk is a cursor over one directory tree. The caller enters the root, then enters and
// leaves subdirectories and opens files, each named by its position in the listing of the
// directory it is in. Every implementation promises:
//
// - A listing holds the entries of one directory, without "." and "..", in byte order of
//   their names, as the directory was when it was entered. It stays valid, unchanged, until
//   that directory is left.
// - EnterDir and OpenFile reach the entry of that name in the directory the cursor is in, as
//   it is now: never through a link that took its place or one above it, never outside the
//   tree.
// - OpenFile opens nothing but a regular file (a link is followed to one). A FIFO, socket or
//   device in its place is not opened, and the type is checked again on the open file.
// - LeaveDir returns to the directory that was current before the matching EnterDir; where
//   the directory left is not where, or not what, the walk found it, it fails, and the walk
//   must stop.
// - The replacement of the list is made in the root as it was entered, whatever its path
//   leads to by then.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace platform {

// Put between a directory text and the name of an entry in it.
extern const char kPathSeparator;

// The path of the entry `name` in the directory `dir`, dir as the user wrote it: one separator
// between them, none after a dir that ends in one ("D:\x\", "C:\", "/") or, on Windows, after a
// drive's current folder ("D:").
std::string PathIn(std::string_view dir, std::string_view name);

// Whether the file system takes names that differ only in ASCII case for the same (Windows).
extern const bool kNamesIgnoreCase;

// Whether every name is Unicode text, held as WTF-8 (Windows); else a name is any bytes.
extern const bool kNamesAreUnicode;

enum class EntryType : std::uint8_t {
  kDirectory,  // a directory the walk may enter; never a link to one
  kFile,       // a regular file
  kLink,       // a link: what it leads to is looked at when it is opened
  kOther,      // FIFO, socket, device: never opened
};

// The entries of one directory, their names packed in blocks that never move: a directory of
// a million entries costs its names and 8 bytes for each, and never twice that while it grows.
class Listing {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view name(std::size_t i) const { return NameAt(entries_[i]); }
  EntryType type(std::size_t i) const { return entries_[i].type; }

  // False, adding nothing, for a name that is longer than any file system allows. `where`
  // tells where the disk holds the entry (its inode number), kept once KeepWhere was called.
  bool Add(std::string_view name, EntryType type, std::uint64_t where = 0);
  // From now on the listing keeps where each entry is held: 8 bytes more for each.
  void KeepWhere() { keep_where_ = true; }
  // Where the entry is held, if the listing keeps it.
  std::optional<std::uint64_t> where(std::size_t i) const {
    if (!keep_where_) return std::nullopt;
    return where_[i];
  }
  // Puts the entries in byte order of their names.
  void Sort();
  // Keeps the first n entries only.
  void KeepFirst(std::size_t n);
  // The position of the first entry whose name is not before `name` in that order.
  std::size_t LowerBound(std::string_view name) const;

 private:
  struct Entry {
    std::uint16_t block;
    std::uint16_t at;  // in its block
    std::uint16_t length;
    EntryType type;
  };
  // Block k holds 1 KiB << k bytes, up to 64 KiB (more than the longest name) from the
  // seventh on, so that small directories stay small.
  static constexpr std::size_t kFirstBlock = 1 << 10;
  static constexpr std::size_t kLargeBlock = 1 << 16;
  static std::size_t BlockSize(std::size_t k) { return std::min(kFirstBlock << std::min<std::size_t>(k, 6), kLargeBlock); }
  std::string_view NameAt(const Entry& e) const { return {blocks_[e.block].get() + e.at, e.length}; }

  std::vector<std::unique_ptr<char[]>> blocks_;  // empty for a block skipped by a long name
  std::size_t used_ = 0;  // of the last block
  std::vector<Entry> entries_;
  bool keep_where_ = false;
  std::vector<std::uint64_t> where_;  // for each entry, where kept
};

// Which file: what tells it from another of the same name.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

// What tells a file from another, and from itself after a change: which file it is, its
// size, and its times of modification and of change, in nanoseconds since 1970 (to the
// precision of the file system).
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // The size the file had when it was opened.
  virtual std::uint64_t size() const = 0;
  // The file as it was when it was opened.
  virtual FileStamp stamp() const = 0;
  // Up to into.size() bytes from `offset` on; 0 at the end of the file.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> into) = 0;
  // Fails when the file's size or times differ from those it had when it was opened.
  virtual Status CheckUnchanged() = 0;
  // Whether the file may be written meanwhile in a way that its times do not show (through a
  // shared mapping, within the tick of a coarse clock): then only reading it twice with the
  // same result proves what it holds. Asked right after the opening, where it decides that; it
  // may ask the system whether another program has the file open for writing.
  virtual bool MayChangeUnseen() const = 0;
  // Whether a write to the file shows in its times. Where the change time is no change time
  // but a copy of the modification time (FAT, exFAT, sshfs), a write whose times are put back
  // shows in none, and some file systems never move a file's times on a write (fusefat): no
  // check of them tells what happened between two of its reads.
  virtual bool TimesShowWrites() const = 0;
  // When a second reading of the file (MayChangeUnseen) may begin: not before `from` (Disk::Now's
  // clock), when a write under way at its first reading shows in its times (past the tick of
  // a coarse clock that stamps them), and not sooner than `apart` nanoseconds after the first
  // reading ended, so that a write under way then has had the time to go on (a writer held up
  // halfway through a version looks the same twice in a row).
  struct Again {
    std::int64_t from = 0;
    std::int64_t apart = 0;
  };
  virtual Again ReadAgain() const { return {}; }
  // Whether its reads should follow one another, one file at a time, in one opening: its data
  // was not in memory, on a disk that seeks (one that reports itself rotational, and took as
  // long as a seek to give it), or each opening waits long for the file system's server.
  // Known after its first read.
  virtual bool KeepSequential() const = 0;
  // That these bytes will be read soon, after a later opening.
  virtual void WillNeed(std::uint64_t offset, std::uint64_t length) = 0;
  // Closes it. The object is the disk's, which may use it again for the next file.
  virtual void Close() = 0;
  // Which file it is.
  FileId id() const { return stamp().id; }
};

// Where a file lies as an entry of a directory: the directory, and the entry's name in it.
struct EntryPlace {
  FileId folder;
  std::string name;
  bool operator==(const EntryPlace&) const = default;
};

// A list file open for reading, closed when destroyed.
class ListFile {
 public:
  virtual ~ListFile() = default;
  // Up to into.size() bytes from where the last read ended; 0 at the end.
  virtual Result<std::size_t> Read(std::span<char> into) = 0;
  // The size a regular file had when it was opened; 0 for a pipe.
  virtual std::uint64_t size() const = 0;
  // Which file it is.
  virtual FileId id() const = 0;
  // Where a list named by its path lies: the entry that path names and, where that is a link,
  // the file it leads to. Empty where the path names no entry of a directory (a pipe).
  virtual std::vector<EntryPlace> places() const { return {}; }
};

// What a disk keeps of a file it opened, to find it again for a later part (ReopenFile).
class FilePlace {
 public:
  virtual ~FilePlace() = default;
};

struct CloseInputFile {
  void operator()(InputFile* file) const { file->Close(); }
};
// An open file, closed when dropped.
using InputHandle = std::unique_ptr<InputFile, CloseInputFile>;

// A new file that takes the place of its target only when committed. Destroying it before
// Commit succeeds removes it and leaves the target as it was.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Sync() = 0;
  // Ends the writing. A platform that renames the file through its open handle keeps that
  // open until Commit.
  virtual Status Close() = 0;
  // Moves the file over the target, durably.
  virtual Status Commit() = 0;
};

// What names a volume from one run to the next, and how far what its files say of themselves
// can be trusted then.
struct Volume {
  // Its UUID or serial where the system tells it; else this mount in this boot. Empty where
  // neither can be told: nothing on it can then be proved unchanged from one run to the next.
  std::string name;
  // File IDs stay with their files across mounts (ext2/3/4, XFS, btrfs, tmpfs, ZFS, F2FS;
  // NTFS, ReFS). Elsewhere they are handed out per mount, in the order files are looked up.
  bool lasting_ids = false;
  // Its change time is known to be one. Elsewhere it may copy the modification time (FAT,
  // exFAT, sshfs), and a file rewritten with its size kept and that time put back looks
  // unchanged.
  bool change_time = false;
  // The file system, for messages: where it is mounted, and its type.
  std::string label;
  // This mount in this boot, while which a file's ID stays with it even where IDs are handed
  // out per mount; empty where it cannot be told.
  std::string session;
  // A write moves a file's modification time. Not so through fusefat, which leaves a file's
  // times as they were whatever is written: nothing but reading a file tells a change there.
  bool times_move = true;
};

// What a disk tells of the volumes that its files lie on.
class Volumes {
 public:
  virtual ~Volumes() = default;
  // The volume of the files whose FileId::volume is `volume`, as this disk's stamps give it;
  // none while the walk has opened nothing on it (a stamp the look-ahead saw first). What it
  // gives stays where it is, and as it is, until the walk ends.
  virtual const Volume* VolumeOf(std::uint64_t volume) = 0;
  // Where the root that EnterRoot entered lies on its volume: its file ID where IDs last, else
  // its path from the volume's top.
  virtual std::string RootOnVolume() = 0;
  // Whether a volume of this Volume::name may be met again: false only where the name is
  // bound to a mount, or a boot, that is gone.
  virtual bool Lasts(std::string_view /*name*/) { return true; }
};

// New names for a replacement file, a different one on every call.
using NameSource = std::function<std::string()>;

// A list kept in a folder of its own choosing rather than the root: the folder as the list's
// path led when it was found, held until the list is written there.
class ListPlace {
 public:
  virtual ~ListPlace() = default;
  // The entry the list's path names, which the new list takes: no file of a tree it lies in.
  virtual EntryPlace entry() const = 0;
};

class Disk : public Volumes {
 public:
  // Enters dir, as given (a link there is followed), and lists it.
  virtual Result<const Listing*> EnterRoot(const std::string& dir) = 0;

  // Enters the subdirectory at `entry` of the current listing, and lists it. Fails when that
  // name no longer leads to a directory without following a link.
  virtual Result<const Listing*> EnterDir(std::size_t entry) = 0;

  // Which directory the root is, as EnterRoot entered it.
  virtual FileId RootId() const = 0;
  // Which directory the cursor is in, as it was entered.
  virtual FileId FolderId() const = 0;

  // Goes back to the directory that was current before the last EnterDir.
  virtual Status LeaveDir() = 0;

  // The file at `entry` of the current listing as it is now, found without opening it: a
  // regular file (a link followed to one), else it fails.
  virtual Result<FileStamp> StatFile(std::size_t entry) = 0;

  // Files the caller will not open, told by their stamp as StatFile gives it: a disk that
  // reads ahead of the walk leaves them alone. An empty function ends it.
  virtual void SkipAhead(std::function<bool(const FileStamp&)> /*skip*/) {}

  // Opens the file at `entry` of the current listing for reading. One file at a time: the
  // last one is closed first.
  virtual Result<InputHandle> OpenFile(std::size_t entry) = 0;
  // Where the file at `entry` of the current listing is, to open it again.
  virtual std::unique_ptr<FilePlace> PlaceOf(std::size_t entry) = 0;
  // Opens the file at `place` again, for a later part, as OpenFile does: one file at a time,
  // never through a link that took its place, never outside the tree. The caller compares its
  // stamp with the first opening's.
  virtual Result<InputHandle> ReopenFile(const FilePlace& place) = 0;
  // Whether ReopenFile finds a file after the walk has left its directory; where it does not,
  // the caller reads a directory's files to their end before the walk leaves it.
  virtual bool ReopensAcrossDirectories() const = 0;

  // The time, in nanoseconds since 1970, on the clock that InputFile::ReadAgain is told by.
  virtual std::int64_t Now() = 0;
  // Waits until Now() reaches `moment`.
  virtual void WaitUntil(std::int64_t moment) = 0;
  // Where a disk that seeks holds the file at `entry` of the current listing, as a number
  // that orders its files as the disk holds them (an inode number, where the file system
  // puts a file's data near its inode): files read in that order cost fewer seeks. None on a
  // disk that does not seek, or where nothing cheap tells: there, walk order is as good.
  virtual std::optional<std::uint64_t> DiskOrder(std::size_t /*entry*/) { return std::nullopt; }
  // Opens the file at `place` for the first time, later than the walk came to it (as
  // ReopensAcrossDirectories allows), for a disk that gives a DiskOrder: as OpenFile opens
  // one, one file at a time, never through a link that took its place, never outside the
  // tree.
  virtual Result<InputHandle> OpenPlace(const FilePlace& /*place*/) {
    return Fail(std::make_error_code(std::errc::operation_not_supported));
  }

  // Opens the file `name` in the directory `dir`, found as EnterRoot finds dir, or with no
  // name the file at the path dir, to be read as a list: a regular file, or where `pipe` is
  // true a pipe too (a FIFO, or what a shell hands over for "<(...)"). Anything else (a
  // directory, a device) is refused, where the platform can, before it is opened, else on the
  // open handle before any read; the open never waits, for a FIFO without a writer or a
  // device. Call it before EnterRoot, and close the file before.
  // A failure names dir where dir is what failed (missing, not a folder), else the whole path.
  virtual PathResult<std::unique_ptr<ListFile>> OpenList(const std::string& dir, std::string_view name,
                                                         bool pipe) = 0;

  // Creates a new, empty file in the root, under a name from `names`, that will replace
  // `target` there.
  virtual Result<std::unique_ptr<ReplacementFile>> CreateReplacement(std::string_view target,
                                                                     const NameSource& names) = 0;

  // Standard input, to be read as a list: whatever the shell opened there (a pipe, a file, a
  // terminal) but a folder. Its ID is that of the file, where it is one.
  virtual Result<std::unique_ptr<ListFile>> OpenStandardInput() { return Fail(std::make_error_code(std::errc::not_supported)); }

  // Finds the folder of the file at `path` (as given, from where the process started: call it
  // before EnterRoot), for a list to be written there in place of that file: links on the
  // way are followed, the last name is not (the new list replaces a link there). Fails where
  // that folder cannot be reached, naming it, or where `path` names a folder.
  virtual PathResult<std::unique_ptr<ListPlace>> FindListPlace(const std::string& /*path*/) {
    return Fail(std::make_error_code(std::errc::not_supported), "");
  }
  // As CreateReplacement, in the place's folder, to replace the file at its path.
  virtual Result<std::unique_ptr<ReplacementFile>> CreateReplacementAt(const ListPlace& /*place*/,
                                                                       const NameSource& /*names*/) {
    return Fail(std::make_error_code(std::errc::not_supported));
  }
};

// The operating system's file system.
Disk& SystemDisk();

// Calls create(name, taken) with names from `names` until it makes a file or fails with
// taken left false; taken is for a name that is in use already.
template <class Create>
Result<std::unique_ptr<ReplacementFile>> CreateBeside(const NameSource& names, Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool taken = false;
    Result<std::unique_ptr<ReplacementFile>> file = create(names(), taken);
    if (file || !taken) return file;
  }
  return Fail(std::make_error_code(std::errc::file_exists));
}

// A 4096-byte buffer in front of a ReplacementFile.
class BufferedWriter {
 public:
  explicit BufferedWriter(ReplacementFile& file) : file_(file) {}
  Status Write(std::string_view data);
  Status Flush();

 private:
  ReplacementFile& file_;
  std::size_t used_ = 0;
  char buffer_[4096];
};

}  // namespace platform
