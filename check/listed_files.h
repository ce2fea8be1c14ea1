// A list read back: each of its entries held once, however often it is listed, indexed by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/md5.h"

namespace check {

// The memory a list may take, taken and given back as its parts grow.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  // False, taking nothing, where the bytes do not fit.
  bool Take(std::uint64_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void Give(std::uint64_t bytes) { used_ -= bytes; }
  std::uint64_t limit() const { return limit_; }
  std::uint64_t used() const { return used_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

class ListedFiles {
 public:
  struct Entry {
    std::string_view path;
    std::string_view digest;  // 32 lowercase hex digits, or empty: the file could not be read
    bool conflict = false;    // listed more than once, with different digests
  };

  // Its entries take no more than the budget allows; what they take is all it holds.
  explicit ListedFiles(std::uint64_t memory) : budget_(memory) {}
  ListedFiles(ListedFiles&&) = default;
  ListedFiles& operator=(ListedFiles&&) = default;

  // Adds the entry of a line, its digest in lower case or empty. A path listed again with the
  // same digest (or again without one) is the same entry, and costs nothing; listed again
  // with another, it is one entry in conflict. False where it does not fit the budget.
  // `marked`: the path starts with a byte order mark that may be no part of it, but the
  // list's own (the mark of a list saved by an editor).
  bool Add(std::string_view path, std::string_view digest, bool marked = false);
  // Readies the lookups that Find makes beyond a path as written; after the last Add.
  void Seal();
  // What the entries take, and the budget for whoever reads them in, too.
  MemoryBudget& budget() { return budget_; }

  // Entries, a path listed more than once counted once.
  std::size_t size() const { return records_; }
  // Entries whose path is not UTF-8.
  std::size_t not_utf8() const { return not_utf8_; }

  // The entry that the file the walk found at path, with this digest (none: unreadable), may
  // be, by its record: one not taken yet. A listed path matches as written (exact); else read
  // across: as a list of the other platform would be (on Linux "\" as "/", on Windows "/" as
  // "\"), on Windows in either ASCII case, as its canonical decomposition (names from macOS),
  // a mark that starts it left out (Add). A match that is not exact skips the records held;
  // of several, it is the one with the file's digest, else the first path in byte order:
  // never the first in the list.
  struct Match {
    std::uint32_t record;
    bool exact;
  };
  std::optional<Match> Find(std::string_view path, const digest::Md5Hex* digest = nullptr) const;

  // Takes the record's entry: it is found, and no later Find gives it.
  Entry Take(std::uint32_t record);
  // Holds it for a match that is not exact, until the walk has passed its path as written;
  // an exact Find still gives it.
  void Hold(std::uint32_t record) { At(record).flags |= kHeld; }
  bool Taken(std::uint32_t record) const { return (At(record).flags & kFound) != 0; }
  std::string_view Path(std::uint32_t record) const { return PathOf(At(record)); }

  // Whether some entry may have this digest; a few that do not may say yes.
  bool MayHold(const digest::Md5Hex& digest) const;

  // The entries never found, by their records, in list order.
  std::vector<std::uint32_t> NotFound() const;
  // The records neither found nor held whose path as written starts with `prefix`, in byte
  // order of their paths; none where the index this takes (4 bytes an entry, made on the first
  // call) does not fit the budget.
  std::vector<std::uint32_t> Below(std::string_view prefix);
  Entry EntryAt(std::uint32_t record) const { return EntryOf(At(record)); }

 private:
  // Where an entry's path is, its digest right after it, and what is known of it.
  struct Listed {
    std::uint32_t block;
    std::uint32_t at;  // in the block
    std::uint32_t size;
    std::uint32_t flags;
  };
  static constexpr std::uint32_t kHasDigest = 1;
  static constexpr std::uint32_t kConflict = 2;
  static constexpr std::uint32_t kFound = 4;
  static constexpr std::uint32_t kHeld = 8;
  static constexpr std::uint32_t kMarked = 16;

  // Records are kept in segments that never move, so that none is copied as they grow.
  static constexpr std::size_t kSegmentBits = 12;
  static constexpr std::size_t kSegment = std::size_t{1} << kSegmentBits;
  Listed& At(std::uint32_t record) { return segments_[record >> kSegmentBits][record & (kSegment - 1)]; }
  const Listed& At(std::uint32_t record) const {
    return segments_[record >> kSegmentBits][record & (kSegment - 1)];
  }

  // Where nothing matches as written, entries are looked up by other keys: each tier holds
  // (hash of the key, record) in that order, for the records whose key may differ.
  enum class Tier : std::uint8_t { kSeparators, kCase, kDecomposed, kMark };
  static constexpr Tier kTiers[] = {Tier::kSeparators, Tier::kCase, Tier::kDecomposed, Tier::kMark};
  struct Keyed {
    std::uint64_t hash;
    std::uint32_t record;
    auto operator<=>(const Keyed&) const = default;
  };
  // The tiers whose key may differ from this path, a bit for each.
  static unsigned TiersOf(std::string_view path, bool marked);

  std::string_view PathOf(const Listed& r) const;
  Entry EntryOf(const Listed& r) const;
  static std::string KeyOf(Tier tier, std::string_view path, bool listed);
  // The record Find chooses so far, and whether it has the file's digest.
  struct Best {
    std::optional<std::uint32_t> record;
    bool same = false;
  };
  // Makes the record of `tier`, neither found nor held, whose key is `key`, the best where
  // Find would choose it over the best so far.
  void FindIn(Tier tier, const std::string& key, std::string_view digest, Best& best) const;
  // Room for n bytes in the last block; false where the budget has none.
  bool Room(std::size_t n);
  // Where the search for a slot of this tag starts.
  std::size_t FirstSlot(std::uint64_t tag) const;
  // The slot of path: where it is, or the empty one where it would go.
  std::size_t SlotOf(std::string_view path, std::uint64_t hash) const;
  // Twice the slots, each record put in its place again; false where the budget has no room.
  bool GrowSlots();

  MemoryBudget budget_;
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;  // paths, each followed by its digest
  std::vector<std::unique_ptr<Listed[]>> segments_;
  std::uint32_t records_ = 0;
  std::vector<std::uint64_t> slots_;  // open addressing: hash (top 32 bits), record + 1
  std::vector<Keyed> tiers_[std::size(kTiers)];
  std::size_t tiered_[std::size(kTiers)] = {};  // records that Seal puts in each tier
  std::vector<std::uint64_t> digests_;  // the first 8 bytes of every digest, sorted
  std::vector<std::uint32_t> by_path_;  // for Below: every record, in byte order of its path
  bool by_path_made_ = false;
  std::size_t digested_ = 0;            // records with a digest
  std::size_t not_utf8_ = 0;
};

}  // namespace check
