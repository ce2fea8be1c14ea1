// The first run over a tree that is not in the page cache would read one small file at a
// time, the disk idle between requests. Once a read finds its data missing, the look-ahead
// asks the kernel to start reading the next files in walk order, one short-lived descriptor
// at a time, and stops again while it finds them cached already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tree-posix.h"

namespace platform {

class LookAhead {
 public:
  // How far ahead, in files, and how much of each file: chosen by measurement (bench/run.sh).
  static constexpr std::uint64_t kFilesAhead = 128;
  static constexpr off_t kBytesAhead = 64 * 1024;

  // The walk is about to open entry `index` of the current directory; no other descriptor
  // is open.
  void Opening(Level& current, std::size_t index);
  // The first read of that file found its data missing from the page cache. What it starts
  // waits for the next Opening, as that file is open now.
  void Missed(Level& current, std::size_t index);
  // The walk enters `child`, which may be a listing made ahead of it, or leaves a directory.
  void Entering(const Level& child);
  void Leaving();

 private:
  struct Spot {
    Level* level;
    std::size_t next;  // the next entry to look at
  };

  void Fill();
  // Asks for the next regular file in walk order; false when none is left below the
  // current directory.
  bool Advance();
  // The path of an entry of the deepest spot, relative to the current directory.
  std::string PathTo(const DirEntry& entry) const;
  void Fetch(const std::string& path);
  Level* ListEarly(Level& parent, std::size_t index, const std::string& path);

  bool active_ = false;
  int cached_run_ = 0;        // files found cached in a row
  std::uint64_t issued_ = 0;   // the number of the last file asked for
  std::uint64_t reached_ = 0;  // the number of the last of those the walk opened
  std::vector<Spot> cursor_;   // from the current directory down
};

}  // namespace platform
