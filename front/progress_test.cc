#include "front/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/columns.h"

namespace front {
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
    return Progress(screen, [this] { return now; });
  }
  Progress::Clock::time_point now{};
};

TEST_F(ProgressTest, QuietForTheFirstSecondThenAtMostTenTimesASecond) {
  FakeScreen screen(80);
  Progress progress = Make(screen);
  progress.Start();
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
  // At 1.0 s, 1.1 s, ... 1.9 s.
  EXPECT_EQ(screen.shown.size(), 10u);
}

TEST_F(ProgressTest, NothingWithoutATerminal) {
  FakeScreen screen(0);
  Progress progress = Make(screen);
  progress.Start();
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
  now += milliseconds(2000);
  progress.Read(2000000);
  ASSERT_EQ(screen.shown.size(), 1u);
  EXPECT_EQ(screen.shown[0],
            "已列出 2 个文件，已读 3.0 MB，1.5 MB/s：sub/y");
}

// A check knows from its list how many files to expect: the line shows how many of them are
// finished and, by the bytes they hold and the rate so far, how long the rest will take.
TEST_F(ProgressTest, LineWithTheFilesExpectedShowsTheTimeLeft) {
  FakeScreen screen(100);
  Progress progress = Make(screen);
  progress.Expect(400);
  progress.Start();
  for (int i = 0; i < 100; ++i) {
    progress.File("a");
    progress.Opened(600000);
    progress.Done();
  }
  now += std::chrono::seconds(30);
  progress.Read(60000000);
  ASSERT_EQ(screen.shown.size(), 1u);
  EXPECT_EQ(screen.shown[0], "已检查 100/400 个文件，已读 60.0 MB，2.0 MB/s，剩余约 1:30：a");
}

// Files read side by side are counted once finished, and the time left comes from their
// bytes: four files of 150 MB, all open at once, a quarter read.
TEST_F(ProgressTest, FilesReadSideBySideCountWhenFinished) {
  FakeScreen screen(100);
  Progress progress = Make(screen);
  progress.Expect(4);
  progress.Start();
  for (const char* path : {"a", "b", "c", "d"}) {
    progress.File(path);
    progress.Opened(150000000);
  }
  now += std::chrono::seconds(10);
  progress.Read(150000000);
  now += std::chrono::seconds(10);
  for (int i = 0; i < 3; ++i) progress.Done();
  progress.Read(300000000);
  ASSERT_EQ(screen.shown.size(), 2u);
  EXPECT_EQ(screen.shown[0], "已检查 0/4 个文件，已读 150.0 MB，15.0 MB/s，剩余约 0:30：d");
  EXPECT_EQ(screen.shown[1], "已检查 3/4 个文件，已读 450.0 MB，22.5 MB/s，剩余约 0:07：d");
}

TEST(ProgressLine, TimeLeftOnlyWhileBytesAreExpected) {
  struct Case {
    Progress::Figures figures;
    const char* line;
  };
  const Case cases[] = {
      {{.files = 1, .expected = 10, .opened = 1, .sized = 1000000, .seconds = 1},
       "已检查 0/10 个文件，已读 0.0 MB，0.0 MB/s：p"},
      {{.files = 1, .expected = 7201, .done = 1, .opened = 1, .sized = 1000000, .bytes = 1000000, .seconds = 1},
       "已检查 1/7201 个文件，已读 1.0 MB，1.0 MB/s，剩余约 2:00:00：p"},
      {{.files = 10, .expected = 10, .done = 10, .opened = 10, .sized = 1000000, .bytes = 1000000, .seconds = 1},
       "已检查 10/10 个文件，已读 1.0 MB，1.0 MB/s：p"},
      // Read more than the files opened hold (read twice, as a file that may change unseen is):
      // nothing left that is known, and still a file to finish.
      {{.files = 4, .expected = 4, .done = 3, .opened = 4, .sized = 1000000, .bytes = 2000000, .seconds = 1},
       "已检查 3/4 个文件，已读 2.0 MB，2.0 MB/s，剩余约 0:00：p"},
      // More files than listed: new ones.
      {{.files = 12, .expected = 10, .done = 12, .opened = 12, .sized = 1000000, .bytes = 1000000, .seconds = 1},
       "已检查 12/10 个文件，已读 1.0 MB，1.0 MB/s：p"},
  };
  for (const Case& c : cases) EXPECT_EQ(Progress::Line(c.figures, "p", 120), c.line);
}

TEST(ProgressLine, FitsTheTerminalWithoutWrapping) {
  const std::string path =
      "\xe7\x9b\xae\xe5\xbd\x95/" + std::string(100, 'x') + "/\xe6\x96\x87\xe4\xbb\xb6.txt";  // 目录/…/文件.txt
  for (std::size_t columns : {120, 80, 60, 41, 40, 20, 1}) {
    const std::string line = Progress::Line({.files = 12345, .bytes = 678900000, .seconds = 3.0}, path, columns);
    EXPECT_LE(text::Columns(line), columns - 1) << columns << ": " << line;
    if (columns >= 60) {
      EXPECT_TRUE(line.ends_with("\xe6\x96\x87\xe4\xbb\xb6.txt")) << line;  // the end of the path
      EXPECT_TRUE(line.starts_with("已列出 12345 个文件")) << line;
    }
  }
  EXPECT_EQ(Progress::Line({.files = 1, .seconds = 1.0}, "a\033[2Jb", 80), "已列出 1 个文件，已读 0.0 MB，0.0 MB/s：a?[2Jb");
}

// Too narrow for everything, the line drops whole fields, never part of a figure: the rate
// first, then the path (once less than 12 columns of it would show), then the bytes, the
// time left and the count.
TEST(ProgressLine, ANarrowLineDropsWholeFields) {
  const Progress::Figures check = {.files = 48213, .expected = 1520884, .done = 48213, .opened = 48213,
                                   .sized = 98400000, .bytes = 98400000, .seconds = 1.6};
  const Progress::Figures walk = {.files = 48213, .bytes = 98400000, .seconds = 1.6};
  const std::string path = "photos/2019/IMG_2231.JPG";
  struct Case {
    const Progress::Figures& figures;
    std::size_t columns;
    std::string line;
  };
  const Case cases[] = {
      {check, 92, "已检查 48213/1520884 个文件，已读 98.4 MB，61.5 MB/s，剩余约 0:49：photos/2019/IMG_2231.JPG"},
      {check, 85, "已检查 48213/1520884 个文件，已读 98.4 MB，61.5 MB/s，剩余约 0:49：…19/IMG_2231.JPG"},
      {check, 80, "已检查 48213/1520884 个文件，已读 98.4 MB，61.5 MB/s，剩余约 0:49：…G_2231.JPG"},
      {check, 78, "已检查 48213/1520884 个文件，已读 98.4 MB，剩余约 0:49：…s/2019/IMG_2231.JPG"},
      {check, 70, "已检查 48213/1520884 个文件，已读 98.4 MB，剩余约 0:49：…MG_2231.JPG"},
      {check, 66, "已检查 48213/1520884 个文件，已读 98.4 MB，剩余约 0:49"},
      {check, 50, "已检查 48213/1520884 个文件，剩余约 0:49"},
      {check, 40, "已检查 48213/1520884 个文件"},
      {check, 20, ""},
      {walk, 80, "已列出 48213 个文件，已读 98.4 MB，61.5 MB/s：photos/2019/IMG_2231.JPG"},
      {walk, 60, "已列出 48213 个文件，已读 98.4 MB，61.5 MB/s：…MG_2231.JPG"},
      {walk, 56, "已列出 48213 个文件，已读 98.4 MB：…/2019/IMG_2231.JPG"},
      {walk, 40, "已列出 48213 个文件，已读 98.4 MB"},
      {walk, 30, "已列出 48213 个文件"},
  };
  for (const Case& c : cases) {
    const std::string line = Progress::Line(c.figures, path, c.columns);
    EXPECT_EQ(line, c.line) << c.columns << " columns";
    EXPECT_LT(text::Columns(line), c.columns) << line;
  }
}

// Counted as the classic Windows console counts, a cell for each UTF-16 unit, a path of
// combining marks fits too.
TEST(ProgressLine, FitsAConsoleThatGivesEveryUtf16UnitACell) {
  std::string path;
  for (int i = 0; i < 60; ++i) path += "e\xcc\x81";  // é as e and a combining mark
  for (std::size_t columns : {80, 46}) {
    const std::string line = Progress::Line({.files = 7, .bytes = 1000000, .seconds = 1.0}, path, columns,
                                            text::Cells::kUtf16Units);
    EXPECT_LE(text::Columns(line, text::Cells::kUtf16Units), columns - 1) << line;
    EXPECT_TRUE(line.ends_with("e\xcc\x81")) << line;
  }
}

}  // namespace
}  // namespace front
