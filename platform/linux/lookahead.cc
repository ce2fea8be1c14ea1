/*
 * Steps a cursor ahead of a directory walk and has the kernel start reading the files it passes.
 * Entering and Leaving track the walk, Missed switches the asking on, and the next Opening retires
 * what the walk has reached and refills up to the limits. Keys sort bytewise in walk order, so one
 * string comparison tells whether walk or cursor is in front. Start must come first, and Leaving
 * before the walk goes on past a directory, since the cursor points into the walk's listings.
 */
#include "platform/linux/lookahead.h"

#include <algorithm>

namespace platform {

// Asking stops at limits.files files and limits.dirs directories, so the ring never overwrites an
// entry still in use; the extra one keeps the modulo off zero.
LookAhead::LookAhead(AheadIo& io, Limits limits)
    : io_(io), limits_(limits), issued_(limits.files + limits.dirs + 1) {}

void LookAhead::Start(const Listing& listing) {
  walk_ = {{&listing}};
  walk_key_.clear();
  cursor_.clear();
  cursor_key_.clear();
  last_key_.clear();
  issued_first_ = issued_count_ = 0;
  files_ahead_ = dirs_ahead_ = 0;
  bytes_ahead_ = 0;
  active_ = false;
  cached_run_ = misses_ = unprobed_ = 0;
}

void LookAhead::Push(Spot spot) {
  if (!cursor_.empty()) cursor_key_.append(spot.name).push_back('\0');
  cursor_.push_back(std::move(spot));
}

// Takes off the name and its NUL: popping b cuts the four bytes of a, NUL, b, NUL to two. The root
// has no part in the key.
void LookAhead::Pop() {
  const std::size_t name = cursor_.back().name.size();
  cursor_.pop_back();
  if (!cursor_.empty()) cursor_key_.resize(cursor_key_.size() - name - 1);
}

LookAhead::Issued& LookAhead::Issue() {
  Issued& issued = issued_[(issued_first_ + issued_count_) % issued_.size()];
  ++issued_count_;
  return issued;
}

void LookAhead::Entering(std::size_t index, const Listing& listing) {
  WalkLevel& parent = walk_.back();
  parent.index = index;
  const std::string_view name = parent.listing->name(index);
  const std::size_t level = walk_.size();
  walk_.push_back({&listing, 0, walk_key_.size()});
  walk_key_.append(name).push_back('\0');
  // Ahead of the walk in that directory already: go on in the walk's own listing, after the
  // last name taken from the early one.
  if (cursor_.size() > level && cursor_[level - 1].listing == parent.listing &&
      cursor_[level].early && cursor_[level].name == name) {
    Spot& spot = cursor_[level];
    std::size_t next = 0;
    // If f4 was taken last and stands at 4 in the walk's listing, next becomes 5. If it is gone,
    // next stays where it would have stood.
    if (spot.next > 0) {
      const std::string_view last = spot.early->name(spot.next - 1);
      next = listing.LowerBound(last);
      if (next < listing.size() && listing.name(next) == last) ++next;
    }
    spot.early.reset();
    spot.listing = &listing;
    spot.cut = false;
    spot.next = next;
  }
}

void LookAhead::Leaving() {
  const std::size_t level = walk_.size() - 1;
  // The cursor has not left this directory: it is not ahead. It goes on after it.
  if (cursor_.size() > level && cursor_[level].listing == walk_[level].listing) {
    while (cursor_.size() > level) Pop();
    // Puts the cursor's key back at the directory itself, so that the next active Opening finds it
    // behind and resets it.
    TakeKey(walk_[level - 1].listing->name(walk_[level - 1].index));
  }
  walk_key_.resize(walk_[level].key_size);
  walk_.pop_back();
}

void LookAhead::Opening(std::size_t index) {
  WalkLevel& here = walk_.back();
  here.index = index;
  if (!active_ && issued_count_ == 0) return;
  walk_at_.assign(walk_key_).append(here.listing->name(index));
  // Directories retire here too: the key of b sorts before that of any file in b.
  while (issued_count_ > 0 && issued_[issued_first_].key <= walk_at_) {
    const Issued& done = issued_[issued_first_];
    if (done.dir) {
      --dirs_ahead_;
    } else {
      --files_ahead_;
      bytes_ahead_ -= done.bytes;
    }
    issued_first_ = (issued_first_ + 1) % issued_.size();
    --issued_count_;
  }
  if (!active_) return;
  if (last_key_.empty() || last_key_ <= walk_at_) Reset();
  Fill();
}

void LookAhead::Missed() {
  if (active_) return;
  active_ = true;
  cached_run_ = misses_ = unprobed_ = 0;
}

void LookAhead::Reset() {
  while (!cursor_.empty()) Pop();
  for (const WalkLevel& level : walk_) {
    std::string name;
    if (!cursor_.empty()) name = cursor_.back().listing->name(cursor_.back().next - 1);
    // Each spot starts after the walk's current entry, so next - 1 in the parent is the directory
    // the following level is in.
    Push({level.listing, nullptr, false, level.index + 1, std::move(name)});
  }
  last_key_ = walk_at_;
}

void LookAhead::Fill() {
  // With refill_at 0 and files 128, nothing is asked until all earlier files are reached, then up
  // to 128 at once.
  if (files_ahead_ > limits_.refill_at) return;
  while (active_ && files_ahead_ < limits_.files && bytes_ahead_ < limits_.bytes && Advance()) {
  }
}

std::string LookAhead::PathTo(std::string_view name) const {
  std::string path;
  for (std::size_t i = 1; i < cursor_.size(); ++i) path.append(cursor_[i].name).push_back('/');
  return path.append(name);
}

bool LookAhead::Advance() {
  while (!cursor_.empty()) {
    Spot& spot = cursor_.back();
    if (spot.next >= spot.listing->size()) {
      if (spot.cut) return false;  // what comes after is known once the walk lists it
      Pop();
      continue;
    }
    const std::size_t index = spot.next;
    const std::string_view name = spot.listing->name(index);
    const EntryType type = spot.listing->type(index);
    if (type != EntryType::kDirectory && type != EntryType::kFile) {  // links are not fetched
      ++spot.next;
      TakeKey(name);
      continue;
    }
    // Returns before the cursor moves, so this directory is tried again at a later fill.
    if (type == EntryType::kDirectory && dirs_ahead_ >= limits_.dirs) return false;
    const std::string path = PathTo(name);
    // Moves on before the call, so an entry that fails is not tried twice.
    ++spot.next;
    TakeKey(name);
    if (type == EntryType::kDirectory) {
      auto early = std::make_unique<Listing>();
      bool cut = false;
      // One that cannot be listed now costs that directory only: its turn will tell.
      if (!io_.List(path, limits_.early_entries, *early, &cut)) continue;
      Issued& issued = Issue();
      issued.key.assign(last_key_);
      issued.bytes = 0;
      issued.dir = true;
      ++dirs_ahead_;
      const Listing* listed = early.get();
      Push({listed, std::move(early), cut, 0, std::string(name)});
      continue;
    }
    std::uint64_t asked = 0;
    // Cannot wrap: Fill calls only while bytes_ahead_ is below the limit.
    const std::uint64_t room = limits_.bytes - bytes_ahead_;
    // By default the first 32 misses are all probed; after that seven files go unprobed and the
    // eighth is probed.
    const bool probe = misses_ < limits_.sure_misses || unprobed_ + 1 >= limits_.probe_every;
    switch (io_.Fetch(path, std::min(limits_.whole_file, room), std::min(limits_.file_bytes, room),
                      probe, &asked)) {
      case AheadIo::Fetched::kCached:
        misses_ = 0;
        unprobed_ = 0;
        if (++cached_run_ >= limits_.cached_run) active_ = false;  // warm here
        break;
      case AheadIo::Fetched::kAsked:
        if (probe) {
          ++misses_;
          unprobed_ = 0;
          cached_run_ = 0;
        } else {
          ++unprobed_;
        }
        break;
      case AheadIo::Fetched::kSkipped:
        continue;
      case AheadIo::Fetched::kUnwanted:
        // The walk will not wait for it: as good as cached for telling where to stop.
        if (++cached_run_ < limits_.cached_run) continue;
        active_ = false;
        return false;
    }
    // Cached files are entered as well, and so count towards limits_.files until the walk reaches
    // them.
    Issued& issued = Issue();
    issued.key.assign(last_key_);
    issued.bytes = asked;
    issued.dir = false;
    ++files_ahead_;
    bytes_ahead_ += asked;
    return true;
  }
  return false;
}

}  // namespace platform
