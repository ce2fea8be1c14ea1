/*
 * Packs the names of a directory into blocks, and buffers small writes to a replacement file.
 * Entries are added, then sorted, and only then does the binary search of LowerBound hold. Sorting
 * moves the entries and leaves the name bytes in place. Where kept, where_ runs parallel to
 * entries_, so KeepWhere must come before the first Add. Buffered bytes reach the file only when
 * the buffer overflows or Flush is called.
 */
#include "platform/disk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace platform {

bool Listing::Add(std::string_view name, EntryType type, std::uint64_t where) {
  static_assert(std::numeric_limits<std::uint16_t>::max() < kLargeBlock);
  if (name.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  // A block's size follows from its index, so one too small for the name is still pushed, as null.
  // A first name of 3000 bytes skips the blocks of 1024 and 2048 and lands in the one of 4096.
  while (blocks_.empty() || BlockSize(blocks_.size() - 1) - used_ < name.size()) {
    if (blocks_.size() > std::numeric_limits<std::uint16_t>::max()) return false;
    const std::size_t size = BlockSize(blocks_.size());
    blocks_.push_back(size < name.size() ? nullptr : std::make_unique_for_overwrite<char[]>(size));
    used_ = 0;
  }
  std::memcpy(blocks_.back().get() + used_, name.data(), name.size());
  entries_.push_back({static_cast<std::uint16_t>(blocks_.size() - 1), static_cast<std::uint16_t>(used_),
                      static_cast<std::uint16_t>(name.size()), type});
  used_ += name.size();
  if (keep_where_) where_.push_back(where);
  return true;
}

void Listing::Sort() {
  // string_view compares as unsigned bytes, which is UTF-8 byte order.
  const auto by_name = [this](const Entry& e) { return NameAt(e); };
  if (!keep_where_) {
    std::ranges::sort(entries_, {}, by_name);
    return;
  }
  std::vector<std::uint32_t> order(entries_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Sorts positions, so that one order can be applied to both vectors: order {2, 0, 1} puts old
  // entry 2 first.
  std::ranges::sort(order, {}, [&](std::uint32_t i) { return by_name(entries_[i]); });
  std::vector<Entry> entries(entries_.size());
  std::vector<std::uint64_t> where(where_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    entries[i] = entries_[order[i]];
    where[i] = where_[order[i]];
  }
  entries_ = std::move(entries);
  where_ = std::move(where);
}

void Listing::KeepFirst(std::size_t n) {
  if (n >= entries_.size()) return;
  Listing kept;
  kept.keep_where_ = keep_where_;
  for (std::size_t i = 0; i < n; ++i) kept.Add(name(i), type(i), keep_where_ ? where_[i] : 0);
  *this = std::move(kept);
}

std::size_t Listing::LowerBound(std::string_view name) const {
  const auto it = std::ranges::lower_bound(entries_, name, {}, [this](const Entry& e) { return NameAt(e); });
  return static_cast<std::size_t>(it - entries_.begin());
}

Status BufferedWriter::Write(std::string_view data) {
  // With 4000 bytes held and 5000 given, 96 fill the buffer, it is flushed, and the other 4904 go
  // straight to the file.
  while (data.size() > sizeof buffer_ - used_) {
    if (used_ == 0) return file_.Write(data);  // nothing to gain from copying it
    const std::size_t take = sizeof buffer_ - used_;
    std::memcpy(buffer_ + used_, data.data(), take);
    used_ += take;
    data.remove_prefix(take);
    if (Status s = Flush(); !s) return s;
  }
  std::memcpy(buffer_ + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

Status BufferedWriter::Flush() {
  if (used_ == 0) return {};
  Status s = file_.Write(std::string_view(buffer_, used_));
  // Emptied even when the write failed, so a later Flush does not send the same bytes again.
  used_ = 0;
  return s;
}

}  // namespace platform
