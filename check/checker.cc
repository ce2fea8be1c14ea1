#include "check/checker.h"

#include <algorithm>
#include <utility>

#include "Util/names.h"
#include "front/messages.h"
#include "platform/disk.h"
#include "text/wtf8.h"

namespace check {
namespace {

constexpr std::string_view kEmptyFile = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of no bytes

std::string_view HexOf(const digest::Md5Hex& digest) { return {digest.data(), digest.size()}; }

// The name of a listed path as this platform reads the path: what follows its last separator,
// on Windows a "/" too (lists of Linux have it there).
std::string_view ListedName(std::string_view path) {
  const std::size_t at = platform::kPathSeparator == '/' ? path.rfind('/') : path.find_last_of("\\/");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// Whether a listed path names a file that the walk of this platform leaves out: on Linux, a
// file "x\md5.txt" is listed, and one lost is missing.
bool ListedLeftOut(std::string_view path) { return Util::IsLeftOut(ListedName(path)); }

// Whether the walk may still come to a file at the listed path as written: it could be a
// path of this platform, and it comes after `now` in walk order.
bool MayComeLater(std::string_view listed, std::string_view now) {
  if (platform::kPathSeparator == '\\' && listed.find('/') != std::string_view::npos) return false;
  return WalkOrderBefore(now, listed);
}

}  // namespace

bool WalkOrderBefore(std::string_view a, std::string_view b) {
  for (;;) {
    const std::size_t a_end = std::min(a.find(platform::kPathSeparator), a.size());
    const std::size_t b_end = std::min(b.find(platform::kPathSeparator), b.size());
    const std::string_view a_name = a.substr(0, a_end), b_name = b.substr(0, b_end);
    if (a_name != b_name) return a_name < b_name;
    if (a_end == a.size() || b_end == b.size()) return a_end == a.size() && b_end != b.size();
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

bool Checker::Unlistable(std::string_view path, const platform::Error& error) {
  Settle(path);
  report_.Trouble({error, std::string(path)});
  const std::string folder = std::string(path) + platform::kPathSeparator;
  unlistable_.push_back({folder, error});
  // What the list holds there as written, where the walk would have found it; a path that
  // matches only as another platform's list reads it may yet be a file's, and waits.
  std::vector<std::uint32_t> below = listed_.Below(folder);
  std::ranges::sort(below, [this](std::uint32_t a, std::uint32_t b) { return WalkOrderBefore(listed_.Path(a), listed_.Path(b)); });
  for (const std::uint32_t record : below) Unreached(listed_.Take(record), error);
  return true;
}

void Checker::Unreached(const ListedFiles::Entry& entry, const platform::Error& why) {
  if (entry.conflict) {
    ++counts_.conflicting;
    report_.Say(Finding::kConflicting, entry.path);
  } else if (entry.digest.empty()) {
    ++counts_.unverified;
  } else {
    ++counts_.unreadable;
    report_.Unreadable(entry.path, why);
  }
}

void Checker::Compare(std::string_view path, const ListedFiles::Entry& entry, const digest::Md5Hex* digest,
                      const platform::Error& why) {
  if (entry.conflict) {
    ++counts_.conflicting;
    report_.Say(Finding::kConflicting, path);
  } else if (entry.digest.empty()) {
    ++counts_.unverified;
  } else if (!digest) {
    ++counts_.unreadable;
    report_.Unreadable(path, why);
  } else if (entry.digest != HexOf(*digest)) {
    const bool damaged = damaged_ && damaged_(path, entry.digest);
    ++(damaged ? counts_.damaged : counts_.changed);
    report_.Say(damaged ? Finding::kDamaged : Finding::kChanged, path);
  } else {
    ++counts_.same;
  }
}

void Checker::New(std::string_view path, const digest::Md5Hex* digest) {
  if (digest && HexOf(*digest) != kEmptyFile && listed_.MayHold(*digest)) {
    waiting_.push_back({waiting_paths_.size(), path.size(), *digest});
    waiting_paths_.append(path);
    return;
  }
  ++counts_.added;
  report_.Say(Finding::kAdded, path);
}

const Checker::Unlisted* Checker::InUnlistable(std::string_view listed) const {
  if (unlistable_.empty()) return nullptr;
  std::string read_across(listed);
  std::ranges::replace(read_across, platform::kPathSeparator == '/' ? '\\' : '/', platform::kPathSeparator);
  const auto it = std::ranges::find_if(unlistable_, [&](const Unlisted& u) {
    return listed.starts_with(u.folder) || std::string_view(read_across).starts_with(u.folder);
  });
  return it == unlistable_.end() ? nullptr : &*it;
}

bool Checker::SettlesAfter(const Held& a, const Held& b) const {
  return WalkOrderBefore(listed_.Path(b.record), listed_.Path(a.record));
}

void Checker::Settle(std::optional<std::string_view> path) {
  while (!held_.empty() && (!path || WalkOrderBefore(listed_.Path(held_.front().record), *path))) {
    std::ranges::pop_heap(held_, [this](const Held& a, const Held& b) { return SettlesAfter(a, b); });
    const Held held = std::move(held_.back());
    held_.pop_back();
    const digest::Md5Hex* digest = held.digest ? &*held.digest : nullptr;
    if (listed_.Taken(held.record)) {
      Place(held.path, digest, held.why, path);  // a file of that path as written came: the next one
    } else {
      Compare(held.path, listed_.Take(held.record), digest, held.why);
    }
  }
}

void Checker::Place(std::string_view path, const digest::Md5Hex* digest, const platform::Error& why,
                    std::optional<std::string_view> now) {
  const auto match = listed_.Find(path, digest);
  if (!match) return New(path, digest);
  const std::string_view listed = listed_.Path(match->record);
  if (match->exact || !now || !MayComeLater(listed, *now) || (position_ && !position_->MayHoldFile(listed))) {
    return Compare(path, listed_.Take(match->record), digest, why);
  }
  listed_.Hold(match->record);
  held_.push_back({std::string(path), digest ? std::optional(*digest) : std::nullopt, match->record, why});
  std::ranges::push_heap(held_, [this](const Held& a, const Held& b) { return SettlesAfter(a, b); });
}

void Checker::File(std::string_view path, const digest::Md5Hex* digest) {
  Settle(path);
  Place(path, digest, std::exchange(why_, {}), path);
}

CheckCounts Checker::Finish() {
  Settle(std::nullopt);
  for (const std::string& path : list_itself_) {
    if (const auto match = listed_.Find(path)) listed_.Take(match->record);
  }
  const std::vector<std::uint32_t> missing_records = listed_.NotFound();
  const auto missing = [&](std::size_t i) { return listed_.EntryAt(missing_records[i]); };
  // A digest that exactly one missing file and exactly one new file have is a move.
  struct Holder {
    std::string_view digest;
    bool listed;
    std::size_t index;  // in missing, or in waiting_
  };
  std::vector<Holder> holders;
  for (std::size_t i = 0; i < waiting_.size(); ++i) holders.push_back({HexOf(waiting_[i].digest), false, i});
  std::ranges::sort(holders, {}, &Holder::digest);
  const std::size_t new_ones = holders.size();
  for (std::size_t i = 0; i < missing_records.size(); ++i) {
    const ListedFiles::Entry entry = missing(i);
    // Below a folder that could not be looked into, it may well be there: unreadable, and
    // moved nowhere.
    if (entry.digest.empty() || entry.conflict || ListedLeftOut(entry.path) || InUnlistable(entry.path)) continue;
    if (std::ranges::binary_search(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(new_ones),
                                   entry.digest, {}, &Holder::digest)) {
      holders.push_back({entry.digest, true, i});
    }
  }
  std::ranges::stable_sort(holders, {}, &Holder::digest);
  std::vector<std::size_t> moved_from(waiting_.size(), missing_records.size());  // missing index per new one
  std::vector<bool> moved_away(missing_records.size(), false);
  for (auto group = holders.begin(); group != holders.end();) {
    const auto end = std::find_if(group, holders.end(), [&](const Holder& h) { return h.digest != group->digest; });
    const auto listed = std::count_if(group, end, [](const Holder& h) { return h.listed; });
    if (listed == 1 && end - group == 2) {
      const Holder& from = group->listed ? *group : *(group + 1);
      const Holder& to = group->listed ? *(group + 1) : *group;
      moved_from[to.index] = from.index;
      moved_away[from.index] = true;
    }
    group = end;
  }

  auto waiting_path = [this](const Waiting& w) { return std::string_view(waiting_paths_).substr(w.at, w.size); };
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (moved_from[i] != missing_records.size()) continue;
    ++counts_.added;
    report_.Say(Finding::kAdded, waiting_path(waiting_[i]));
  }
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (moved_from[i] == missing_records.size()) continue;
    ++counts_.moved;
    report_.Say(Finding::kMoved, missing(moved_from[i]).path, waiting_path(waiting_[i]));
  }
  std::size_t missing_not_utf8 = 0;
  for (std::size_t i = 0; i < missing_records.size(); ++i) {
    const ListedFiles::Entry entry = missing(i);
    missing_not_utf8 += text::IsWtf8(entry.path) ? 0 : 1;
    if (entry.conflict) {
      ++counts_.conflicting;
      report_.Say(Finding::kConflicting, entry.path);
    } else if (entry.digest.empty()) {
      ++counts_.unverified;
    } else if (const Unlisted* folder = InUnlistable(entry.path)) {
      ++counts_.unreadable;
      report_.Unreadable(entry.path, folder->why);
    } else if (!moved_away[i] && !ListedLeftOut(entry.path)) {
      ++counts_.missing;
      report_.Say(Finding::kMissing, entry.path);
    }
  }
  // On Linux such a name may be a file's; where none of them is, the list is likely of
  // another encoding.
  if (missing_not_utf8 != 0 && missing_not_utf8 == listed_.not_utf8()) {
    report_.Note(std::string(front::messages::kNotUtf8) + std::to_string(missing_not_utf8) +
                 std::string(front::messages::kNotUtf8Why));
  }
  return counts_;
}

}  // namespace check
