// Checking a tree against its list: the list read back, and what differs from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/file.h"
#include "digest/md5.h"
#include "platform/disk.h"

namespace Util {

// A list file read back and held once, its lines indexed by path.
class ListedFiles {
 public:
  struct Entry {
    std::string_view path;
    std::string_view digest;  // 32 hex digits, or empty: the file could not be read
  };

  // Reads a list as sumwalk writes it, or as common hands leave it: a UTF-8 byte order mark
  // at the start, LF alone at line ends (a list whose first line ends in CR LF is split at CR
  // LF only, so that a name may hold a LF), no line end after the last line. A line is a
  // path, "|" (the last on the line: names may hold "|") and 32 lowercase hex digits or
  // nothing. On a line that is not, gives that line's number, from 1.
  static std::expected<ListedFiles, std::size_t> Read(std::string text);

  std::size_t size() const { return entries_; }

  // The entry listed for the file the walk found at path, once: none when it is not listed or
  // was found already. A listed path matches as written; else, on Linux, with "\" read as
  // "/", and on Windows with "/" read as "\" and ASCII letters in either case.
  std::optional<Entry> Find(std::string_view path);

  // Whether some entry may have this digest; a few that do not may say yes.
  bool MayHold(const digest::Md5Hex& digest) const;

  // The entries never found, in list order.
  std::vector<Entry> NotFound() const;

 private:
  // A slot of the index: where the path starts in the text (40 bits), its length (23) and
  // whether it was found (the top bit); 0 for an empty slot.
  using Slot = std::uint64_t;

  Entry EntryOf(Slot slot) const;

  std::string text_;
  std::vector<Slot> slots_;  // open addressing, a power of two in size
  std::vector<std::uint64_t> digests_;  // the first 8 bytes of every digest, sorted
  std::size_t entries_ = 0;
};

struct CheckCounts {
  std::uint64_t same = 0;
  std::uint64_t changed = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t missing = 0;
  std::uint64_t added = 0;
  std::uint64_t moved = 0;
  std::uint64_t unverified = 0;  // listed with an empty digest

  bool Differs() const { return changed || unreadable || missing || added || moved; }
};

// Compares the files a walk finds with a list and reports each difference as one line:
// changed, unreadable and new files in walk order as they come (a new file that may still
// prove to be a moved one waits), then, once the walk is over, the new files that waited,
// the moves, and the missing files in list order.
class Checker final : public FileSink {
 public:
  using Report = std::function<void(std::string_view line)>;
  Checker(ListedFiles& listed, Report report) : listed_(listed), report_(std::move(report)) {}

  void File(std::string_view path, const digest::Md5Hex* digest) override;

  // After the walk: reports what waited and what is missing, and gives the counts.
  CheckCounts Finish();

 private:
  struct Waiting {
    std::size_t at;  // of its path in waiting_paths_
    std::size_t size;
    digest::Md5Hex digest;
  };

  void Say(std::string_view label, std::string_view path);

  ListedFiles& listed_;
  Report report_;
  CheckCounts counts_;
  std::string waiting_paths_;
  std::vector<Waiting> waiting_;  // new files that may be moved ones, in walk order
};

// Findings on standard output, gathered into few writes but shown at least every 100 ms.
class ReportWriter {
 public:
  void Line(std::string_view line);
  // Writes what is gathered; false once any write failed.
  bool Flush();

 private:
  std::string buffer_;
  std::chrono::steady_clock::time_point written_ = std::chrono::steady_clock::now();
  bool ok_ = true;
};

// The command sumwalk-check: reads the list (the one named, or md5.txt in dir), walks dir
// against it, reports, and gives the exit status (0 the tree matches the list, 1 it differs,
// 2 trouble).
int CheckTree(const std::string& dir, const std::optional<std::string>& list, platform::Disk& disk,
              FileReader& reader);

// What -h and --help show, and the synopsis that follows an option error.
std::string CheckHelp();
std::string CheckUsage();

}  // namespace Util
