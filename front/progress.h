// What a person watching a long run sees: from about a second into the run, at most about
// ten times a second, one status line with the files listed so far, the bytes read, the rate
// and the path being read; with the number of files expected (a check knows it from its
// list), the files finished out of it and the time left, reckoned by bytes. The walk drives
// it; it reads a monotonic clock and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "text/columns.h"

namespace front {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Where the line goes: a terminal some columns wide, or none at all (0 columns).
  class Screen {
   public:
    virtual ~Screen() = default;
    virtual std::size_t Columns() = 0;
    virtual void Show(std::string_view line) = 0;
  };

  // The path is shown where at least this many columns of it fit (the whole of a shorter one).
  static constexpr std::size_t kPathRoom = 12;

  Progress(Screen& screen, std::function<Clock::time_point()> now = Clock::now,
           Clock::duration quiet = std::chrono::seconds(1),
           Clock::duration every = std::chrono::milliseconds(100));

  // The run begins.
  void Start();
  // The files the run expects, or 0 for not known; the time left is reckoned from them.
  void Expect(std::uint64_t files) { expected_ = files; }
  // A file is listed and about to be read; path is relative to the directory walked.
  void File(std::string_view path);
  // It is open, and holds this many bytes.
  void Opened(std::uint64_t size) {
    ++opened_;
    sized_ += size;
  }
  // More of it was read.
  void Read(std::uint64_t bytes);
  // A file is finished: its digest is known, or that it has none.
  void Done() { ++done_; }

  // Called with every file and every read, for output that must not wait for a large file
  // to be read (the findings of a check).
  void OnTick(std::function<void()> tick) { tick_ = std::move(tick); }

  struct Figures {
    std::uint64_t files = 0;     // listed
    std::uint64_t expected = 0;  // 0: not known
    std::uint64_t done = 0;      // finished
    std::uint64_t opened = 0;    // files opened, and the bytes they hold
    std::uint64_t sized = 0;
    std::uint64_t bytes = 0;     // read
    double seconds = 0;
  };
  // The line for these figures, fitting `columns` - 1 columns as `cells` counts them: the
  // fields that fit, each whole, and the path's end.
  static std::string Line(const Figures& figures, std::string_view path, std::size_t columns,
                          text::Cells cells = platform::kConsoleCells);

 private:
  void Tick();

  Screen& screen_;
  std::function<Clock::time_point()> now_;
  Clock::duration quiet_;
  Clock::duration every_;
  bool on_ = false;  // a terminal to show it on
  Clock::time_point start_;
  Clock::time_point next_;  // when the line may be drawn again
  std::uint64_t files_ = 0;
  std::uint64_t expected_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t opened_ = 0;
  std::uint64_t sized_ = 0;
  std::uint64_t bytes_ = 0;
  std::string path_;  // the walk changes its own as it goes on
  std::function<void()> tick_;
};

// The status line of the console.
Progress::Screen& ConsoleScreen();
// No line at all.
Progress::Screen& NoScreen();

}  // namespace front
