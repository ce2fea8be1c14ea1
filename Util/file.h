// The checksum list: walk a directory tree, digest every file, write the list file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/lines.h"
#include "Util/reader.h"
#include "digest/md5.h"
#include "platform/disk.h"
#include "platform/result.h"

namespace Util {

// The entry lines of the walk, in walk order.
extern EntryLines files;

// Told of each file listed without a digest because it could not be read, and why.
using UnreadFiles = std::function<void(std::string_view path, const platform::Error& why)>;

// Appends a line to files for every file below dirName, depth first, entries in byte order of
// their names. Fails at the first directory that cannot be listed or entered, or that is not
// the one it was when the walk left it, with its path below dirName (dirName itself as
// given); returns files. Leaves dirName, as entered, the disk's current directory.
// An entry the walk leaves out, by where it lies (platform::ListFile::places), and what is told
// its path below the directory walked when the walk comes to it.
struct LeftOut {
  std::vector<platform::EntryPlace> places;
  std::function<void(std::string_view path)> met;
};

// The entry `leave_out`, if given, is left out (a list kept inside the tree under another name).
platform::PathResult<const EntryLines*> GetFilesAndDirs(const std::string& dirName, platform::Disk& disk,
                                                        FileReader& reader, KnownDigests* known = nullptr,
                                                        const UnreadFiles& unread = {},
                                                        const LeftOut* leave_out = nullptr);

// Where a walk stands: the listings of the directories from the root down to the one it is
// in, as each was listed when the walk entered it, for whoever is told its files.
class WalkPosition {
 public:
  // Whether an entry that is no directory may lie at path below the root, as far as the
  // listings tell: false where a directory on its way, or the entry itself, is missing from
  // a listing that the walk holds (the walk will find no such file, and has found none).
  bool MayHoldFile(std::string_view path) const;

  // For the walk: it enters a directory of that name (the root: none), so listed; it leaves it.
  void Enter(std::string_view name, const platform::Listing& listing) { levels_.push_back({std::string(name), &listing}); }
  void Leave() { levels_.pop_back(); }
  void Clear() { levels_.clear(); }

 private:
  struct Level {
    std::string name;
    const platform::Listing* listing;
  };
  std::vector<Level> levels_;
};

// The walk of GetFilesAndDirs, with every file handed to sink instead; the entry `leave_out`,
// if given, is left out too, and digests that `known` can prove are not read; `position`, if
// given, follows the walk until every file is handed on. Fails with operation_canceled once
// the sink has stopped.
platform::PathResult<void> WalkFiles(const std::string& dirName, platform::Disk& disk, FileReader& reader,
                                     FileSink& sink, const LeftOut* leave_out = nullptr,
                                     KnownDigests* known = nullptr, WalkPosition* position = nullptr);

// Where writing the list failed, and why; the path is "md5.txt", or the list's path as given.
struct WriteFailure {
  enum Step { kOpen, kWrite, kClose, kCommit } step;
  platform::PathError error;
  bool close_failed = false;  // after a failed write, the close failed too
};

// Where a list goes other than md5.txt in the root: its place, found before the walk, and its
// path as the user gave it, for messages.
struct ListElsewhere {
  const platform::ListPlace& place;
  std::string_view shown;
};

// Replaces "md5.txt" in the directory that the walk entered with the lines, or the list at
// `elsewhere`.
std::expected<void, WriteFailure> WriteMd5File(const EntryLines& lines, platform::Disk& disk,
                                               const ListElsewhere* elsewhere = nullptr);

}  // namespace Util
