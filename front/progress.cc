#include "front/progress.h"

#include <algorithm>
#include <cstdio>

#include "text/columns.h"
#include "platform/console.h"

namespace front {

Progress::Progress(Screen& screen, std::function<Clock::time_point()> now,
                   Clock::duration quiet, Clock::duration every)
    : screen_(screen), now_(std::move(now)), quiet_(quiet), every_(every) {}

void Progress::Start() {
  on_ = screen_.Columns() != 0;
  if (!on_) return;
  start_ = now_();
  next_ = start_ + quiet_;
  files_ = done_ = opened_ = sized_ = bytes_ = 0;
}

void Progress::File(std::string_view path) {
  ++files_;
  path_.assign(path);
  Tick();
}

void Progress::Read(std::uint64_t bytes) {
  bytes_ += bytes;
  Tick();
}

void Progress::Tick() {
  if (tick_) tick_();
  if (!on_) return;
  const Clock::time_point now = now_();
  if (now < next_) return;
  next_ = now + every_;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::size_t columns = screen_.Columns();
  if (columns != 0) {
    screen_.Show(Line({.files = files_, .expected = expected_, .done = done_, .opened = opened_, .sized = sized_,
                       .bytes = bytes_, .seconds = seconds},
                      path_, columns));
  }
}

namespace {

// "12:34", or "1:02:03" from an hour on.
std::string Duration(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  char text[40];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string Progress::Line(const Figures& f, std::string_view path, std::size_t columns, text::Cells cells) {
  char figures[200];
  const double megabytes = static_cast<double>(f.bytes) / 1e6;
  const double rate = f.seconds > 0 ? megabytes / f.seconds : 0.0;
  const auto files = static_cast<unsigned long long>(f.files);
  if (f.expected == 0) {
    std::snprintf(figures, sizeof figures, "已列出 %llu 个文件，已读 %.1f MB，%.1f MB/s：", files, megabytes, rate);
  } else {
    // The list holds no sizes: the files not reached yet hold, each, as many bytes as those
    // opened so far; the bytes still to read take as long as those read. A file read twice
    // (it may change unseen) is more than that: the rest is then at least nothing.
    std::string left;
    if (f.bytes > 0 && f.opened > 0 && f.done < f.expected) {
      const double ahead = f.expected > f.files ? static_cast<double>(f.expected - f.files) : 0.0;
      const double total = static_cast<double>(f.sized) * (1.0 + ahead / static_cast<double>(f.opened));
      const double rest = std::max(0.0, total - static_cast<double>(f.bytes));
      left = "，剩余约 " + Duration(rest * f.seconds / static_cast<double>(f.bytes));
    }
    std::snprintf(figures, sizeof figures, "已检查 %llu/%llu 个文件，已读 %.1f MB，%.1f MB/s%s：",
                  static_cast<unsigned long long>(f.done), static_cast<unsigned long long>(f.expected), megabytes,
                  rate, left.c_str());
  }
  // The last column stays free, so that no terminal wraps the line.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  const std::size_t used = text::Columns(figures, cells);
  if (used >= room) return text::FirstColumns(figures, room, cells);
  return figures + text::LastColumns(text::Printable(path), room - used, cells);
}

namespace {

class StatusScreen final : public Progress::Screen {
 public:
  std::size_t Columns() override { return platform::StatusColumns(); }
  void Show(std::string_view line) override { platform::ShowStatus(line); }
};

}  // namespace

Progress::Screen& ConsoleScreen() {
  static StatusScreen screen;
  return screen;
}

}  // namespace front
