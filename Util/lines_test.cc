#include "Util/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Util {
namespace {

digest::Md5Hex Hex(char c) {
  digest::Md5Hex hex;
  hex.fill(c);
  return hex;
}

TEST(EntryLines, GiveBackEveryLine) {
  EntryLines lines;
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.begin(), lines.end());

  // Paths of every length that changes how a length is stored, and enough lines to fill
  // several blocks.
  std::vector<std::string> expected;
  const digest::Md5Hex a = Hex('a');
  for (std::size_t n : {0, 1, 93, 94, 95, 126, 127, 128, 16383, 16384, 300000}) {
    const std::string path(n, 'p');
    lines.Append(path, &a);
    expected.push_back(path + "|" + std::string(32, 'a') + "\r\n");
  }
  for (int i = 0; i < 20000; ++i) {
    // A name with a line end is written escaped: "/", and "\\", "\n", "\r" for what it holds.
    const std::string path = "dir\\" + std::to_string(i) + "|with a bar" + (i % 2 ? "\r\nand CR LF" : "");
    const std::string written =
        i % 2 ? "/dir\\\\" + std::to_string(i) + "|with a bar\\r\\nand CR LF" : path;
    lines.Append(path, i % 3 ? &a : nullptr);
    expected.push_back(written + "|" + (i % 3 ? std::string(32, 'a') : "") + "\r\n");
  }

  const auto expect_lines = [&] {
    std::vector<std::string> got;
    for (const std::string_view line : lines) got.emplace_back(line);
    EXPECT_EQ(lines.size(), expected.size());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;
  };
  expect_lines();

  // A line's digest amended, or taken away: every 7th of those with one, the first, and
  // the longest (alone in its block), among lines of every form and across blocks.
  const digest::Md5Hex b = Hex('b');
  EXPECT_TRUE(lines.Amend("", &b));
  expected[0] = "|" + std::string(32, 'b') + "\r\n";
  EXPECT_TRUE(lines.Amend(std::string(300000, 'p'), nullptr));
  expected[10] = std::string(300000, 'p') + "|\r\n";
  for (int i = 1; i < 20000; i += 7) {
    if (i % 3 == 0) continue;
    const std::string path = "dir\\" + std::to_string(i) + "|with a bar" + (i % 2 ? "\r\nand CR LF" : "");
    EXPECT_TRUE(lines.Amend(path, i % 2 ? nullptr : &b)) << i;
    std::string& line = expected[11 + static_cast<std::size_t>(i)];
    line = line.substr(0, line.size() - 34) + (i % 2 ? "" : std::string(32, 'b')) + "\r\n";
  }
  EXPECT_FALSE(lines.Amend("dir\\0|with a bar", &b)) << "a line without a digest";
  EXPECT_FALSE(lines.Amend("nowhere", &b));
  expect_lines();
}

}  // namespace
}  // namespace Util
