/*
 * Turns what a check finds into lines for a person or for scripts and gathers them in one buffer.
 * Say, Unreadable and Summary go through Line, which flushes a large buffer and lets Tick flush
 * one that has waited. Trouble and Note write to the error output at once, but flush first, so
 * that the two streams keep their order on a terminal. The first failed write is remembered, and
 * nothing more is sent to the output after it.
 */
#include "check/report.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "front/messages.h"
#include "front/reasons.h"
#include "platform/console.h"
#include "text/columns.h"

namespace check {
namespace {

// Looked at only when a line is added or Tick is called; no timer runs, so a long silent stretch
// needs calls to Tick.
constexpr auto kLongestWait = std::chrono::milliseconds(100);
constexpr std::size_t kGathered = 65536;

struct Words {
  std::string_view label;  // as the README and the manual page give them
  std::string_view word;   // for scripts
};

// Indexed by the value of Finding, so the rows must keep the order of that enum.
constexpr Words kWords[] = {
    {"已更改：", "changed"}, {"无法读取：", "unreadable"}, {"新增：", "new"},
    {"已移动：", "moved"},   {"缺失：", "missing"},         {"清单矛盾：", "conflicting"},
    {"已损坏：", "damaged"},
};

}  // namespace

// written_ calls now_, so it must stay declared after it in the class. The result of err_ is not
// read; the lambda returns true only to fit Output.
Report::Report(bool tsv, Output out, Output err, std::function<Clock::time_point()> now, Shown shown)
    : tsv_(tsv),
      shown_(shown),
      out_(out ? std::move(out) : Output(platform::PrintOut)),
      err_(err ? std::move(err) : Output([](std::string_view text) {
        platform::PrintError(text);
        return true;
      })),
      now_(std::move(now)),
      written_(now_()) {}

// Shown at every level, kTrouble too, unlike the other lines.
void Report::Trouble(const platform::PathError& error) {
  Flush();
  err_(front::ReasonLine(error));
}

void Report::Note(std::string_view line) {
  if (shown_ == Shown::kTrouble) return;
  Flush();
  err_(std::string(line) + "\n");
}

void Report::Say(Finding finding, std::string_view path, std::string_view to) {
  if (shown_ == Shown::kTrouble) return;
  const Words& words = kWords[static_cast<int>(finding)];
  std::string line(tsv_ ? words.word : words.label);
  if (tsv_) line.push_back('\t');
  line.append(text::Escaped(path));
  // For scripts "moved\ta\tb", for a person "已移动：a → b".
  if (finding == Finding::kMoved) line.append(tsv_ ? "\t" : " → ").append(text::Escaped(to));
  Line(std::move(line));
}

void Report::Unreadable(std::string_view path, const platform::Error& why) {
  if (shown_ == Shown::kTrouble) return;
  std::string line(tsv_ ? "unreadable\t" : kWords[static_cast<int>(Finding::kUnreadable)].label);
  line.append(text::Escaped(path));
  // With no reason known the third field is left out, not written empty.
  if (why && tsv_) line.append("\t").append(front::ReasonWord(why));
  if (why && !tsv_) line.append("：").append(front::Reason(why));
  Line(std::move(line));
}

void Report::Summary(const CheckCounts& c) {
  if (shown_ != Shown::kAll) return;
  if (tsv_) {
    // Roomy enough: nine counts of up to 20 digits and about 90 bytes of words come to under 300.
    char line[512];
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::snprintf(line, sizeof line,
                  "summary\tsame=%llu\tchanged=%llu\tunreadable=%llu\tmissing=%llu\tnew=%llu\tmoved=%llu\t"
                  "unverified=%llu\tconflicting=%llu\tdamaged=%llu",
                  n(c.same), n(c.changed), n(c.unreadable), n(c.missing), n(c.added), n(c.moved), n(c.unverified),
                  n(c.conflicting), n(c.damaged));
    Line(line);
  } else {
    std::vector<std::pair<std::string_view, std::uint64_t>> counts = {
        {"一致", c.same},    {"已更改", c.changed}, {"无法读取", c.unreadable}, {"缺失", c.missing},
        {"新增", c.added},   {"已移动", c.moved},   {"未校验", c.unverified}};
    // Said only of a list that holds such paths, so that every other summary stays as it was.
    if (c.conflicting) counts.push_back({"清单矛盾", c.conflicting});
    if (c.damaged) counts.push_back({"已损坏", c.damaged});
    Line(SummaryLines(counts));
  }
  // Comes after the summary, since Note flushes it first, and for scripts too, on the error
  // output.
  if (c.unverified) {
    Note(std::string(front::messages::kUnverified) + std::to_string(c.unverified) + std::string(front::messages::kUnverifiedWhy));
  }
}

// The comma ends the piece before it, so no line starts with one: 3 and 1 give "检查完成：一致 3，" and
// "缺失 1".
std::string SummaryLines(std::span<const std::pair<std::string_view, std::uint64_t>> counts) {
  constexpr std::string_view kDone = "检查完成：";
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::string piece = std::string(i == 0 ? kDone : "") + std::string(counts[i].first) + " " + std::to_string(counts[i].second);
    if (i + 1 < counts.size()) piece += "，";
    pieces.push_back(std::move(piece));
  }
  // The rest under the first count.
  return text::Fitted(pieces, front::kLineColumns, text::Columns(kDone));
}

void Report::Line(std::string line) {
  buffer_.append(line).push_back('\n');
  if (buffer_.size() >= kGathered) Flush();
  Tick();
}

void Report::Tick() {
  if (!buffer_.empty() && now_() - written_ >= kLongestWait) Flush();
}

// The buffer is emptied even after a failure, so it cannot grow without end. The wait runs from
// the last flush, not from the line's arrival: a line that comes 250 ms after it is written at
// once.
bool Report::Flush() {
  if (!buffer_.empty() && !failed_ && !out_(buffer_)) failed_ = true;
  buffer_.clear();
  written_ = now_();
  return !failed_;
}

}  // namespace check
