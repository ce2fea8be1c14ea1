/*
 * Counts files and bytes and shows them on a status line, no more often than the clock allows.
 * Start must come first: it decides whether there is a screen to draw on and when the first line
 * is due. File and Read then add to the counts and call Tick, which draws what Line composes.
 */
#include "Util/progress.h"

#include <cstdio>

#include "text/columns.h"
#include "platform/console.h"

namespace Util {

Progress::Progress(Screen& screen, std::function<Clock::time_point()> now,
                   Clock::duration quiet, Clock::duration every)
    : screen_(screen), now_(std::move(now)), quiet_(quiet), every_(every) {}

void Progress::Start() {
  on_ = screen_.Columns() != 0;
  if (!on_) return;
  start_ = now_();
  next_ = start_ + quiet_;
  files_ = bytes_ = 0;
}

void Progress::File(std::string_view path) {
  ++files_;
  path_ = path;
  Tick();
}

void Progress::Read(std::uint64_t bytes) {
  bytes_ += bytes;
  Tick();
}

void Progress::Tick() {
  // Called before the screen is considered, so it runs without a terminal too.
  if (tick_) tick_();
  if (!on_) return;
  const Clock::time_point now = now_();
  if (now < next_) return;
  // Counted from now rather than from the missed time, so a long pause is not followed by a burst
  // of lines.
  next_ = now + every_;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Asked again for each line, since the width may have changed since Start.
  const std::size_t columns = screen_.Columns();
  if (columns != 0) screen_.Show(Line(files_, bytes_, seconds, path_, columns));
}

std::string Progress::Line(std::uint64_t files, std::uint64_t bytes, double seconds,
                           std::string_view path, std::size_t columns) {
  char figures[160];
  const double megabytes = static_cast<double>(bytes) / 1e6;
  std::snprintf(figures, sizeof figures, "已列出 %llu 个文件，已读 %.1f MB，%.1f MB/s：",
                static_cast<unsigned long long>(files), megabytes,
                seconds > 0 ? megabytes / seconds : 0.0);
  // The last column stays free, so that no terminal wraps the line.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  const std::size_t used = text::Columns(figures);
  // Figures that fill the room are cut at their end and the path is dropped; otherwise the path
  // keeps its end.
  if (used >= room) return text::FirstColumns(figures, room);
  return figures + text::LastColumns(text::Printable(path), room - used);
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

}  // namespace Util
