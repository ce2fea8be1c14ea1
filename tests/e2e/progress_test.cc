// Progress on long runs.
#include "tests/e2e/harness.h"

#include <signal.h>

#include <cctype>

namespace e2e {
namespace {

// The lines a terminal shows after these bytes. It knows CR, LF, erasing to the end of the
// line and colours, which is all the tool sends; a character takes one cell.
std::vector<std::string> Screen(std::string_view bytes) {
  std::vector<std::vector<std::string>> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c == '\033' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      if (end < bytes.size() && bytes[end] == 'K') lines[row].resize(std::min(lines[row].size(), column));
      at = end + 1;
      continue;
    }
    if (c == '\r') {
      column = 0;
      ++at;
      continue;
    }
    if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
      ++at;
      continue;
    }
    const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (lines[row].size() <= column) lines[row].resize(column + 1, " ");
    lines[row][column++] = std::string(bytes.substr(at, length));
    at += length;
  }
  std::vector<std::string> screen;
  for (const auto& cells : lines) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    screen.push_back(line);
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

// Columns the way the tool counts them, for the characters of these tests.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    columns += length == 3 && c != 0xe2 ? 2 : 1;  // CJK and full-width forms; "…" is one
    at += length;
  }
  return columns;
}

class ProgressTest : public E2eTest {
 protected:
  // A tree that the shim makes take about two seconds: longer than the tool stays quiet.
  void SlowTree() {
    for (int i = 0; i < 80; ++i) {
      Write("config/" + std::string(40, 'd') + "/\xe6\x96\x87\xe4\xbb\xb6" + Numbered('f', i), "a");
    }
  }
  static constexpr char kSlowReads[] = "SHIM_READ_DELAY_US=25000";
};

TEST_F(ProgressTest, LineOnALongRunFitsAndIsGoneAtTheEnd) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  SlowTree();
  const Outcome got = Run({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}});

  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("个文件"), std::string::npos) << "no progress line:\n" << got.out;
  EXPECT_EQ(Screen(got.out), std::vector<std::string>{"写入md5文件完成 ：）"}) << got.out;
  // Every line drawn leaves the last column free, so that it never wraps.
  for (std::size_t at = 0; (at = got.out.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = got.out.find('\033', at);
    if (end == std::string::npos) break;
    EXPECT_LT(Columns(got.out.substr(at + 1, end - at - 1)), std::size_t{kTerminalColumns});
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
