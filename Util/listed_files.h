// A list read back, held once and indexed by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/md5.h"

namespace Util {

class ListedFiles {
 public:
  struct Entry {
    std::string_view path;
    std::string_view digest;  // 32 lowercase hex digits, or empty: the file could not be read
    bool conflict = false;    // listed more than once, with different digests
  };

  // Where a line's path and digest are in the list's text; the digest in lower case.
  class Line {
   public:
    Line(std::uint64_t path_at, std::uint32_t path_size, std::uint64_t digest_at, bool has_digest)
        : path(path_at | std::uint64_t{path_size} << kAtBits), digest(digest_at | (has_digest ? kHasDigest : 0)) {}

   private:
    friend class ListedFiles;
    std::uint64_t path;    // where the path starts (40 bits), its length (24)
    std::uint64_t digest;  // where the digest starts (40 bits), and the flags below
  };

  // The lines in list order. A path listed again with the same digest (or again without
  // one) is the same entry; listed again with another, it is one entry in conflict.
  ListedFiles(std::string text, std::vector<Line> lines);

  // Entries, a path listed more than once counted once.
  std::size_t size() const { return size_; }

  // The entry that the file the walk found at path, with this digest (none: unreadable), may
  // be, by its record: one not taken yet. A listed path matches as written (exact); else read
  // as a list of the other platform would be (on Linux "\" as "/", on Windows "/" as "\");
  // else, on Windows, in either ASCII case; else as its canonical decomposition (names from
  // macOS). A match that is not exact skips the records held; of several, it is the one with
  // the file's digest, else the first path in byte order: never the first in the list.
  struct Match {
    std::uint32_t record;
    bool exact;
  };
  std::optional<Match> Find(std::string_view path, const digest::Md5Hex* digest = nullptr) const;

  // Takes the record's entry: it is found, and no later Find gives it.
  Entry Take(std::uint32_t record);
  // Holds it for a match that is not exact, until the walk has passed its path as written;
  // an exact Find still gives it.
  void Hold(std::uint32_t record) { records_[record].digest |= kHeld; }
  bool Taken(std::uint32_t record) const { return (records_[record].digest & kFound) != 0; }
  std::string_view Path(std::uint32_t record) const { return PathOf(records_[record]); }

  // Whether some entry may have this digest; a few that do not may say yes.
  bool MayHold(const digest::Md5Hex& digest) const;

  // The entries never found, by their records, in list order.
  std::vector<std::uint32_t> NotFound() const;
  Entry EntryAt(std::uint32_t record) const { return EntryOf(records_[record]); }

 private:
  using Record = Line;
  static constexpr std::uint64_t kAtBits = 40;
  static constexpr std::uint64_t kAtMask = (std::uint64_t{1} << kAtBits) - 1;
  static constexpr std::uint64_t kHeld = std::uint64_t{1} << 59;
  static constexpr std::uint64_t kHasDigest = std::uint64_t{1} << 60;
  static constexpr std::uint64_t kConflict = std::uint64_t{1} << 61;
  static constexpr std::uint64_t kFound = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kDropped = std::uint64_t{1} << 63;  // the same as one before

  // Where nothing matches as written, entries are looked up by other keys: each tier holds
  // (hash of the key, record) in that order, for the records whose key may differ.
  enum class Tier : std::uint8_t { kSeparators, kCase, kDecomposed };
  struct Keyed {
    std::uint64_t hash;
    std::uint32_t record;
    auto operator<=>(const Keyed&) const = default;
  };

  std::string_view PathOf(const Record& r) const;
  Entry EntryOf(const Record& r) const;
  static std::string KeyOf(Tier tier, std::string_view path, bool listed);
  // The record of `tier`, neither found nor held, whose key is `key`, as Find chooses it.
  std::optional<std::uint32_t> FindIn(Tier tier, const std::string& key, const digest::Md5Hex* digest) const;

  std::string text_;
  std::vector<Record> records_;
  std::vector<std::uint64_t> slots_;  // open addressing: hash (top 32 bits), record + 1
  std::vector<Keyed> tiers_[3];
  std::vector<std::uint64_t> digests_;  // the first 8 bytes of every digest, sorted
  std::size_t size_ = 0;
};

}  // namespace Util
