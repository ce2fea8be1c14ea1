/*
 * Keeps the text of a list and finds its entries by the paths a walk meets. The constructor builds
 * an open-addressing table for paths as written, folding a repeated path into its first record,
 * and a sorted array of key hashes for each looser tier. Find tries the table first, then the
 * tiers, and changes nothing; the caller then marks the record through Take or Hold. Those marks
 * are flag bits in the record's digest word, beside the digest's offset. Entries are views into
 * text_, not copies.
 */
#include "Util/listed_files.h"

#include <algorithm>
#include <bit>

#include "platform/disk.h"
#include "text/ascii.h"
#include "text/normalize.h"

namespace Util {
namespace {

constexpr std::size_t kDigestSize = std::tuple_size_v<digest::Md5Hex>;
constexpr std::string_view kEmptyFile = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of no bytes

// The separator of the other platform's lists.
char OtherSeparator() { return platform::kPathSeparator == '/' ? '\\' : '/'; }

std::uint64_t HashOf(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  // Multiplying carries bits upward only, so the low bits, which choose the slot, would miss the
  // high ones without this fold.
  return hash ^ (hash >> 29);
}

// Right for lower case only: "b" gives 98 - 97 + 10 = 11, while "B" would fall below zero and
// wrap.
std::uint64_t Nibble(char c) { return static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

// The first 8 bytes of a digest in hex.
std::uint64_t HeadOf(std::string_view hex) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 16; ++i) head = head << 4 | Nibble(hex[i]);
  return head;
}

}  // namespace

std::string_view ListedFiles::PathOf(const Record& r) const {
  return std::string_view(text_).substr(r.path & kAtMask, r.path >> kAtBits);
}

ListedFiles::Entry ListedFiles::EntryOf(const Record& r) const {
  Entry entry;
  entry.path = PathOf(r);
  if (r.digest & kHasDigest) entry.digest = std::string_view(text_).substr(r.digest & kAtMask, kDigestSize);
  entry.conflict = (r.digest & kConflict) != 0;
  return entry;
}

std::string ListedFiles::KeyOf(Tier tier, std::string_view path, bool listed) {
  std::string key(path);
  if (listed) {
    // Only a listed path is rewritten: on Linux a listed "sub\x" becomes "sub/x", while a "\" in a
    // walked path is part of a name and stays.
    std::ranges::replace(key, OtherSeparator(), platform::kPathSeparator);
    // A Windows list's ".\\" as the start, read on Linux.
    std::size_t start = 0;
    while (key.size() >= start + 2 && key[start] == '.' && key[start + 1] == platform::kPathSeparator) start += 2;
    key.erase(0, start);
  }
  // The tiers build on each other: the case key has its separators settled already, and the
  // decomposed key has its case folded too where names ignore case.
  if (tier == Tier::kSeparators) return key;
  if (platform::kNamesIgnoreCase) std::ranges::transform(key, key.begin(), text::AsciiLower);
  if (tier == Tier::kCase) return key;
  return text::Decomposed(key);
}

ListedFiles::ListedFiles(std::string text, std::vector<Line> lines)
    : text_(std::move(text)), records_(std::move(lines)) {
  // A power of two, so that a mask can stand for the modulo, and larger than the number of
  // records, so that an empty slot ends every probe. Six records give 6 + 2 + 1 = 9, rounded up to
  // 16; an empty list still gets one slot.
  slots_.assign(std::bit_ceil(records_.size() + records_.size() / 3 + 1), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = 0; index < records_.size(); ++index) {
    Record& record = records_[index];
    const std::string_view path = PathOf(record);
    const std::uint64_t hash = HashOf(path);
    const std::uint64_t tag = hash >> 32 << 32;
    std::size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      // The tag rules out most other paths without touching the text; equal tags prove nothing, so
      // the paths are compared next.
      if ((slots_[slot] & ~std::uint64_t{0xffffffff}) != tag) continue;
      Record& first = records_[(slots_[slot] & 0xffffffff) - 1];
      if (PathOf(first) != path) continue;
      // Listed again: the same entry, in conflict where the digests differ.
      if (EntryOf(first).digest != EntryOf(record).digest) first.digest |= kConflict;
      // The record stays in records_, so that indexes keep the list order, but it gets no slot and
      // no tier.
      record.digest |= kDropped;
      break;
    }
    if (record.digest & kDropped) continue;
    // The probe stopped at an empty slot. The index is stored plus one, because 0 means empty.
    slots_[slot] = tag | (index + 1);
    ++size_;
    const auto at = static_cast<std::uint32_t>(index);
    if (path.find(OtherSeparator()) != std::string_view::npos) {
      tiers_[int(Tier::kSeparators)].push_back({HashOf(KeyOf(Tier::kSeparators, path, true)), at});
    }
    // Every path goes in, even one in lower case, since the walked path may be the one that
    // differs.
    if (platform::kNamesIgnoreCase) tiers_[int(Tier::kCase)].push_back({HashOf(KeyOf(Tier::kCase, path, true)), at});
    if (!text::IsAscii(path)) {
      tiers_[int(Tier::kDecomposed)].push_back({HashOf(KeyOf(Tier::kDecomposed, path, true)), at});
    }
    const std::string_view digest = EntryOf(record).digest;
    // Lines with no digest, or with that of no bytes, add nothing here, so MayHold does not say
    // yes on their account.
    if (!digest.empty() && digest != kEmptyFile) digests_.push_back(HeadOf(digest));
  }
  for (auto& tier : tiers_) std::ranges::sort(tier);
  std::ranges::sort(digests_);
}

std::optional<std::uint32_t> ListedFiles::FindIn(Tier tier, const std::string& key,
                                                const digest::Md5Hex* digest) const {
  const std::vector<Keyed>& keyed = tiers_[int(tier)];
  const std::uint64_t hash = HashOf(key);
  const std::string_view hex = digest ? std::string_view(digest->data(), digest->size()) : std::string_view();
  std::optional<std::uint32_t> best;
  bool best_same = false;
  // Record 0 sorts before any other of the same hash, so this lands on the first candidate.
  for (auto it = std::ranges::lower_bound(keyed, Keyed{hash, 0}); it != keyed.end() && it->hash == hash; ++it) {
    const Record& r = records_[it->record];
    // Equal hashes do not prove equal keys, so the key is built again and compared.
    if ((r.digest & (kFound | kHeld)) || KeyOf(tier, PathOf(r), true) != key) continue;
    const bool same = !hex.empty() && EntryOf(r).digest == hex;
    // With "a" of another digest and "b" of the file's, "b" wins; if both or neither have it, "a"
    // does.
    if (!best || (same && !best_same) || (same == best_same && PathOf(r) < PathOf(records_[*best]))) {
      best = it->record;
      best_same = same;
    }
  }
  return best;
}

std::optional<ListedFiles::Match> ListedFiles::Find(std::string_view path, const digest::Md5Hex* digest) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t hash = HashOf(path);
  const std::uint64_t tag = hash >> 32 << 32;
  for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots_[slot] & ~std::uint64_t{0xffffffff}) != tag) continue;
    const auto record = static_cast<std::uint32_t>((slots_[slot] & 0xffffffff) - 1);
    if (PathOf(records_[record]) != path) continue;
    // A path has one slot at most, so the exact search ends here; a looser tier may still give
    // another entry.
    if (Taken(record)) break;
    return Match{record, true};
  }
  for (const Tier tier : {Tier::kSeparators, Tier::kCase, Tier::kDecomposed}) {
    if (tiers_[int(tier)].empty()) continue;
    if (auto found = FindIn(tier, KeyOf(tier, path, false), digest)) return Match{*found, false};
  }
  return std::nullopt;
}

ListedFiles::Entry ListedFiles::Take(std::uint32_t record) {
  records_[record].digest |= kFound;
  return EntryOf(records_[record]);
}

bool ListedFiles::MayHold(const digest::Md5Hex& digest) const {
  return std::ranges::binary_search(digests_, HeadOf(std::string_view(digest.data(), digest.size())));
}

std::vector<std::uint32_t> ListedFiles::NotFound() const {
  std::vector<std::uint32_t> records;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // A record that was held but never taken counts as not found.
    if (!(records_[i].digest & (kFound | kDropped))) records.push_back(static_cast<std::uint32_t>(i));
  }
  return records;
}

}  // namespace Util
