/*
 * Drives Progress with a clock that moves only when a test moves it and a screen that records each
 * line. The timing tests count the lines shown; the others compare the text and width of what Line
 * composes.
 */
#include "Util/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/columns.h"

namespace Util {
namespace {

using std::chrono::milliseconds;

class FakeScreen final : public Progress::Screen {
 public:
  explicit FakeScreen(std::size_t columns) : columns_(columns) {}
  std::size_t Columns() override { return columns_; }
  void Show(std::string_view line) override { shown.emplace_back(line); }
  std::vector<std::string> shown;

 private:
  std::size_t columns_;
};

class ProgressTest : public testing::Test {
 protected:
  Progress Make(FakeScreen& screen) {
    // The clock reads the fixture's member on each call, so adding to now moves time for a
    // Progress already made.
    return Progress(screen, [this] { return now; });
  }
  Progress::Clock::time_point now{};
};

TEST_F(ProgressTest, QuietForTheFirstSecondThenAtMostTenTimesASecond) {
  FakeScreen screen(80);
  Progress progress = Make(screen);
  progress.Start();
  // The last call comes at 999 ms, one short of the first line.
  for (int i = 0; i < 999; ++i) {
    now += milliseconds(1);
    progress.File("a");
  }
  EXPECT_TRUE(screen.shown.empty()) << "before a second";
  for (int i = 0; i < 1000; ++i) {  // one more second, a file a millisecond
    now += milliseconds(1);
    progress.File("a");
    progress.Read(4096);
  }
  // From 1000 to 1999 ms, a line each 100 ms makes ten; the bounds leave room for one either way.
  EXPECT_GE(screen.shown.size(), 9u);
  EXPECT_LE(screen.shown.size(), 11u);
}

TEST_F(ProgressTest, NothingWithoutATerminal) {
  FakeScreen screen(0);
  Progress progress = Make(screen);
  progress.Start();
  // Ten seconds pass, well beyond the quiet time, so only the missing columns can keep the screen
  // empty.
  for (int i = 0; i < 100; ++i) {
    now += milliseconds(100);
    progress.File("a");
  }
  EXPECT_TRUE(screen.shown.empty());
}

TEST_F(ProgressTest, LineShowsTheFiguresAndThePathBeingRead) {
  FakeScreen screen(80);
  Progress progress = Make(screen);
  progress.Start();
  progress.File("sub/x");
  progress.File("sub/y");
  progress.Read(1000000);
  // The clock has stood still until now, so only the next call draws: 3,000,000 bytes in 2 s are
  // 3.0 MB at 1.5 MB/s.
  now += milliseconds(2000);
  progress.Read(2000000);
  ASSERT_EQ(screen.shown.size(), 1u);
  EXPECT_EQ(screen.shown[0],
            "已列出 2 个文件，已读 3.0 MB，1.5 MB/s：sub/y");
}

TEST(ProgressLine, FitsTheTerminalWithoutWrapping) {
  const std::string path =
      "\xe7\x9b\xae\xe5\xbd\x95/" + std::string(100, 'x') + "/\xe6\x96\x87\xe4\xbb\xb6.txt";  // 目录/…/文件.txt
  // One column leaves no room at all, so the line must then be empty.
  for (std::size_t columns : {120, 80, 60, 41, 40, 20, 1}) {
    const std::string line = Progress::Line(12345, 678900000, 3.0, path, columns);
    EXPECT_LE(text::Columns(line), columns - 1) << columns << ": " << line;
    if (columns >= 60) {
      EXPECT_TRUE(line.ends_with("\xe6\x96\x87\xe4\xbb\xb6.txt")) << line;  // the end of the path
      EXPECT_TRUE(line.starts_with("已列出 12345 个文件")) << line;
    }
  }
  // The escape byte of a name is shown as "?", so a file name cannot send the terminal a control
  // sequence.
  EXPECT_EQ(Progress::Line(1, 0, 1.0, "a\033[2Jb", 80), "已列出 1 个文件，已读 0.0 MB，0.0 MB/s：a?[2Jb");
}

}  // namespace
}  // namespace Util
