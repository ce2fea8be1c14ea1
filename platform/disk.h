// Everything the tool does to the file system goes through Disk, so that tests can put a
// fake in its place and make any step fail. Disk moves bytes; what they mean is the caller's.
//
// The walk works the way fts(3) does: a directory is entered by its name in the current
// directory without following a link, and left through its parent with a check that the
// parent is still the directory it came from, so nothing swapped in behind the walk's back
// can lead it out of the tree. Files are opened by name in the current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace platform {

// Put between a directory text and the name of an entry in it.
extern const char kPathSeparator;

// Whether the file system takes names that differ only in ASCII case for the same (Windows).
extern const bool kNamesIgnoreCase;

enum class EntryType : std::uint8_t {
  kDirectory,  // a directory the walk may enter; never a link to one
  kFile,       // a regular file
  kLink,       // a link: what it leads to is looked at when it is opened
  kOther,      // FIFO, socket, device: never opened
};

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kOther;
};

// The entries of a directory in byte order of their names, without "." and "..". Owned by
// the Disk; valid until the directory is left.
using Listing = std::span<const DirEntry>;

// A file open for reading, closed when destroyed.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // The size the file had when it was opened.
  virtual std::uint64_t size() const = 0;
  // Up to into.size() bytes from where the last read ended; 0 at the end of the file.
  virtual Result<std::size_t> Read(std::span<std::byte> into) = 0;
  // Fails when the file's size or times differ from those it had when it was opened.
  virtual Status CheckUnchanged() = 0;
};

// A new file that takes the place of its target only when committed. Destroying it before
// Commit succeeds removes it and leaves the target as it was.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
  // Moves the closed file over the target.
  virtual Status Commit() = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Makes dir, as given (a link there is followed), the current directory, and lists it.
  virtual Result<Listing> EnterRoot(const std::string& dir) = 0;

  // Makes the subdirectory `entry` of the current listing the current directory, and lists
  // it. Fails when the name no longer leads to a directory without following a link.
  virtual Result<Listing> EnterDir(const DirEntry& entry) = 0;

  // Goes back to the directory that was current before the last EnterDir. Fails when that
  // is no longer the directory the walk came from.
  virtual Status LeaveDir() = 0;

  // Opens the file `entry` of the current listing for reading. Fails, without opening it,
  // for an entry that is not a regular file (once a link is followed), and fails for
  // anything that turns out not to be a regular file when opened.
  virtual Result<std::unique_ptr<InputFile>> OpenFile(const DirEntry& entry) = 0;

  // Creates a new, empty file in the root directory that will replace `name` there.
  virtual Result<std::unique_ptr<ReplacementFile>> CreateReplacement(std::string_view name) = 0;
};

// The operating system's file system.
Disk& SystemDisk();

// Sorts entries into the order of a Listing.
void SortEntries(std::span<DirEntry> entries);

// Whether two names stand for the same entry of a directory: byte for byte, or on Windows
// without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// The name of a new file that will replace target: "<target>.sumwalk-<12 of [0-9a-z]>.tmp",
// different on every call.
std::string TemporaryName(std::string_view target);

// Whether name has the form of TemporaryName(target), whoever made it.
bool IsTemporaryName(std::string_view name, std::string_view target);

// Calls create(name, taken) with new temporary names for target until it makes a file or
// fails with taken left false; taken is for a name that is in use already.
template <class Create>
Result<std::unique_ptr<ReplacementFile>> CreateBeside(std::string_view target, Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool taken = false;
    Result<std::unique_ptr<ReplacementFile>> file = create(TemporaryName(target), taken);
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
