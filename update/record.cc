#include "update/record.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include "platform/disk.h"
#include "platform/errors.h"
#include "platform/state.h"

namespace update {
namespace {

constexpr std::string_view kMagic = "sumwalk record 2";  // 16 bytes: the form, and its version
constexpr std::uint32_t kEntryMarker = 0x33575352;       // "RSW3"
constexpr std::uint32_t kDamagedMarker = 0x45575352;     // "RSWE": an entry of a damaged file
constexpr std::string_view kMarkerStart = "RSW";
constexpr std::size_t kMaxBinding = 8192;
// magic, the binding's length, the binding, salt, entries at its writing, checksum
constexpr std::size_t kHeaderFixed = kMagic.size() + 4 + 16 + 8 + 4;
constexpr std::size_t kLoadPiece = 1 << 20;
// Entries not whole that a record may hold before it is set aside: torn by power cuts and
// kills, or damaged in a few places.
constexpr std::uint64_t kMostTorn = 4096;
// A killed run loses what it read since the last append; a power cut, since the last sync.
constexpr auto kAppendEvery = std::chrono::milliseconds(250);
constexpr auto kSyncEvery = std::chrono::seconds(2);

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

template <class T>
T GetLittle(const char* at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return static_cast<T>(value);
}

// SipHash-2-4: a path's hash, keyed by the record's own salt, which no one else sees (the
// record is the user's alone), so that no name can be made to share another's.
std::uint64_t SipHash(const std::array<std::uint64_t, 2>& key, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575 ^ key[0], v1 = 0x646f72616e646f6d ^ key[1];
  std::uint64_t v2 = 0x6c7967656e657261 ^ key[0], v3 = 0x7465646279746573 ^ key[1];
  const auto round = [&] {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  };
  const auto take = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) take(GetLittle<std::uint64_t>(bytes.data() + at));
  std::uint64_t last = std::uint64_t{bytes.size()} << 56;
  for (std::size_t i = 0; at + i < bytes.size(); ++i) last |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  take(last);
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t HashOf(std::uint64_t volume, std::uint64_t file) {
  std::uint64_t h = (volume * 0x9e3779b97f4a7c15) ^ file;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccd;
  return h ^ (h >> 33);
}

std::uint64_t StampHash(std::uint64_t volume, std::uint64_t size, std::int64_t modified, std::int64_t changed) {
  return HashOf(HashOf(volume, size), HashOf(static_cast<std::uint64_t>(modified), static_cast<std::uint64_t>(changed)));
}

// Changed within a tick of its reading, a file may have changed again after, unseen.
bool ReadLongAfterItsChange(std::int64_t modified, std::int64_t changed, std::int64_t opened, std::int64_t age) {
  return std::max(modified, changed) + age < opened;
}

// Reads until `into` is full or the file ends; how much it read.
platform::Result<std::size_t> ReadFull(platform::StateFile& file, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = file.Read(into.subspan(got));
    if (!n) return platform::Fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace

std::string Record::path() const { return platform::PathIn(folder_, name_); }

void Record::Fail(platform::Error error) {
  if (!failure_) failure_ = error;
}

std::uint64_t Record::Hash(std::string_view bytes) const { return SipHash(salt_, bytes); }

Record::Met& Record::MetOf(std::uint64_t id) const {
  const auto it = std::ranges::find(met_, id, &Met::id);
  if (it != met_.end()) return *it;
  const platform::Volume& volume = volumes_.VolumeOf(id);
  // Entries told by file ID and by path never meet, not even on one volume.
  const std::uint64_t key = volume.name.empty() ? 0 : Hash(volume.name + (volume.lasting_ids ? "\n#id" : "\n#path"));
  const std::uint64_t session = volume.session.empty() ? 0 : Hash(volume.session) | 1;
  return met_.emplace_back(Met{id, &volume, key, session});
}

std::optional<Record::Key> Record::KeyOf(std::string_view path, const platform::FileStamp& stamp) const {
  const Met& met = MetOf(stamp.id.volume);
  if (met.volume->name.empty()) return std::nullopt;
  if (met.volume->lasting_ids) return Key{met.key, stamp.id.file};
  if (path.empty()) return std::nullopt;
  return Key{met.key, Hash(path)};
}

std::vector<std::string> Record::WithoutChangeTime() const {
  std::vector<std::string> labels;
  for (const Met& met : met_) {
    if (met.files && met.untimed && !met.volume->change_time) labels.push_back(met.volume->label);
  }
  return labels;
}

void Record::Put(std::string& out, const Entry& e) {
  std::string body;
  PutLittle(body, e.volume);
  PutLittle(body, e.file);
  PutLittle(body, e.size);
  PutLittle(body, e.modified);
  PutLittle(body, e.changed);
  PutLittle(body, e.opened);
  body.append(reinterpret_cast<const char*>(e.digest.data()), e.digest.size());
  PutLittle(body, e.id);
  PutLittle(body, e.session);
  PutLittle(out, e.damaged ? kDamagedMarker : kEntryMarker);
  PutLittle(out, Crc32(body));
  out.append(body);
}

std::optional<Record::Entry> Record::EntryIn(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < kEntrySize) return std::nullopt;
  const char* p = bytes.data() + at;
  const auto marker = GetLittle<std::uint32_t>(p);
  if (marker != kEntryMarker && marker != kDamagedMarker) return std::nullopt;
  if (GetLittle<std::uint32_t>(p + 4) != Crc32(std::string_view(p + 8, kEntrySize - 8))) return std::nullopt;
  Entry e;
  e.volume = GetLittle<std::uint64_t>(p + 8);
  e.file = GetLittle<std::uint64_t>(p + 16);
  e.size = GetLittle<std::uint64_t>(p + 24);
  e.modified = GetLittle<std::int64_t>(p + 32);
  e.changed = GetLittle<std::int64_t>(p + 40);
  e.opened = GetLittle<std::int64_t>(p + 48);
  std::memcpy(e.digest.data(), p + 56, e.digest.size());
  e.id = GetLittle<std::uint64_t>(p + 72);
  e.session = GetLittle<std::uint64_t>(p + 80);
  e.damaged = marker == kDamagedMarker;
  return e;
}

Record::Entry Record::Loaded(std::size_t index) const { return *EntryIn(loaded_, index * kEntrySize); }

Record::Entry Record::Seen(std::size_t index, const platform::FileStamp& stamp) {
  Entry e = Loaded(index);
  const std::uint64_t session = MetOf(stamp.id.volume).session;
  if (e.id == stamp.id.file && e.session == session) return e;
  e.id = stamp.id.file;
  e.session = session;
  std::string bytes;
  Put(bytes, e);
  std::memcpy(loaded_.data() + index * kEntrySize, bytes.data(), kEntrySize);
  return e;
}

std::string Record::Header(std::uint64_t count) const {
  std::string header(kMagic);
  PutLittle(header, static_cast<std::uint32_t>(binding_.size()));
  header += binding_;
  PutLittle(header, salt_[0]);
  PutLittle(header, salt_[1]);
  PutLittle(header, count);
  PutLittle(header, Crc32(header));
  return header;
}

void Record::Begin(const platform::FileId& root) {
  const platform::Volume& volume = volumes_.VolumeOf(root.volume);
  // Nothing names the tree's volume from one run to the next: nothing is kept.
  if (volume.name.empty()) return;
  binding_ = volume.name + "\n" + volumes_.RootOnVolume();
  if (binding_.size() > kMaxBinding) return;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.record", static_cast<unsigned long long>(SipHash({}, binding_)));
  name_ = name;
  std::random_device random;
  for (std::uint64_t& half : salt_) half = std::uint64_t{random()} << 32 | random();
  Load();
}

void Record::Load() {
  // None yet, one of another form, version or tree, or one that is not to be read: read
  // everything, and write it anew.
  whole_ = true;
  auto opened = platform::OpenState(folder_, name_);
  if (!opened) {
    const platform::Cause cause = platform::CauseOf(opened.error());
    if (cause == platform::Cause::kNotOwn || cause == platform::Cause::kOpenToOthers) {
      distrust_ = opened.error();
    } else {
      Fail(opened.error());
    }
    return;
  }
  if (!*opened) return;
  platform::StateFile& file = **opened;
  std::string header(kHeaderFixed + binding_.size(), '\0');
  auto got = ReadFull(file, header);
  if (!got) return Fail(got.error());
  if (*got != header.size() || !header.starts_with(kMagic) ||
      GetLittle<std::uint32_t>(header.data() + kMagic.size()) != binding_.size() ||
      header.compare(kMagic.size() + 4, binding_.size(), binding_) != 0 ||
      GetLittle<std::uint32_t>(header.data() + header.size() - 4) !=
          Crc32(std::string_view(header).substr(0, header.size() - 4))) {
    return;
  }
  const char* after = header.data() + kMagic.size() + 4 + binding_.size();
  const auto count = GetLittle<std::uint64_t>(after + 16);
  // Far larger than the tree could need: damaged, or grown by runs that never ended.
  if (file.size() - header.size() > kEntrySize * (2 * std::min<std::uint64_t>(count, std::uint64_t{1} << 40) + kSlack)) {
    set_aside_ = true;
    return;
  }
  salt_ = {GetLittle<std::uint64_t>(after), GetLittle<std::uint64_t>(after + 8)};
  whole_ = false;
  // Entries anywhere after the header, as they come: a damaged part is skipped a byte at a
  // time until the next whole entry.
  std::string window;
  std::uint64_t torn = 0;
  const auto piece = std::make_unique_for_overwrite<char[]>(kLoadPiece);
  for (;;) {
    auto n = file.Read(std::span(piece.get(), kLoadPiece));
    if (!n) {
      loaded_.clear();
      return Fail(n.error());
    }
    if (*n == 0) break;
    window.append(piece.get(), *n);
    std::size_t at = 0;
    while (window.size() - at >= kEntrySize) {
      if (EntryIn(window, at)) {
        loaded_.append(window, at, kEntrySize);
        at += kEntrySize;
        continue;
      }
      // A marker whose entry is not whole costs a checksum: garbage of markers is not read on.
      const auto marker = GetLittle<std::uint32_t>(window.data() + at);
      if ((marker == kEntryMarker || marker == kDamagedMarker) && ++torn > kMostTorn) {
        loaded_.clear();
        set_aside_ = set_aside_damaged_ = whole_ = true;
        return;
      }
      const std::size_t next = window.find(kMarkerStart, at + 1);
      at = next != std::string::npos ? next : std::max(at + 1, window.size() - (kMarkerStart.size() - 1));
    }
    window.erase(0, at);
  }
  const std::size_t entries = loaded_.size() / kEntrySize;
  slots_.assign(std::bit_ceil(entries + entries / 3 + 1), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = 0; index < entries; ++index) {
    const Entry entry = Loaded(index);
    std::size_t slot = HashOf(entry.volume, entry.file) & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const Entry other = Loaded(slots_[slot] - 1);
      if (other.volume == entry.volume && other.file == entry.file) break;  // the later one holds
    }
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
    if (ReadLongAfterItsChange(entry.modified, entry.changed, entry.opened, min_age_)) {
      proving_stamps_.push_back(StampHash(entry.volume, entry.size, entry.modified, entry.changed));
    }
  }
  std::ranges::sort(proving_stamps_);
  ChooseToReadAgain();
}

void Record::ChooseToReadAgain() {
  again_.assign(loaded_.size() / kEntrySize, false);
  if (share_ <= 0) return;
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;  // when each was read, which
  std::uint64_t total = 0;
  for (const std::uint32_t slot : slots_) {
    if (slot == 0) continue;
    const Entry e = Loaded(slot - 1);
    if (e.damaged || !ReadLongAfterItsChange(e.modified, e.changed, e.opened, min_age_)) continue;
    order.emplace_back(e.opened, slot - 1);
    total += e.size;
  }
  std::ranges::sort(order);
  const auto share = static_cast<std::uint64_t>(std::min(share_, 100));
  const std::uint64_t bytes = total / 100 * share + (total % 100 * share + 99) / 100;
  std::uint64_t taken = 0;
  for (const auto& [opened, index] : order) {
    if (taken >= bytes && share < 100) break;
    again_[index] = true;
    taken += Loaded(index).size;
  }
}

std::int64_t Record::MinimumAge() {
  const char* ms = std::getenv("SUMWALK_TEST_MIN_AGE_MS");
  std::int64_t value = 0;
  if (ms != nullptr && *ms != 0) {
    const char* end = ms + std::strlen(ms);
    if (const auto [at, error] = std::from_chars(ms, end, value); error == std::errc() && at == end && value >= 0 && value <= 1'000'000'000) {
      return value * 1'000'000;
    }
  }
  return 2 * kGranularity;
}

std::optional<std::size_t> Record::Find(const Key& key) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = HashOf(key.volume, key.file) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Entry entry = Loaded(slots_[slot] - 1);
    if (entry.volume == key.volume && entry.file == key.file) return slots_[slot] - 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> Record::Proving(const Key& key, const platform::FileStamp& stamp) const {
  const auto index = Find(key);
  if (!index) return std::nullopt;
  const Entry e = Loaded(*index);
  if (e.size != stamp.size || e.modified != stamp.modified || e.changed != stamp.changed) return std::nullopt;
  if (e.session != 0 && e.session == MetOf(stamp.id.volume).session && e.id != stamp.id.file) return std::nullopt;
  if (!ReadLongAfterItsChange(e.modified, e.changed, e.opened, min_age_)) return std::nullopt;
  return index;
}

bool Record::Proves(const platform::FileStamp& stamp) const {
  if (const auto key = KeyOf("", stamp)) {
    const auto index = Proving(*key, stamp);
    return index && !again_[*index] && !Loaded(*index).damaged;
  }
  const Met& met = MetOf(stamp.id.volume);
  return !met.volume->name.empty() &&
         std::ranges::binary_search(proving_stamps_, StampHash(met.key, stamp.size, stamp.modified, stamp.changed));
}

std::optional<digest::Md5Hex> Record::Known(std::string_view path, const platform::FileStamp& stamp) {
  Save(false);  // no file is open now: a good moment
  Met& met = MetOf(stamp.id.volume);
  met.files = true;
  if (stamp.changed != stamp.modified) met.untimed = false;
  const auto key = KeyOf(path, stamp);
  if (!key) return std::nullopt;
  const auto index = Proving(*key, stamp);
  if (!index) return std::nullopt;
  const Entry e = Seen(*index, stamp);
  // A damaged file stays so in the record, also where it cannot be read whole now; another
  // that is read again stands on the new reading, and is read next time where there is none.
  if (e.damaged) kept_.push_back(static_cast<std::uint32_t>(*index));
  if (e.damaged || again_[*index]) {
    ++read_again_;
    return std::nullopt;
  }
  kept_.push_back(static_cast<std::uint32_t>(*index));
  return digest::ToHex(e.digest);
}

std::optional<digest::Md5Hex> Record::Held(std::string_view path, const platform::FileStamp& stamp) const {
  const auto key = KeyOf(path, stamp);
  if (!key) return std::nullopt;
  const auto index = Proving(*key, stamp);
  if (!index) return std::nullopt;
  return digest::ToHex(Loaded(*index).digest);
}

void Record::Store(std::string_view path, const platform::FileStamp& stamp, std::int64_t opened,
                  const digest::Md5Hex& hex) {
  if (name_.empty()) return;  // nothing is kept of this tree
  const auto key = KeyOf(path, stamp);
  if (!key) return;
  Entry e{key->volume, key->file, stamp.size, stamp.modified, stamp.changed, opened, {}, stamp.id.file,
          MetOf(stamp.id.volume).session};
  for (std::size_t i = 0; i < e.digest.size(); ++i) {
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    e.digest[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  if (const auto index = Find(*key)) {
    superseded_.push_back(static_cast<std::uint32_t>(*index));
    // Other bytes than the record's, and nothing about the file tells of a change: the file
    // is damaged, and the record keeps what it held.
    if (const auto proving = Proving(*key, stamp); proving && Loaded(*proving).digest != e.digest) {
      Entry held = Loaded(*proving);
      held.damaged = true;
      held.id = e.id;
      held.session = e.session;
      Put(read_entries_, held);
      damaged_.emplace_back(path);
      return;
    }
  }
  Put(read_entries_, e);
}

void Record::Save(bool now) {
  if (name_.empty() || failure_ || saved_ == read_entries_.size()) return;
  const auto time = now_();
  if (!now && time - saved_at_ < kAppendEvery) return;
  saved_at_ = time;
  const bool sync = now || time - synced_at_ >= kSyncEvery;
  const std::string_view fresh = std::string_view(read_entries_).substr(saved_);
  platform::Status written;
  if (whole_) {
    // No record yet, or one not to be read, which goes with what it held.
    written = platform::ReplaceState(folder_, name_, {Header(0), fresh});
  } else {
    written = platform::AppendState(folder_, name_, fresh, sync);
  }
  if (!written) return Fail(written.error());
  if (sync || whole_) synced_at_ = time;
  whole_ = false;
  saved_ = read_entries_.size();
}

void Record::Save() {
  if (name_.empty() || failure_) return;
  // The entries kept move down over those that went, in the loaded record itself: a large
  // record is never held twice. (A file under two names is kept twice, and written once.)
  std::ranges::sort(kept_);
  kept_.erase(std::ranges::unique(kept_).begin(), kept_.end());
  std::ranges::sort(superseded_);
  std::vector<std::uint32_t> unread;
  std::ranges::set_difference(kept_, superseded_, std::back_inserter(unread));
  kept_ = std::move(unread);
  slots_.clear();
  std::size_t to = 0;
  for (const std::uint32_t index : kept_) {
    if (index * kEntrySize != to) std::memmove(loaded_.data() + to, loaded_.data() + index * kEntrySize, kEntrySize);
    to += kEntrySize;
  }
  loaded_.resize(to);
  kept_.clear();
  const std::uint64_t count = (loaded_.size() + read_entries_.size()) / kEntrySize;
  if (auto written = platform::ReplaceState(folder_, name_, {Header(count), loaded_, read_entries_}); !written) {
    Fail(written.error());
  }
  saved_ = read_entries_.size();
  whole_ = false;
}

void RecordWitness::Store(std::string_view path, const platform::FileStamp& stamp, std::int64_t,
                         const digest::Md5Hex& digest) {
  if (const auto held = record_.Held(path, stamp); held && *held != digest) differ_.emplace_back(path, *held);
}

bool RecordWitness::Damaged(std::string_view path, std::string_view listed) const {
  return std::ranges::any_of(differ_, [&](const auto& d) {
    return d.first == path && std::string_view(d.second.data(), d.second.size()) == listed;
  });
}

}  // namespace update
