// What sumwalk-check says of a tree: one line per finding and a summary, on standard output,
// in the Chinese of a person's terminal or, for scripts, as tab-separated lines with English
// words. Lines are gathered into few writes, but none waits longer than a tenth of a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace check {

struct CheckCounts {
  std::uint64_t same = 0;
  std::uint64_t changed = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t missing = 0;
  std::uint64_t added = 0;
  std::uint64_t moved = 0;
  std::uint64_t unverified = 0;   // listed with an empty digest
  std::uint64_t conflicting = 0;  // listed more than once, with different digests
  std::uint64_t damaged = 0;      // other bytes, though nothing about the file tells of a change

  bool Differs() const { return changed || unreadable || missing || added || moved || conflicting || damaged; }
};

enum class Finding : std::uint8_t { kChanged, kUnreadable, kAdded, kMoved, kMissing, kConflicting, kDamaged };

// The summary of a person's report: "检查完成：" and each count after its label, one line where
// it fits front::kLineColumns, else broken after a comma, the rest under the first count.
std::string SummaryLines(std::span<const std::pair<std::string_view, std::uint64_t>> counts);

class Report {
 public:
  // tsv: for scripts, "WORD<TAB>path" (moved: "moved<TAB>from<TAB>to", unreadable:
  // "unreadable<TAB>path<TAB>why"), and a last line "summary<TAB>same=N<TAB>changed=N..." with
  // every count.
  // Writes to `out` (standard output by default), which says whether the write went through.
  using Output = std::function<bool(std::string_view text)>;
  using Clock = std::chrono::steady_clock;
  // What is shown: everything; the findings without the summary (--quiet); or nothing but the
  // folders that could not be looked into, which make the check trouble (--status).
  enum class Shown : std::uint8_t { kAll, kFindings, kTrouble };
  // Findings wait in a buffer, written at the latest after kLongestWait by `now`.
  explicit Report(bool tsv, Output out = {}, Output err = {}, std::function<Clock::time_point()> now = Clock::now,
                  Shown shown = Shown::kAll);

  // A finding about path (for a move: from path to `to`); paths are shown escaped.
  void Say(Finding finding, std::string_view path, std::string_view to = {});
  // An unreadable file, and why (none where it is not known): the reason after the path, in
  // words for a person, or for scripts one word in a field of its own.
  void Unreadable(std::string_view path, const platform::Error& why);
  // A folder the check could not look into, and why: on standard error, after what was found
  // before it.
  void Trouble(const platform::PathError& error);
  void Summary(const CheckCounts& counts);
  // A line on standard error about the check as a whole, after what was found before it.
  void Note(std::string_view line);

  // Writes what waits if it has waited long enough; for the walk to call as it reads.
  void Tick();
  // Writes what waits; false once any write failed.
  bool Flush();
  // Whether a write failed: nobody reads any more (a closed pipe), so the check may stop.
  bool failed() const { return failed_; }

 private:
  void Line(std::string line);

  bool tsv_;
  Shown shown_;
  Output out_;
  Output err_;
  std::string buffer_;
  std::function<Clock::time_point()> now_;
  Clock::time_point written_;
  bool failed_ = false;
};

}  // namespace check
