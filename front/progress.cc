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
  char text[100];
  const double megabytes = static_cast<double>(f.bytes) / 1e6;
  if (f.expected == 0) {
    std::snprintf(text, sizeof text, "已列出 %llu 个文件", static_cast<unsigned long long>(f.files));
  } else {
    std::snprintf(text, sizeof text, "已检查 %llu/%llu 个文件", static_cast<unsigned long long>(f.done),
                  static_cast<unsigned long long>(f.expected));
  }
  const std::string count = text;
  std::snprintf(text, sizeof text, "已读 %.1f MB", megabytes);
  const std::string bytes = text;
  std::snprintf(text, sizeof text, "%.1f MB/s", f.seconds > 0 ? megabytes / f.seconds : 0.0);
  const std::string rate = text;
  std::string left;
  if (f.expected != 0 && f.bytes > 0 && f.opened > 0 && f.done < f.expected) {
    // The list holds no sizes: the files not reached yet hold, each, as many bytes as those
    // opened so far; the bytes still to read take as long as those read. A file read twice
    // (it may change unseen) is more than that: the rest is then at least nothing.
    const double ahead = f.expected > f.files ? static_cast<double>(f.expected - f.files) : 0.0;
    const double total = static_cast<double>(f.sized) * (1.0 + ahead / static_cast<double>(f.opened));
    const double rest = std::max(0.0, total - static_cast<double>(f.bytes));
    left = "剩余约 " + Duration(rest * f.seconds / static_cast<double>(f.bytes));
  }

  // The last column stays free, so that no terminal wraps the line. Where it is too narrow
  // for everything, whole fields give way, never part of a figure: the rate first, then the
  // path (once it would show less than kPathRoom of itself), then the bytes, the time left,
  // and the count.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  const std::string shown_path = text::Printable(path);
  const std::size_t path_room = std::min(text::Columns(shown_path, cells), kPathRoom);
  struct Fields {
    bool bytes, rate, left, path;
  };
  constexpr Fields kShorter[] = {
      {true, true, true, true}, {true, false, true, true}, {true, false, true, false},
      {false, false, true, false}, {false, false, false, false},
  };
  for (const Fields& fields : kShorter) {
    std::string line = count;
    if (fields.bytes) line += "，" + bytes;
    if (fields.rate) line += "，" + rate;
    if (fields.left && !left.empty()) line += "，" + left;
    if (fields.path) line += "：";
    const std::size_t used = text::Columns(line, cells);
    if (used + (fields.path ? path_room : 0) > room) continue;
    if (fields.path) line += text::LastColumns(shown_path, room - used, cells);
    return line;
  }
  return {};
}

namespace {

class StatusScreen final : public Progress::Screen {
 public:
  std::size_t Columns() override { return platform::StatusColumns(); }
  void Show(std::string_view line) override { platform::ShowStatus(line); }
};

class Nowhere final : public Progress::Screen {
 public:
  std::size_t Columns() override { return 0; }
  void Show(std::string_view) override {}
};

}  // namespace

Progress::Screen& ConsoleScreen() {
  static StatusScreen screen;
  return screen;
}

Progress::Screen& NoScreen() {
  static Nowhere screen;
  return screen;
}

}  // namespace front
