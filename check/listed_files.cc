/*
 * Holds the entries of a checksum list within a memory budget and pairs files on disk with them.
 * Add packs each new path and its digest into blocks, writes a small record and enters it in a
 * hash table of paths; Seal, after the last Add, sorts hashes of looser keys and the starts of
 * digests. Find tries the path as written, then the looser keys, and Take marks a record found, so
 * that Find, Below and NotFound pass over it. Records are numbered in order of first listing, and
 * the views handed out point into the blocks.
 */
#include "check/listed_files.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "platform/disk.h"
#include "text/ascii.h"
#include "text/normalize.h"
#include "text/wtf8.h"

namespace check {
namespace {

constexpr std::size_t kDigestSize = std::tuple_size_v<digest::Md5Hex>;
constexpr std::string_view kEmptyFile = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of no bytes
constexpr std::string_view kMark = "\xef\xbb\xbf";  // U+FEFF, a byte order mark in UTF-8

// Paths are packed in blocks of 64 KiB, then larger ones up to 1 MiB: a short list stays small.
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
constexpr std::size_t kFirstSlots = 1024;
constexpr std::uint64_t kMostSlots = std::uint64_t{1} << 32;

// The separator of the other platform's lists.
char OtherSeparator() { return platform::kPathSeparator == '/' ? '\\' : '/'; }

std::uint64_t HashOf(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  // Mixed, so that the low bits that pick a slot depend on every byte (murmur3's finalizer).
  hash = (hash ^ (hash >> 33)) * 0xff51afd7ed558ccd;
  hash = (hash ^ (hash >> 33)) * 0xc4ceb9fe1a85ec53;
  return hash ^ (hash >> 33);
}

// Right for 0-9 and a-f only, which is why digests must be in lower case: '7' gives 7, 'c' gives
// 12.
std::uint64_t Nibble(char c) { return static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

// The first 8 bytes of a digest in hex.
std::uint64_t HeadOf(std::string_view hex) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 16; ++i) head = head << 4 | Nibble(hex[i]);
  return head;
}

// Leaves out unreadable entries and empty files, whose shared digest does not tell one file from
// another. Add counts and Seal fills by this same test, so their numbers agree.
bool HasHead(std::string_view digest) { return !digest.empty() && digest != kEmptyFile; }

}  // namespace

std::string_view ListedFiles::PathOf(const Listed& r) const { return {blocks_[r.block].bytes.get() + r.at, r.size}; }

ListedFiles::Entry ListedFiles::EntryOf(const Listed& r) const {
  Entry entry;
  entry.path = PathOf(r);
  // The digest lies right behind the path in the same block, so the record needs no second offset.
  if (r.flags & kHasDigest) entry.digest = {entry.path.data() + entry.path.size(), kDigestSize};
  entry.conflict = (r.flags & kConflict) != 0;
  return entry;
}

// The tiers add up: each makes the changes of those before it, and kMark drops the mark and then
// goes on as kDecomposed. Only a listed path has its separators turned and its start trimmed: on
// Linux ".\a\b" becomes "a/b", while a walked path keeps its "\", which is part of a name there.
std::string ListedFiles::KeyOf(Tier tier, std::string_view path, bool listed) {
  if (tier == Tier::kMark) {
    if (listed && path.starts_with(kMark)) path.remove_prefix(kMark.size());
    return KeyOf(Tier::kDecomposed, path, listed);
  }
  std::string key(path);
  if (listed) {
    std::ranges::replace(key, OtherSeparator(), platform::kPathSeparator);
    // A Windows list's ".\" as the start, read on Linux.
    std::size_t start = 0;
    while (key.size() >= start + 2 && key[start] == '.' && key[start + 1] == platform::kPathSeparator) start += 2;
    key.erase(0, start);
  }
  if (tier == Tier::kSeparators) return key;
  if (platform::kNamesIgnoreCase) std::ranges::transform(key, key.begin(), text::AsciiLower);
  if (tier == Tier::kCase) return key;
  return text::Decomposed(key);
}

// Add counts by this and Seal fills by it, so both must pass the same `marked`. A plain ASCII path
// without the other separator is in no tier on Linux and costs nothing more there.
unsigned ListedFiles::TiersOf(std::string_view path, bool marked) {
  unsigned tiers = marked ? 1u << int(Tier::kMark) : 0;
  if (path.find(OtherSeparator()) != std::string_view::npos) tiers |= 1u << int(Tier::kSeparators);
  if (platform::kNamesIgnoreCase) tiers |= 1u << int(Tier::kCase);
  if (!text::IsAscii(path)) tiers |= 1u << int(Tier::kDecomposed);
  return tiers;
}

bool ListedFiles::Room(std::size_t n) {
  if (!blocks_.empty() && blocks_.back().size - blocks_.back().used >= n) return true;
  // The sizes run 64, 128, 256, 512 KiB, then 1 MiB, or n where that is more. An entry is never
  // split, so what was left in the block before stays unused.
  const std::size_t size = std::max(n, std::min(kLargeBlock, kFirstBlock << std::min<std::size_t>(blocks_.size(), 4)));
  if (blocks_.size() == std::numeric_limits<std::uint32_t>::max() || !budget_.Take(size)) return false;
  blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
  return true;
}

// Needs a power of two of slots: with 1024 the shift is 54, which leaves the top 10 bits.
std::size_t ListedFiles::FirstSlot(std::uint64_t tag) const {
  // The top bits of the tag: the slots double without a path read again.
  return static_cast<std::size_t>(tag >> (64 - std::countr_zero(slots_.size())));
}

// Ends only because Add keeps at least a quarter of the slots empty; slots_ must not be empty
// itself. The tag spares most reads of a path, and the full comparison settles equal tags.
std::size_t ListedFiles::SlotOf(std::string_view path, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> 32 << 32;
  std::size_t slot = FirstSlot(tag);
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots_[slot] & ~std::uint64_t{0xffffffff}) != tag) continue;
    if (PathOf(At(static_cast<std::uint32_t>((slots_[slot] & 0xffffffff) - 1))) == path) break;
  }
  return slot;
}

// Old and new slots are both alive during the move, so the budget must hold both for a moment; the
// old ones are given back at the end.
bool ListedFiles::GrowSlots() {
  const std::size_t size = std::max(kFirstSlots, slots_.size() * 2);
  // A slot's first place is read from the top bits of its tag, 32 at most.
  if (size > kMostSlots || !budget_.Take(size * sizeof(std::uint64_t))) return false;
  std::vector<std::uint64_t> old(size, 0);
  old.swap(slots_);
  for (const std::uint64_t taken : old) {
    if (taken == 0) continue;
    std::size_t slot = FirstSlot(taken);
    while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    // No paths are compared here: the records are already distinct, so the first empty slot will
    // do.
    slots_[slot] = taken;
  }
  budget_.Give(old.size() * sizeof(std::uint64_t));
  return true;
}

bool ListedFiles::Add(std::string_view path, std::string_view digest, bool marked) {
  if (slots_.empty() && !GrowSlots()) return false;
  const std::uint64_t hash = HashOf(path);
  std::size_t slot = SlotOf(path, hash);
  if (slots_[slot] != 0) {
    // Listed again: the same entry, in conflict where the digests differ.
    Listed& first = At(static_cast<std::uint32_t>((slots_[slot] & 0xffffffff) - 1));
    // Compared with the first digest listed, and never cleared: digests A, B, A leave the entry in
    // conflict.
    if (EntryOf(first).digest != digest) first.flags |= kConflict;
    return true;
  }
  // A slot keeps record + 1 in 32 bits, with 0 for empty, so the count stops short of the largest
  // value.
  if (path.size() > std::numeric_limits<std::uint32_t>::max() || records_ == std::numeric_limits<std::uint32_t>::max() - 1) {
    return false;
  }
  // At most three quarters full: with 1024 slots, the 769th record doubles them. The slot found
  // before is then stale and is looked up again.
  if ((std::size_t{records_} + 1) * 4 > slots_.size() * 3) {
    if (!GrowSlots()) return false;
    slot = SlotOf(path, hash);
  }
  // What Seal adds for it is taken now, so that it cannot fail.
  marked = marked && path.starts_with(kMark);
  const unsigned tiers = TiersOf(path, marked);
  const std::size_t sealed = static_cast<std::size_t>(std::popcount(tiers)) * sizeof(Keyed) +
                             (HasHead(digest) ? sizeof(std::uint64_t) : 0);
  if (!budget_.Take(sealed)) return false;
  // A new segment is due at records 0, 4096, 8192 and so on.
  if (records_ % kSegment == 0) {
    if (!budget_.Take(kSegment * sizeof(Listed))) return false;
    segments_.push_back(std::make_unique_for_overwrite<Listed[]>(kSegment));
  }
  if (!Room(path.size() + digest.size())) return false;
  Block& block = blocks_.back();
  char* at = block.bytes.get() + block.used;
  std::ranges::copy(path, at);
  std::ranges::copy(digest, at + path.size());
  At(records_) = {static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.used),
                  static_cast<std::uint32_t>(path.size()), (digest.empty() ? 0 : kHasDigest) | (marked ? kMarked : 0)};
  block.used += path.size() + digest.size();
  // The hash's top half and record + 1 share the word; record 0 is stored as 1, so that a taken
  // slot is never 0.
  slots_[slot] = hash >> 32 << 32 | (records_ + 1);
  ++records_;
  for (std::size_t tier = 0; tier < std::size(kTiers); ++tier) tiered_[tier] += (tiers >> tier) & 1;
  digested_ += HasHead(digest) ? 1 : 0;
  not_utf8_ += text::IsWtf8(path) ? 0 : 1;
  return true;
}

// To be called once, as it appends to the tiers. The reserved sizes are the counts Add kept, so
// the vectors do not grow past what was budgeted.
void ListedFiles::Seal() {
  for (std::size_t tier = 0; tier < std::size(kTiers); ++tier) tiers_[tier].reserve(tiered_[tier]);
  digests_.reserve(digested_);
  for (std::uint32_t record = 0; record < records_; ++record) {
    const Entry entry = EntryOf(At(record));
    const unsigned tiers = TiersOf(entry.path, (At(record).flags & kMarked) != 0);
    for (const Tier tier : kTiers) {
      if (tiers & (1u << int(tier))) tiers_[int(tier)].push_back({HashOf(KeyOf(tier, entry.path, true)), record});
    }
    if (HasHead(entry.digest)) digests_.push_back(HeadOf(entry.digest));
  }
  for (auto& tier : tiers_) std::ranges::sort(tier);
  std::ranges::sort(digests_);
}

void ListedFiles::FindIn(Tier tier, const std::string& key, std::string_view digest, Best& best) const {
  const std::vector<Keyed>& keyed = tiers_[int(tier)];
  const std::uint64_t hash = HashOf(key);
  // Record 0 makes this the lowest possible pair for the hash, so the loop meets every record that
  // shares it.
  for (auto it = std::ranges::lower_bound(keyed, Keyed{hash, 0}); it != keyed.end() && it->hash == hash; ++it) {
    const Listed& r = At(it->record);
    // Different keys can share a hash, so the key is made again from the listed path and compared.
    if ((r.flags & (kFound | kHeld)) || KeyOf(tier, PathOf(r), true) != key) continue;
    const bool same = !digest.empty() && EntryOf(r).digest == digest;
    // The file's digest outranks path order: with "A" of another digest and "a" of the same one,
    // "a" wins; with neither the same, "A" does. A record met again in another tier changes
    // nothing.
    if (!best.record || (same && !best.same) || (same == best.same && PathOf(r) < Path(*best.record))) {
      best = {it->record, same};
    }
  }
}

// Before Seal the tiers are empty, so only a path as written can match.
std::optional<ListedFiles::Match> ListedFiles::Find(std::string_view path, const digest::Md5Hex* digest) const {
  if (records_ != 0) {
    const std::size_t slot = SlotOf(path, HashOf(path));
    if (slots_[slot] != 0) {
      const auto record = static_cast<std::uint32_t>((slots_[slot] & 0xffffffff) - 1);
      // A record already taken is no answer, but another entry may still match by a looser key.
      if (!Taken(record)) return Match{record, true};
    }
  }
  // Read across, in every way at once: the choice is the same whichever way a path matches.
  const std::string_view hex = digest ? std::string_view(digest->data(), digest->size()) : std::string_view();
  Best best;
  for (const Tier tier : kTiers) {
    if (!tiers_[int(tier)].empty()) FindIn(tier, KeyOf(tier, path, false), hex, best);
  }
  if (!best.record) return std::nullopt;
  return Match{*best.record, false};
}

ListedFiles::Entry ListedFiles::Take(std::uint32_t record) {
  At(record).flags |= kFound;
  return EntryOf(At(record));
}

// Compares 8 of the 16 bytes, so a yes is only a hint. The search needs the order Seal makes;
// before it, the answer is no.
bool ListedFiles::MayHold(const digest::Md5Hex& digest) const {
  return std::ranges::binary_search(digests_, HeadOf(std::string_view(digest.data(), digest.size())));
}

std::vector<std::uint32_t> ListedFiles::NotFound() const {
  std::vector<std::uint32_t> records;
  for (std::uint32_t record = 0; record < records_; ++record) {
    // Held records are included, as only kFound counts here.
    if (!(At(record).flags & kFound)) records.push_back(record);
  }
  return records;
}

std::vector<std::uint32_t> ListedFiles::Below(std::string_view prefix) {
  // The flag is set before the budget is asked, so a refusal is final and later calls return
  // nothing. Records added after the index is made are not in it.
  if (!std::exchange(by_path_made_, true) && budget_.Take(std::uint64_t{records_} * sizeof(std::uint32_t))) {
    by_path_.resize(records_);
    for (std::uint32_t record = 0; record < records_; ++record) by_path_[record] = record;
    std::ranges::sort(by_path_, {}, [this](std::uint32_t record) { return Path(record); });
  }
  std::vector<std::uint32_t> below;
  auto at = std::ranges::lower_bound(by_path_, prefix, {}, [this](std::uint32_t record) { return Path(record); });
  // Paths with one prefix lie together in byte order: for "a/", the walk passes "a/x" and "a/y"
  // and stops at "a0". The flags are read on each call, since they change after the index is made.
  for (; at != by_path_.end() && Path(*at).starts_with(prefix); ++at) {
    if (!(At(*at).flags & (kFound | kHeld))) below.push_back(*at);
  }
  return below;
}

}  // namespace check
