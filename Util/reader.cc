#include "Util/reader.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <utility>

#include "platform/errors.h"

namespace Util {
namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// open_ and buffers_ take their size from lanes_, so lanes_ must be declared before them. The
// callback holds this, so the reader must stay where it was built.
FileReader::FileReader(front::Progress& progress)
    : progress_(progress),
      lanes_([this](std::size_t tag, const digest::Md5Digest& digest) { LaneDone(tag, digest); }),
      open_(lanes_.lanes()),
      buffers_(lanes_.lanes()) {}

void FileReader::Begin(FileSink& sink, KnownDigests* known) {
  sink_ = &sink;
  known_ = known;
  bytes_read_ = files_read_ = files_known_ = files_read_twice_ = waits_ = 0;
  progress_.Start();
}

std::span<std::byte> FileReader::Buffer(std::size_t lane) {
  if (!buffers_[lane]) buffers_[lane] = std::make_unique_for_overwrite<std::byte[]>(FileReader::kPiece);
  return {buffers_[lane].get(), FileReader::kPiece};
}

std::size_t FileReader::Enqueue(std::string_view path) {
  if (count_ == waiting_.size()) {  // grow the ring, oldest first
    std::vector<Waiting> bigger(std::min(waiting_.size() * 2 + lanes_.lanes(), kMostWaiting + kMostHeld));
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(waiting_[(first_ + i) % waiting_.size()]);
    waiting_ = std::move(bigger);
    first_ = 0;
  }
  Waiting& w = waiting_[(first_ + count_) % waiting_.size()];
  w.path.assign(path);
  w.done = false;
  w.record = false;
  w.reading = Reading::kOnly;
  w.first_print.reset();
  return static_cast<std::size_t>(first_tag_ + count_++);
}

void FileReader::Resolve(std::size_t tag, const digest::Md5Hex* digest, const platform::Error* why) {
  progress_.Done();
  Waiting& w = Slot(tag);
  if (w.reading != Reading::kOnly) {
    --twice_;
    w.place.reset();
  }
  w.done = true;
  w.has_digest = digest != nullptr;
  if (digest) w.digest = *digest;
  // Without a failed opening or read, what kept its digest was a change.
  if (!digest) w.why = why ? *why : failed_read_ ? *failed_read_ : platform::ChangedError();
  failed_read_.reset();
  PassOn();
}

void FileReader::Finished(std::size_t tag, const digest::Md5Digest& digest) {
  Waiting& w = Slot(tag);
  if (w.reading == Reading::kFirst) {
    // Put aside until it may be read again.
    w.first = digest;
    w.due = std::max(w.again.from, disk_->Now() + w.again.apart);
    aside_.push_back(tag);
    aside_bytes_ += w.stamp.size;
    return;
  }
  const digest::Md5Hex hex = digest::ToHex(digest);
  Resolve(tag, w.reading == Reading::kSecond && digest != w.first ? nullptr : &hex);
}

void FileReader::PassOn() {
  while (count_ > 0 && waiting_[first_].done) {
    const Waiting& w = waiting_[first_];
    if (w.record && w.has_digest && known_) known_->Store(w.path, w.stamp, w.opened, w.digest);
    if (!w.has_digest) sink_->Unread(w.path, w.why);
    sink_->File(w.path, w.has_digest ? &w.digest : nullptr);
    first_ = (first_ + 1) % waiting_.size();
    --count_;
    ++first_tag_;
  }
}

// Repeats short reads until n bytes are there. Fewer than n means the file ended; no value means a
// read failed, with the error left in failed_read_ for Resolve.
std::optional<std::size_t> FileReader::ReadPiece(platform::InputFile& file, std::uint64_t offset, std::size_t n,
                                                 std::span<std::byte> into) {
  std::size_t got = 0;
  while (got < n) {
    auto read = file.ReadAt(offset + got, into.subspan(got, n - got));
    if (!read) {
      failed_read_ = read.error();
      return std::nullopt;
    }
    if (*read == 0) break;  // fewer bytes than its size says: a kernel file
    got += *read;
    bytes_read_ += *read;
    progress_.Read(*read);
  }
  return got;
}

// Some kernel files say 0 bytes and hold some, so one byte is tried. False also where that read
// fails.
bool FileReader::SaysEmptyAndIs(platform::InputFile& file, std::span<std::byte> buffer) {
  const auto probe = ReadPiece(file, 0, 1, buffer);
  return probe && *probe == 0;
}

bool FileReader::ReadRest(platform::InputFile& file, std::uint64_t offset, digest::Md5* md5,
                          std::span<std::byte> buffer, digest::Fingerprint* print) {
  if (file.size() == 0 && !SaysEmptyAndIs(file, buffer)) return false;
  // Never past the size the file had when it was opened: a device swapped in for it would
  // never end. A file that grew shows in the check after the last read.
  while (offset < file.size()) {
    const auto n = ReadPiece(file, offset, static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size() - offset)), buffer);
    if (!n) return false;
    if (*n == 0) break;
    if (md5) md5->Update(buffer.first(*n));
    if (print) print->Update(buffer.first(*n));
    offset += *n;
  }
  return file.CheckUnchanged().has_value();
}

std::size_t FileReader::FreeLane(platform::Disk& disk) {
  for (;;) {
    if (auto lane = lanes_.FreeLane()) return *lane;
    // Each round feeds hungry lanes and steps them until one is free. Results may reach the sink
    // meanwhile.
    Pump(disk);
  }
}

void FileReader::Read(platform::Disk& disk, std::size_t entry, std::string_view path) {
  disk_ = &disk;
  progress_.File(path);
  ReadAgainDue(disk);
  if (aside_bytes_ >= kMostAsideBytes) WaitToReadAgain(disk);
  while (count_ >= kMostWaiting + held_.size() && (ReadHeld(disk) || Advance(disk))) {
  }
  const KnownDigests::Wants wants = known_ ? known_->wants() : KnownDigests::Wants::kNothing;
  if (wants == KnownDigests::Wants::kAsked) {
    if (auto stamp = disk.StatFile(entry)) {
      if (auto digest = known_->Known(path, *stamp)) {
        ++files_known_;
        Resolve(Enqueue(path), &*digest);
        return;
      }
    }
  }
  // On a disk that seeks, held back and read later in the order the disk holds it.
  if (const auto where = disk.DiskOrder(entry)) {
    held_.push_back({*where, Enqueue(path), disk.PlaceOf(entry)});
    if (held_.size() >= kMostHeld) ReadHeld(disk);
    return;
  }
  // A lane first: filling one may read the next pieces of others, each after an opening.
  const std::size_t lane = FreeLane(disk);
  // What the record keeps of a file costs calls (its identity, the clock) only it needs.
  const bool told = wants != KnownDigests::Wants::kNothing;
  const std::int64_t opened = told ? Now() : 0;
  auto handle = disk.OpenFile(entry);
  ReadOpened(disk, lane, Enqueue(path), std::move(handle), opened, told, entry, nullptr);
}

bool FileReader::ReadHeld(platform::Disk& disk) {
  if (held_.empty()) return false;
  std::vector<Held> held = std::exchange(held_, {});
  std::ranges::stable_sort(held, {}, &Held::where);
  const bool told = known_ && known_->wants() != KnownDigests::Wants::kNothing;
  for (Held& h : held) {
    const std::size_t lane = FreeLane(disk);
    const std::int64_t opened = told ? Now() : 0;
    auto handle = disk.OpenPlace(*h.place);
    ReadOpened(disk, lane, h.tag, std::move(handle), opened, told, 0, std::move(h.place));
  }
  return true;
}

void FileReader::ReadOpened(platform::Disk& disk, std::size_t lane, std::size_t tag,
                            platform::Result<platform::InputHandle> handle, std::int64_t opened, bool told,
                            std::size_t entry, std::shared_ptr<platform::FilePlace> place) {
  if (!handle) return Resolve(tag, nullptr, &handle.error());
  platform::InputFile& file = **handle;
  ++files_read_;
  progress_.Opened(file.size());
  Waiting& w = Slot(tag);
  if (told) {
    w.stamp = file.stamp();
    w.opened = opened;
    w.record = true;
  }
  // Its times cannot tell what happened between two of its reads: only two readings that
  // agree tell what it holds. (A file read in one go where they tell nothing is read so
  // quickly that it is not asked whether it is open for writing.)
  if ((file.size() > kPiece && !file.TimesShowWrites()) || file.MayChangeUnseen()) {
    if (!place) place = disk.PlaceOf(entry);
    w.reading = Reading::kFirst;
    w.stamp = file.stamp();
    w.again = file.ReadAgain();
    w.place = place;
    ++twice_;
    ++files_read_twice_;
  }
  Take(disk, lane, tag, file, entry, std::move(place));
}

void FileReader::Take(platform::Disk& disk, std::size_t lane, std::size_t tag, platform::InputFile& file,
                      std::size_t entry, std::shared_ptr<platform::FilePlace> place) {
  const std::span<std::byte> buffer = Buffer(lane);
  // Its first piece, or all of it, no further than the size it had when opened.
  const std::uint64_t size = file.size();
  std::optional<std::size_t> got = std::size_t{0};
  if (size == 0) {
    if (!SaysEmptyAndIs(file, buffer)) got.reset();
  } else {
    got = ReadPiece(file, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, FileReader::kPiece)), buffer);
  }
  if (!got) return Resolve(tag, nullptr);
  const bool whole = *got == size || *got < std::min<std::uint64_t>(size, FileReader::kPiece);
  // Not in memory, on a disk that seeks (or each opening waits for a server): the rest follows
  // in one go, as one stream. So does each reading of a file read twice: two readings whose
  // pieces came at moments apart (in the lanes) could meet a writer at the same points of
  // its versions, and agree on a mix; two that each take the file in one go hardly can.
  if (!whole && (file.KeepSequential() || Slot(tag).reading != Reading::kOnly)) {
    HashWhatIsFed();
    Waiting& w = Slot(tag);
    // A second reading needs only tell whether it holds what the first gave.
    const bool told_by_print = w.reading == Reading::kSecond && w.first_print;
    digest::Md5 md5;
    digest::Fingerprint print;
    digest::Fingerprint* const printing = w.reading == Reading::kOnly ? nullptr : &print;
    if (!told_by_print) md5.Update(buffer.first(*got));
    if (printing) print.Update(buffer.first(*got));
    if (!ReadRest(file, *got, told_by_print ? nullptr : &md5, buffer, printing)) return Resolve(tag, nullptr);
    if (told_by_print) {
      const digest::Md5Hex hex = digest::ToHex(w.first);
      return Resolve(tag, print.Value() == *w.first_print ? &hex : nullptr);
    }
    if (w.reading == Reading::kFirst) w.first_print = print.Value();
    return Finished(tag, md5.Final());
  }
  if (!file.CheckUnchanged()) return Resolve(tag, nullptr);
  if (!whole) file.WillNeed(*got, FileReader::kPiece);
  lanes_.Start(lane, tag);
  if (whole && digest::Md5Lanes::PaddedSize(*got) <= buffer.size()) {
    lanes_.FeedWhole(lane, buffer, *got);
  } else {
    lanes_.Feed(lane, buffer.first(*got), whole);
  }
  if (!whole) open_[lane] = {true, tag, place ? std::move(place) : disk.PlaceOf(entry), file.stamp(), *got};
}

void FileReader::ReadAgainDue(platform::Disk& disk) {
  if (aside_.empty()) return;
  for (std::int64_t now = disk.Now(); !aside_.empty() && Slot(aside_.front()).due <= now; now = disk.Now()) {
    const std::size_t tag = aside_.front();
    aside_.pop_front();
    aside_bytes_ -= Slot(tag).stamp.size;
    ReadAgain(disk, tag);
  }
}

void FileReader::WaitToReadAgain(platform::Disk& disk) {
  std::int64_t until = 0;
  for (const std::size_t tag : aside_) until = std::max(until, Slot(tag).due);
  if (until > disk.Now()) {
    ++waits_;
    disk.WaitUntil(until);
  }
  // All of them now, should the clock have been set back meanwhile; not those put aside while
  // these are read again.
  for (std::size_t n = aside_.size(); n > 0; --n) {
    const std::size_t tag = aside_.front();
    aside_.pop_front();
    aside_bytes_ -= Slot(tag).stamp.size;
    ReadAgain(disk, tag);
  }
}

void FileReader::ReadAgain(platform::Disk& disk, std::size_t tag) {
  const std::size_t lane = FreeLane(disk);
  Waiting& w = Slot(tag);
  w.reading = Reading::kSecond;
  auto handle = disk.ReopenFile(*w.place);
  // Gone, or changed since the first opening: the file changed. Its ID may be another where
  // IDs are handed out as files are looked up (FUSE, after the kernel let go of it), and
  // another file in its place with the same bytes is listed rightly: the readings tell.
  if (!handle) return Resolve(tag, nullptr);
  const platform::FileStamp now = (*handle)->stamp();
  if (now.size != w.stamp.size || now.modified != w.stamp.modified || now.changed != w.stamp.changed) {
    return Resolve(tag, nullptr);
  }
  Take(disk, lane, tag, **handle, 0, w.place);
}

void FileReader::ReadNextPiece(platform::Disk& disk, std::size_t lane) {
  Open& o = open_[lane];
  auto handle = disk.ReopenFile(*o.place);
  // Gone, another file, or this one changed, since the first opening: the file changed.
  if (!handle || (*handle)->stamp() != o.stamp) return Abandon(lane);
  platform::InputFile& file = **handle;
  const std::span<std::byte> buffer = Buffer(lane);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(FileReader::kPiece, o.stamp.size - o.read));
  const auto got = ReadPiece(file, o.read, n, buffer);
  if (!got || !file.CheckUnchanged()) return Abandon(lane);
  o.read += *got;
  const bool last = *got < n || o.read == o.stamp.size;
  if (!last) file.WillNeed(o.read, FileReader::kPiece);
  lanes_.Feed(lane, buffer.first(*got), last);
  if (last) o.on = false;
}

void FileReader::Abandon(std::size_t lane) {
  lanes_.Detach(lane);
  open_[lane].on = false;
  Resolve(open_[lane].tag, nullptr);
}

// Called before a file is read in one go, since ReadRest does not step the lanes.
void FileReader::HashWhatIsFed() {
  while (lanes_.Runnable()) lanes_.Step();
}

void FileReader::Pump(platform::Disk& disk) {
  // Each round clears the lowest set bit: 1010 gives lane 1, then 1000 gives lane 3. The mask is a
  // copy, so lanes that end meanwhile do not disturb the loop.
  for (std::uint32_t each = lanes_.unended(); each != 0; each &= each - 1) {
    const auto lane = static_cast<std::size_t>(std::countr_zero(each));
    if (lanes_.Hungry(lane)) ReadNextPiece(disk, lane);
  }
  lanes_.Step();
}

void FileReader::FinishAlone(platform::Disk& disk, std::size_t lane) {
  Open& o = open_[lane];
  o.on = false;
  digest::Md5 md5 = lanes_.Detach(lane);
  auto handle = disk.ReopenFile(*o.place);
  if (!handle || (*handle)->stamp() != o.stamp || !ReadRest(**handle, o.read, &md5, Buffer(lane))) {
    return Resolve(o.tag, nullptr);
  }
  Finished(o.tag, md5.Final());
}

bool FileReader::Advance(platform::Disk& disk) {
  std::size_t reading = 0, which = 0;
  for (std::size_t lane = 0; lane < lanes_.lanes(); ++lane) {
    if (open_[lane].on) ++reading, which = lane;
  }
  if (lanes_.busy() == 0) {
    if (aside_.empty()) return false;
    WaitToReadAgain(disk);
    return true;
  }
  // The last file still being read runs faster as one stream than in a lane of its own.
  if (reading == 1 && lanes_.busy() == 1) {
    FinishAlone(disk, which);
  } else {
    Pump(disk);
  }
  return true;
}

void FileReader::Drain(platform::Disk& disk) {
  ReadHeld(disk);
  for (;;) {
    ReadAgainDue(disk);
    if (!Advance(disk)) return;
  }
}

void FileReader::FinishFolder(platform::Disk& disk) {
  disk_ = &disk;
  // A file to be read twice is opened again after its first reading has been hashed.
  if (twice_ > 0) return Drain(disk);
  ReadHeld(disk);
  while (std::ranges::any_of(open_, &Open::on) && Advance(disk)) {
  }
}

void FileReader::HandOnAll(platform::Disk& disk) {
  disk_ = &disk;
  Drain(disk);
}

void FileReader::End(platform::Disk& disk) {
  HandOnAll(disk);
  sink_ = nullptr;
}

}  // namespace Util
