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
#include "Util/names.h"
#include "platform/state.h"

namespace update {
namespace {

constexpr std::size_t kLoadPiece = 1 << 20;
// Entries not whole that a record may hold before it is set aside: torn by power cuts and
// kills, or damaged in a few places.
constexpr std::uint64_t kMostTorn = 4096;
// A killed run loses what it read since the last append; a power cut, since the last sync.
constexpr auto kAppendEvery = std::chrono::milliseconds(250);
constexpr auto kSyncEvery = std::chrono::seconds(2);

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

std::string Record::path() const { return platform::PathIn(folder_.path(), name_); }

std::string Record::TemporaryName() const { return Util::TemporaryName(name_); }

void Record::Own(const platform::FileId& id) {
  if (std::ranges::find(own_, id) == own_.end()) own_.push_back(id);
}

void Record::Fail(platform::Error error) {
  if (!failure_) failure_ = error;
}

std::uint64_t Record::Hash(std::string_view bytes) const { return SipHash(salt_, bytes); }

Record::Met* Record::MetOf(std::uint64_t id) const {
  const auto it = std::ranges::find(met_, id, &Met::id);
  if (it != met_.end()) return &*it;
  // Not met by the walk yet (the look-ahead asks ahead of it): asked again later, not kept.
  const platform::Volume* volume = volumes_.VolumeOf(id);
  if (volume == nullptr) return nullptr;
  // Entries told by file ID and by path never meet, not even on one volume.
  const std::uint64_t key = volume->name.empty() ? 0 : Hash(volume->name + (volume->lasting_ids ? "\n#id" : "\n#path"));
  const std::uint64_t session = volume->session.empty() ? 0 : Hash(volume->session) | 1;
  return &met_.emplace_back(Met{id, volume, key, session});
}

std::optional<Record::Key> Record::KeyOf(std::string_view path, const platform::FileStamp& stamp) const {
  const Met* met = MetOf(stamp.id.volume);
  if (met == nullptr || met->volume->name.empty()) return std::nullopt;
  if (met->volume->lasting_ids) return Key{met->key, stamp.id.file};
  if (path.empty()) return std::nullopt;
  return Key{met->key, Hash(path)};
}

std::vector<std::string> Record::WithoutChangeTime() const {
  std::vector<std::string> labels;
  for (const Met& met : met_) {
    if (met.files && met.untimed && !met.volume->change_time) labels.push_back(met.volume->label);
  }
  return labels;
}

Record::Entry Record::Loaded(std::size_t index) const { return EntryAt(loaded_.data() + index * kEntrySize); }

Record::Entry Record::Seen(std::size_t index, const platform::FileStamp& stamp) {
  Entry e = Loaded(index);
  const std::uint64_t session = MetOf(stamp.id.volume)->session;
  if (e.id == stamp.id.file && e.session == session) return e;
  e.id = stamp.id.file;
  e.session = session;
  PutSeen(loaded_.data() + index * kEntrySize, e.id, e.session);
  as_written_ = false;
  return e;
}

bool Record::IsOf(std::size_t index, const Key& key) const {
  const char* p = loaded_.data() + index * kEntrySize;
  return FileAt(p) == key.file && VolumeAt(p) == key.volume;
}

std::string Record::Header(std::uint64_t count) const { return PutHeader({binding_, salt_, count}); }

void Record::Begin(const platform::FileId& root) {
  const platform::Volume* volume = volumes_.VolumeOf(root.volume);
  // Nothing names the tree's volume from one run to the next: nothing is kept.
  if (volume == nullptr || volume->name.empty()) return;
  binding_ = volume->name + "\n" + volumes_.RootOnVolume();
  if (binding_.size() > kMaxBinding) return;
  name_ = Util::RecordName(SipHash({}, binding_));
  std::random_device random;
  for (std::uint64_t& half : salt_) half = std::uint64_t{random()} << 32 | random();
  Load();
  // Begun anew before the walk, not at its first save: where the tree holds the cache
  // folder, the walk then meets the record, and lists it as it is when the list is written.
  if (whole_ && !read_only_ && !failure_) {
    auto written = folder_.Replace(name_, {Header(0)}, [this] { return TemporaryName(); });
    if (!written) return Fail(written.error());
    Own(*written);
    whole_ = false;
  }
}

void Record::Load() {
  // None yet, one of another form, version or tree, or one that is not to be read: read
  // everything, and write it anew.
  whole_ = true;
  auto opened = folder_.Open(name_);
  if (!opened) {
    switch (platform::CauseOf(opened.error())) {
      case platform::Cause::kNotOwn:
      case platform::Cause::kOpenToOthers:
        distrust_ = opened.error();
        break;
      case platform::Cause::kLink:
      case platform::Cause::kNotRegular:
        // Not read, and replaced (a link itself, not what it leads to).
        replaced_ = opened.error();
        break;
      default:
        Fail(opened.error());
    }
    return;
  }
  if (!*opened) return;
  platform::StateFile& file = **opened;
  Own(file.id());
  std::string header(kHeaderFixed + binding_.size(), '\0');
  auto got = ReadFull(file, header);
  if (!got) return Fail(got.error());
  const std::optional<RecordHeader> read = *got == header.size() ? HeaderIn(header) : std::nullopt;
  if (!read || read->binding != binding_) return;
  // Far larger than the tree could need: damaged, or grown by runs that never ended.
  if (file.size() - header.size() > kEntrySize * (2 * std::min<std::uint64_t>(read->count, std::uint64_t{1} << 40) + kSlack)) {
    set_aside_ = true;
    return;
  }
  salt_ = read->salt;
  whole_ = false;
  // Entries anywhere after the header, as they come: a damaged part is skipped a byte at a
  // time until the next whole entry.
  std::string window;
  std::uint64_t torn = 0;
  loaded_.reserve(static_cast<std::size_t>(file.size() - header.size()));
  for (;;) {
    const std::size_t held = window.size();
    window.resize(held + kLoadPiece);
    auto n = file.Read(std::span(window.data() + held, kLoadPiece));
    if (!n) {
      loaded_.clear();
      return Fail(n.error());
    }
    window.resize(held + *n);
    if (*n == 0) break;
    std::size_t at = 0;
    while (window.size() - at >= kEntrySize) {
      if (EntryIn(window, at)) {
        loaded_.append(window, at, kEntrySize);
        at += kEntrySize;
        continue;
      }
      // A marker whose entry is not whole costs a checksum: garbage of markers is not read on.
      if (IsMarker(window.data() + at) && ++torn > kMostTorn) {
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
      if (IsOf(slots_[slot] - 1, {entry.volume, entry.file})) {
        distinct_ = false;
        break;  // the later one holds
      }
    }
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
  }
  // As it was written whole, and no more: if nothing changes, it need not be written again.
  as_written_ = !set_aside_ && file.size() == header.size() + loaded_.size() && read->count == entries;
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
  // A walk meets the files of an unchanged tree in the order a whole record holds them: where
  // no file has two entries, the one after the last found is likely the one.
  if (distinct_ && next_ < loaded_.size() / kEntrySize && IsOf(next_, key)) return next_++;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = HashOf(key.volume, key.file) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (IsOf(slots_[slot] - 1, key)) {
      next_ = slots_[slot];
      return slots_[slot] - 1;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> Record::Proving(const Key& key, const platform::FileStamp& stamp) const {
  const auto index = Find(key);
  if (!index) return std::nullopt;
  const Entry e = Loaded(*index);
  if (e.size != stamp.size || e.modified != stamp.modified || e.changed != stamp.changed) return std::nullopt;
  if (e.session != 0 && e.session == MetOf(stamp.id.volume)->session && e.id != stamp.id.file) return std::nullopt;
  if (!ReadLongAfterItsChange(e.modified, e.changed, e.opened, min_age_)) return std::nullopt;
  return index;
}

bool Record::Proves(const platform::FileStamp& stamp) const {
  if (const auto key = KeyOf("", stamp)) {
    const auto index = Proving(*key, stamp);
    return index && !again_[*index] && !Loaded(*index).damaged;
  }
  const Met* met = MetOf(stamp.id.volume);
  if (met == nullptr || met->volume->name.empty()) return false;
  if (!stamps_made_) {
    // Made when first asked: where files are told by their ID, never.
    stamps_made_ = true;
    for (std::size_t index = 0; index < loaded_.size() / kEntrySize; ++index) {
      const Entry e = Loaded(index);
      if (ReadLongAfterItsChange(e.modified, e.changed, e.opened, min_age_)) {
        proving_stamps_.push_back(StampHash(e.volume, e.size, e.modified, e.changed));
      }
    }
    std::ranges::sort(proving_stamps_);
  }
  return std::ranges::binary_search(proving_stamps_, StampHash(met->key, stamp.size, stamp.modified, stamp.changed));
}

bool Record::IsOwn(std::string_view path, const platform::FileId& id) const {
  return !name_.empty() && path.ends_with(name_) &&
         (path.size() == name_.size() || path[path.size() - name_.size() - 1] == platform::kPathSeparator) &&
         std::ranges::find(own_, id) != own_.end();
}

void Record::Wrote(std::initializer_list<std::string_view> pieces) {
  if (own_paths_.empty()) return;
  digest::Md5 md5;
  for (const std::string_view piece : pieces) md5.Update(std::as_bytes(std::span(piece.data(), piece.size())));
  written_ = digest::ToHex(md5.Final());
}

std::vector<Util::KnownDigests::Amendment> Record::Amendments() const {
  std::vector<Amendment> amended;
  for (const std::string& path : own_paths_) amended.push_back({path, written_});
  return amended;
}

std::optional<digest::Md5Hex> Record::Known(std::string_view path, const platform::FileStamp& stamp) {
  Save(false);  // no file is open now: a good moment
  // The record's own file, in the tree: what it holds is known once Save has written it.
  if (IsOwn(path, stamp.id)) {
    own_paths_.emplace_back(path);
    digest::Md5Hex until_then;
    until_then.fill('0');
    return until_then;
  }
  Met* met = MetOf(stamp.id.volume);
  if (met == nullptr) return std::nullopt;
  met->files = true;
  if (stamp.changed != stamp.modified) met->untimed = false;
  // Where a write moves no time (fusefat), no stamp tells that a file is as it was read.
  if (!met->volume->times_move) return std::nullopt;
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
          MetOf(stamp.id.volume)->session};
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
      PutEntry(read_entries_, held);
      damaged_.emplace_back(path);
      return;
    }
  }
  PutEntry(read_entries_, e);
}

void Record::Save(bool now) {
  if (name_.empty() || failure_ || saved_ == read_entries_.size()) return;
  const auto time = now_();
  if (!now && time - saved_at_ < kAppendEvery) return;
  saved_at_ = time;
  const bool sync = now || time - synced_at_ >= kSyncEvery;
  const std::string_view fresh = std::string_view(read_entries_).substr(saved_);
  platform::Result<platform::FileId> written =
      whole_ ? folder_.Replace(name_, {Header(0), fresh}, [this] { return TemporaryName(); })  // none yet, or not to be read
             : folder_.Append(name_, fresh, sync);
  if (!written) return Fail(written.error());
  Own(*written);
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
  // Every entry kept as it is on the disk, and nothing read: the record there is this one.
  if (as_written_ && read_entries_.empty() && kept_.size() == loaded_.size() / kEntrySize) {
    Wrote({Header(kept_.size()), loaded_});
    return;
  }
  slots_.clear();
  std::size_t to = 0;
  for (const std::uint32_t index : kept_) {
    if (index * kEntrySize != to) std::memmove(loaded_.data() + to, loaded_.data() + index * kEntrySize, kEntrySize);
    to += kEntrySize;
  }
  loaded_.resize(to);
  kept_.clear();
  const std::uint64_t count = (loaded_.size() + read_entries_.size()) / kEntrySize;
  auto written = folder_.Replace(name_, {Header(count), loaded_, read_entries_}, [this] { return TemporaryName(); });
  if (!written) {
    Fail(written.error());
  } else {
    Own(*written);
    Wrote({Header(count), loaded_, read_entries_});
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
