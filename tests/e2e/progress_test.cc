// Progress on long runs.
#include "tests/e2e/harness.h"

#include <signal.h>

#include <regex>

namespace e2e {
namespace {

class ProgressTest : public E2eTest {
 protected:
  // A tree that the shim makes take about two seconds: longer than the tool stays quiet.
  void SlowTree() {
    for (int i = 0; i < 80; ++i) {
      Write("config/" + std::string(40, 'd') + "/\xe6\x96\x87\xe4\xbb\xb6" + Numbered('f', i), "a");
    }
  }
  static constexpr char kSlowReads[] = "SHIM_READ_DELAY_US=25000";

  // Every line drawn, from a carriage return to the erase after it, leaves the last of the
  // terminal's columns free, so that it never wraps.
  static void ExpectEveryLineFits(const std::string& out, std::size_t columns) {
    for (std::size_t at = 0; (at = out.find('\r', at)) != std::string::npos; ++at) {
      const std::size_t end = out.find('\033', at);
      if (end == std::string::npos) break;
      const std::string line = out.substr(at + 1, end - at - 1);
      EXPECT_LT(Columns(line), columns) << line;
    }
  }
};

TEST_F(ProgressTest, LineOnALongRunFitsAndIsGoneAtTheEnd) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  SlowTree();
  const Outcome got = Run({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}});

  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("个文件"), std::string::npos) << "no progress line:\n" << got.out;
  EXPECT_EQ(Screen(got.out), std::vector<std::string>{"写入md5文件完成 ：）"}) << got.out;
  ExpectEveryLineFits(got.out, kTerminalColumns);
}

// Names of emoji, CJK and combining accents in a terminal 80 columns wide: every line fits,
// counted as a Chinese console counts, and the screen ends as it would without them.
TEST_F(ProgressTest, WideAndCombiningNamesFit) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  const std::string rocket = "\xf0\x9f\x9a\x80";
  std::string rockets;
  for (int i = 0; i < 40; ++i) rockets += rocket;
  for (int i = 0; i < 30; ++i) {
    Write("config/" + rockets + "/\xe6\x96\x87\xe4\xbb\xb6" "e\xcc\x81" + Numbered('f', i), "a");
    Write("config/e\xcc\x81t\xc3\xa9/" + rockets + "\xe2\x80\xa6" + Numbered('g', i), "a");
  }
  const Outcome got = Run({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}, .columns = 80});

  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find(rocket + rocket), std::string::npos) << "no line with rockets";
  EXPECT_EQ(Screen(got.out, 80), std::vector<std::string>{"写入md5文件完成 ：）"}) << got.out;
  ExpectEveryLineFits(got.out, 80);
}

// A check counts its files against the list's and says how long the rest will take.
TEST_F(ProgressTest, CheckShowsTheListedTotalAndTheTimeLeft) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  SlowTree();
  ExpectOutcome(Run({"./config"}), kDone, 0);
  const Outcome got = Check({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}, .columns = 80});

  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("/80 个文件，已读 "), std::string::npos) << "no total:\n" << got.out;
  EXPECT_NE(got.out.find("，剩余约 "), std::string::npos) << "no time left:\n" << got.out;
  std::string summary = Summary(80, 0, 0, 0, 0, 0);
  summary.pop_back();
  EXPECT_EQ(Screen(got.out, 80), std::vector<std::string>{summary}) << got.out;
  ExpectEveryLineFits(got.out, 80);
}

// However narrow the terminal, a line holds whole fields, never part of a figure; at 80
// columns the path still shows.
TEST_F(ProgressTest, NarrowTerminalsGetWholeFields) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  SlowTree();
  ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::regex whole(
      "已检查 [0-9]+/80 个文件(，已读 [0-9]+\\.[0-9] MB)?(，[0-9]+\\.[0-9] MB/s)?(，剩余约 [0-9]+:[0-9]{2}(:[0-9]{2})?)?"
      "(：.+)?");
  for (const unsigned short columns : {40, 80}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const Outcome got = Check({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}, .columns = columns});
    EXPECT_EQ(got.status, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = got.out.find("已检查 ", at)) != std::string::npos; ++at) {
      lines.push_back(got.out.substr(at, got.out.find('\033', at) - at));
    }
    ASSERT_FALSE(lines.empty()) << "no progress line:\n" << got.out;
    ExpectEveryLineFits(got.out, columns);
    for (const std::string& line : lines) {
      EXPECT_TRUE(std::regex_match(line, whole)) << line;
      if (columns == 80) {
        EXPECT_NE(line.find("/\xe6\x96\x87\xe4\xbb\xb6" "f"), std::string::npos) << "no path: " << line;  // /文件f
      }
    }
  }
}

// --status says nothing, on a terminal too: no progress line however long the check.
TEST_F(ProgressTest, StatusShowsNoLine) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  SlowTree();
  ExpectOutcome(Run({"./config"}), kDone, 0);
  ExpectOutcome(Check({"--status", "./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}}), "", 0);
  const Outcome quiet = Check({"--quiet", "./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}});
  EXPECT_NE(quiet.out.find("个文件"), std::string::npos) << "no progress line:\n" << quiet.out;
  EXPECT_EQ(Screen(quiet.out), std::vector<std::string>{}) << quiet.out;
}

// Files read side by side count once finished, and the time left comes from the bytes they
// hold: four files of 8 MiB, read a piece at a time for about two seconds (side by side, or
// on a cold disk one after another), are never all finished when the first line shows.
TEST_F(ProgressTest, CheckCountsFilesFinishedAndTheTimeLeftByBytes) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  for (const char* name : {"a", "b", "c", "d"}) Write(std::string("config/") + name, std::string(8 << 20, *name));
  ExpectOutcome(Run({"./config"}), kDone, 0);
  const Outcome got = Check({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}, .columns = 80});
  EXPECT_EQ(got.status, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0; (at = got.out.find("已检查 ", at)) != std::string::npos; ++at) {
    lines.push_back(got.out.substr(at, got.out.find('\033', at) - at));
  }
  ASSERT_FALSE(lines.empty()) << "no progress line:\n" << got.out;
  EXPECT_FALSE(lines.front().starts_with("已检查 4/4")) << "every file counted before it was finished";
  for (const std::string& line : lines) {
    if (!line.starts_with("已检查 4/4")) {
      EXPECT_NE(line.find("，剩余约 "), std::string::npos) << line;
    }
  }
}

TEST_F(ProgressTest, QuickRunOnATerminalLooksAsBefore) {
  Write("config/a.txt", "a");
  const Outcome got = Run({"./config"}, {.terminal = true});
  EXPECT_EQ(got.status, 0);
  if (config.windows) {
    EXPECT_NE(got.out.find("写入md5文件完成 ：）"), std::string::npos) << got.out;
    EXPECT_EQ(got.out.find("个文件"), std::string::npos) << got.out;
  } else {
    EXPECT_EQ(got.out, "写入md5文件完成 ：）\r\n");
  }
}

TEST_F(ProgressTest, NothingOnStandardErrorThatIsAPipe) {
  SlowTree();
  ExpectOutcome(Run({"./config"}, {.shim = true, .env = {kSlowReads}}), kDone, 0);
}

// Mid-run, and at the worst moment: right as the first line is out.
TEST_F(ProgressTest, InterruptErasesTheLine) {
  SKIP_UNDER_WINE("signals are delivered to Wine, not to the program");
  SlowTree();
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "as the first line is drawn" : "while the line is shown");
    std::vector<std::string> env = {kSlowReads};
    if (at_once) env.push_back("SHIM_INTERRUPT_AFTER=个文件");
    Child child = Start({"./config"}, {.terminal = true, .shim = true, .env = env});
    if (!at_once) {
      ASSERT_TRUE(WaitForOutput(child, "个文件")) << "no progress line: " << child.out_so_far;
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    }
    const Outcome got = Finish(child);
    EXPECT_EQ(got.status, 128 + SIGINT);
    EXPECT_NE(got.out.find("个文件"), std::string::npos) << "no progress line: " << got.out;
    EXPECT_EQ(Screen(got.out), std::vector<std::string>{}) << got.out;
  }
}

}  // namespace
}  // namespace e2e
