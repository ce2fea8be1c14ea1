/*
 * Keeps file digests in a binary record and answers from it when a file's stamp shows no change
 * since it was read. Begin loads the record and indexes its entries by file identity; it must run
 * first, since it sets the name and header the writes use. Known looks a file up and notes its
 * entry as kept, while Read collects new entries in memory, which Save writes out from time to
 * time. Finish replaces the record with the kept and the new entries. The first failure stops
 * further writing.
 */
#include "Util/record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/disk.h"
#include "platform/state.h"

namespace Util {
namespace {

constexpr std::string_view kMagic = "sumwalk record 1";  // 16 bytes: the form, and its version
// PutLittle writes the lowest byte first, so the file holds these letters in reading order.
constexpr std::uint32_t kEntryMarker = 0x31575352;       // "RSW1"
constexpr std::size_t kEntrySize = 72;                   // marker, checksum, 64 bytes of entry
// 32 bytes: the magic, then the root's volume and file number, eight bytes each.
constexpr std::size_t kHeaderSize = kMagic.size() + 16;
// A killed run loses what it read since the last append; a power cut, since the last sync.
constexpr auto kAppendEvery = std::chrono::milliseconds(250);
constexpr auto kSyncEvery = std::chrono::seconds(2);

// The table holds the effect of eight one-bit shifts for each byte value, so the loop below takes
// a whole byte per step.
std::uint32_t Crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffff;
  for (const char b : bytes) crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xff] ^ (crc >> 8);
  return ~crc;
}

template <class T>
void PutLittle(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof value; ++i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// Goes through unsigned char because a negative char would spread its sign over the higher bytes.
template <class T>
T GetLittle(const char* at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return static_cast<T>(value);
}

// Callers mask off the low bits to pick a slot, so the shifts fold the high bits down into them.
std::uint64_t HashOf(std::uint64_t volume, std::uint64_t file) {
  std::uint64_t h = (volume * 0x9e3779b97f4a7c15) ^ file;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccd;
  return h ^ (h >> 33);
}

std::string HeaderOf(const platform::FileId& root) {
  std::string header(kMagic);
  PutLittle(header, root.volume);
  PutLittle(header, root.file);
  return header;
}

}  // namespace

std::string Record::path() const { return platform::PathIn(folder_, name_); }

// Later errors are often only consequences, so the first one is kept.
void Record::Fail(platform::Error error) {
  if (!failure_) failure_ = error;
}

// Six numbers of 8 bytes and a 16-byte digest make the 64-byte body; marker and checksum bring it
// to 72. The checksum covers the body alone. Order and widths must match the offsets in Indexed.
void Record::Put(std::string& out, const Entry& e) {
  std::string body;
  PutLittle(body, e.volume);
  PutLittle(body, e.file);
  PutLittle(body, e.size);
  PutLittle(body, e.modified);
  PutLittle(body, e.changed);
  PutLittle(body, e.opened);
  body.append(reinterpret_cast<const char*>(e.digest.data()), e.digest.size());
  PutLittle(out, kEntryMarker);
  PutLittle(out, Crc32(body));
  out.append(body);
}

std::optional<Record::Entry> Record::EntryAt(std::size_t at) const {
  // The subtraction is unsigned: `at` must not lie beyond the end of loaded_.
  if (loaded_.size() - at < kEntrySize) return std::nullopt;
  const char* p = loaded_.data() + at;
  if (GetLittle<std::uint32_t>(p) != kEntryMarker) return std::nullopt;
  if (GetLittle<std::uint32_t>(p + 4) != Crc32(std::string_view(p + 8, kEntrySize - 8))) return std::nullopt;
  return Indexed(at);
}

Record::Entry Record::Indexed(std::size_t at) const {
  const char* p = loaded_.data() + at;
  Entry e;
  e.volume = GetLittle<std::uint64_t>(p + 8);
  e.file = GetLittle<std::uint64_t>(p + 16);
  e.size = GetLittle<std::uint64_t>(p + 24);
  e.modified = GetLittle<std::int64_t>(p + 32);
  e.changed = GetLittle<std::int64_t>(p + 40);
  e.opened = GetLittle<std::int64_t>(p + 48);
  std::memcpy(e.digest.data(), p + 56, e.digest.size());
  return e;
}

void Record::Begin(const platform::FileId& root) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx.record", static_cast<unsigned long long>(root.volume),
                static_cast<unsigned long long>(root.file));
  name_ = name;
  header_ = HeaderOf(root);
  auto read = platform::ReadState(folder_, name_);
  if (!read) {
    // slots_ is still empty here, so nothing is proved and every file gets read.
    Fail(read.error());
    return;
  }
  loaded_ = std::move(*read);
  // None yet, or of another form, version or tree: read everything, and write it anew.
  if (!loaded_.starts_with(header_)) {
    whole_ = true;
    loaded_.clear();
    return;
  }
  // Entries anywhere after the header: a damaged part is skipped a byte at a time until the
  // next whole entry.
  std::size_t entries = (loaded_.size() - kHeaderSize) / kEntrySize;
  // Dividing by the entry size gives the most entries that could fit. Room for a third more,
  // rounded up to a power of two, lets a mask replace the modulo and leaves an empty slot to end
  // each probe: 9 entries ask for 13 and get 16 slots.
  slots_.assign(std::bit_ceil(entries + entries / 3 + 1), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = kHeaderSize; at + kEntrySize <= loaded_.size();) {
    const auto entry = EntryAt(at);
    if (!entry) {
      ++at;
      continue;
    }
    std::size_t slot = HashOf(entry->volume, entry->file) & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const Entry other = Indexed(slots_[slot] - 1);
      if (other.volume == entry->volume && other.file == entry->file) break;  // the later one holds
    }
    // Stored plus one because 0 marks an empty slot: the entry at offset 32 is held as 33. An
    // earlier entry of the same file is overwritten here.
    slots_[slot] = static_cast<std::uint32_t>(at + 1);
    at += kEntrySize;
  }
}

// Searches only what Begin loaded; entries added by Read in this run are not found.
std::optional<std::size_t> Record::Find(std::uint64_t volume, std::uint64_t file) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = HashOf(volume, file) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Entry entry = Indexed(slots_[slot] - 1);
    if (entry.volume == volume && entry.file == file) return slots_[slot] - 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> Record::Proving(const platform::FileStamp& stamp) const {
  const auto at = Find(stamp.id.volume, stamp.id.file);
  if (!at) return std::nullopt;
  const Entry e = Indexed(*at);
  if (e.size != stamp.size || e.modified != stamp.modified || e.changed != stamp.changed) return std::nullopt;
  // Changed within a tick of its reading, it may have changed again after, unseen.
  if (std::max(e.modified, e.changed) + 2 * kGranularity >= e.opened) return std::nullopt;
  return at;
}

bool Record::Proves(const platform::FileStamp& stamp) const { return Proving(stamp).has_value(); }

std::optional<digest::Md5Hex> Record::Known(std::string_view, const platform::FileStamp& stamp) {
  Save(false);  // no file is open now: a good moment
  const auto at = Proving(stamp);
  if (!at) return std::nullopt;
  // Finish carries over only the offsets noted here, so a loaded entry that proved no file drops
  // out of the record.
  kept_.push_back(static_cast<std::uint32_t>(*at));
  return digest::ToHex(Indexed(*at).digest);
}

void Record::Read(std::string_view, const platform::FileStamp& stamp, std::int64_t opened,
                  const digest::Md5Hex& hex) {
  Entry e{stamp.id.volume, stamp.id.file, stamp.size, stamp.modified, stamp.changed, opened, {}};
  for (std::size_t i = 0; i < e.digest.size(); ++i) {
    // Takes lowercase hex digits only: "3f" becomes 3 * 16 + 15 = 63.
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    e.digest[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  Put(read_entries_, e);
}

void Record::Save(bool now) {
  // saved_ equals the length of read_entries_ when nothing new has come, which spares the file an
  // empty append.
  if (name_.empty() || failure_ || saved_ == read_entries_.size()) return;
  const auto time = std::chrono::steady_clock::now();
  if (!now && time - saved_at_ < kAppendEvery) return;
  saved_at_ = time;
  const bool sync = now || time - synced_at_ >= kSyncEvery;
  const std::string_view fresh = std::string_view(read_entries_).substr(saved_);
  platform::Status written;
  if (whole_) {
    // No record yet, or one of another form, which goes with what it held.
    written = platform::ReplaceState(folder_, name_, {header_, fresh});
  } else {
    written = platform::AppendState(folder_, name_, fresh, sync);
  }
  if (!written) return Fail(written.error());
  // A replacement counts as a sync too, so this must look at whole_ before it is cleared.
  if (sync || whole_) synced_at_ = time;
  whole_ = false;
  // Moved on only after a successful write; the next call appends from here.
  saved_ = read_entries_.size();
}

void Record::Finish() {
  if (name_.empty() || failure_) return;
  // The entries kept move down over those that went, in the loaded record itself: a large
  // record is never held twice. (A file under two names is kept twice, and written once.)
  std::ranges::sort(kept_);
  kept_.erase(std::ranges::unique(kept_).begin(), kept_.end());
  // The offsets in the index go stale once entries move.
  slots_.clear();
  std::size_t to = kHeaderSize;
  for (const std::uint32_t at : kept_) {
    // Sorted offsets never lie below `to`, so no kept entry is overwritten before it moves. With
    // entries at 32, 104 and 176 and the middle one gone, the third moves to 104 and the record
    // ends at 176. The ranges can overlap after a short damaged part, hence memmove.
    if (at != to) std::memmove(loaded_.data() + to, loaded_.data() + at, kEntrySize);
    to += kEntrySize;
  }
  // An empty loaded_ must stay empty: resizing would fill it with zeros where header_ belongs.
  if (!loaded_.empty()) loaded_.resize(to);
  const std::string_view kept = loaded_.empty() ? std::string_view(header_) : std::string_view(loaded_);
  if (auto written = platform::ReplaceState(folder_, name_, {kept, read_entries_}); !written) Fail(written.error());
}

}  // namespace Util
