// Comparing the files a walk finds with a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/file.h"
#include "check/listed_files.h"
#include "check/report.h"
#include "digest/md5.h"

namespace check {

// Reports each difference as one line: changed, unreadable and new files in walk order as
// they come, then, once the walk is over, the new files that waited (they may prove to be
// moved ones), the moves, and the missing files in list order. A listed path that matches a
// file only as another platform's list or another normalization would read it waits until the
// walk has passed the place where a file of that very path would be, where the walk's
// listings leave one possible: a match as written wins.
class Checker final : public Util::FileSink {
 public:
  // Whether the file at path, read with other bytes than the digest `listed`, is damaged
  // rather than changed.
  using Damaged = std::function<bool(std::string_view path, std::string_view listed)>;

  // `position`: where the walk stands, as it hands on its files.
  Checker(ListedFiles& listed, Report& report, Damaged damaged = {}, const Util::WalkPosition* position = nullptr)
      : listed_(listed), report_(report), damaged_(std::move(damaged)), position_(position) {}

  void File(std::string_view path, const digest::Md5Hex* digest) override;
  // Why the file handed on next has no digest.
  void Unread(std::string_view /*path*/, const platform::Error& why) override { why_ = why; }
  bool Stopped() const override { return report_.failed(); }
  // Named, with why; the check goes on, and what the list holds below it is unreadable, said
  // here where it is listed as the walk would have found it.
  bool Unlistable(std::string_view path, const platform::Error& error) override;

  // The list itself, found in the tree at path: not one of its files, and its own line (an
  // md5sum list made inside the tree holds one, written while it grew) is no file's either.
  void ListItself(std::string_view path) { list_itself_.emplace_back(path); }

  // After the walk: reports what waited and what is missing, and gives the counts.
  CheckCounts Finish();
  // Whether some folder could not be looked into: the check is not whole.
  bool Partial() const { return !unlistable_.empty(); }

 private:
  struct Waiting {
    std::size_t at;  // of its path in waiting_paths_
    std::size_t size;
    digest::Md5Hex digest;
  };
  struct Held {
    std::string path;
    std::optional<digest::Md5Hex> digest;
    std::uint32_t record;
    platform::Error why;  // without a digest
  };
  struct Unlisted {
    std::string folder;  // with a separator
    platform::Error why;
  };

  // why: where digest is none, why the file could not be read.
  void Compare(std::string_view path, const ListedFiles::Entry& entry, const digest::Md5Hex* digest,
               const platform::Error& why);
  void New(std::string_view path, const digest::Md5Hex* digest);
  // The folder that could not be looked into that a listed path lies in, if any.
  const Unlisted* InUnlistable(std::string_view listed) const;
  // A listed file below a folder that could not be looked into, for why.
  void Unreached(const ListedFiles::Entry& entry, const platform::Error& why);
  // Settles the matches held whose listed path comes before `path` in walk order (all, with
  // none); a file whose match was taken as written meanwhile is placed anew.
  void Settle(std::optional<std::string_view> path);
  // Matches the file with its entry, or holds the match where a file of the listed path as
  // written may still come after `now` in walk order (none: the walk is over), or finds it new.
  void Place(std::string_view path, const digest::Md5Hex* digest, const platform::Error& why,
             std::optional<std::string_view> now);
  // The order of held_: on top, the match whose listed path comes first in walk order.
  bool SettlesAfter(const Held& a, const Held& b) const;

  ListedFiles& listed_;
  Report& report_;
  Damaged damaged_;
  const Util::WalkPosition* position_;
  CheckCounts counts_;
  std::string waiting_paths_;
  std::vector<Waiting> waiting_;  // new files that may be moved ones, in walk order
  std::vector<Held> held_;        // a heap, the first to settle on top
  std::vector<Unlisted> unlistable_;  // folders not looked into
  std::vector<std::string> list_itself_;
  platform::Error why_;  // of the file handed on next
};

// Whether path a comes before path b in walk order: name by name, each in byte order of the
// names, a directory's files at its place.
bool WalkOrderBefore(std::string_view a, std::string_view b);

}  // namespace check
