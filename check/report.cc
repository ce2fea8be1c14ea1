#include "check/report.h"

#include <cstdio>

#include "front/reasons.h"
#include "platform/console.h"
#include "text/columns.h"

namespace check {
namespace {

constexpr auto kLongestWait = std::chrono::milliseconds(100);
constexpr std::size_t kGathered = 65536;

struct Words {
  std::string_view label;  // as the README and the manual page give them
  std::string_view word;   // for scripts
};

constexpr Words kWords[] = {
    {"已更改：", "changed"}, {"无法读取：", "unreadable"}, {"新增：", "new"},
    {"已移动：", "moved"},   {"缺失：", "missing"},         {"清单矛盾：", "conflicting"},
    {"已损坏：", "damaged"},
};

}  // namespace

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
  if (finding == Finding::kMoved) line.append(tsv_ ? "\t" : " → ").append(text::Escaped(to));
  Line(std::move(line));
}

void Report::Summary(const CheckCounts& c) {
  if (shown_ != Shown::kAll) return;
  char line[512];
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  if (tsv_) {
    std::snprintf(line, sizeof line,
                  "summary\tsame=%llu\tchanged=%llu\tunreadable=%llu\tmissing=%llu\tnew=%llu\tmoved=%llu\t"
                  "unverified=%llu\tconflicting=%llu\tdamaged=%llu",
                  n(c.same), n(c.changed), n(c.unreadable), n(c.missing), n(c.added), n(c.moved), n(c.unverified),
                  n(c.conflicting), n(c.damaged));
  } else {
    int used = std::snprintf(line, sizeof line,
                                   "检查完成：一致 %llu，已更改 %llu，无法读取 %llu，缺失 %llu，新增 %llu，已移动 %llu，"
                                   "未校验 %llu",
                                   n(c.same), n(c.changed), n(c.unreadable), n(c.missing), n(c.added), n(c.moved),
                                   n(c.unverified));
    // Said only of a list that holds such paths, so that every other summary stays as it was.
    if (c.conflicting) used += std::snprintf(line + used, sizeof line - used, "，清单矛盾 %llu", n(c.conflicting));
    if (c.damaged) std::snprintf(line + used, sizeof line - used, "，已损坏 %llu", n(c.damaged));
  }
  Line(line);
}

void Report::Line(std::string line) {
  buffer_.append(line).push_back('\n');
  if (buffer_.size() >= kGathered) Flush();
  Tick();
}

void Report::Tick() {
  if (!buffer_.empty() && now_() - written_ >= kLongestWait) Flush();
}

bool Report::Flush() {
  if (!buffer_.empty() && !failed_ && !out_(buffer_)) failed_ = true;
  buffer_.clear();
  written_ = now_();
  return !failed_;
}

}  // namespace check
