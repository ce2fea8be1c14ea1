#include "text/columns.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Columns, WideCharactersTakeTwoAndMarksNone) {
  const struct {
    std::string_view text;
    std::size_t columns;
  } kCases[] = {
      {"", 0},
      {"abc", 3},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // 中文
      {"\xef\xbd\x81", 2},              // fullwidth a
      {"e\xcc\x81", 1},                 // e and a combining acute accent
      {"\xf0\x9f\x98\x80", 2},          // an emoji
      {"\xea\xb0\x80", 2},              // a Hangul syllable
      {"\xff", 1},                      // not UTF-8: one "?"
  };
  for (const auto& c : kCases) EXPECT_EQ(Columns(c.text), c.columns) << c.text;
}

TEST(Columns, NamesCannotSteerTheTerminal) {
  const struct {
    std::string_view text;
    std::string_view printable;
  } kCases[] = {
      {"a\nb", "a?b"},
      {"\033[31mred", "?[31mred"},  // ESC
      {"\xc2\x9b" "2J", "?2J"},      // CSI of C1
      {"x\x7fy", "x?y"},
      {"a\xe2\x80\xae" "b", "a?b"},  // right-to-left override
      {"\xff\xfe", "??"},
      {"\xed\xa0\x80", "???"},  // a surrogate is not UTF-8
      {"\xe4\xb8\xad\xe6\x96\x87.txt", "\xe4\xb8\xad\xe6\x96\x87.txt"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Printable(c.text), c.printable) << c.text;
}

TEST(Columns, CutsWholeCharactersToFit) {
  const std::string_view kPath = "\xe4\xb8\xad\xe6\x96\x87\xe8\xb7\xaf\xe5\xbe\x84";  // 中文路径
  EXPECT_EQ(LastColumns("abcdef", 6), "abcdef");
  EXPECT_EQ(LastColumns("abcdef", 4), "\xe2\x80\xa6" "def");
  EXPECT_EQ(LastColumns(kPath, 5), "\xe2\x80\xa6\xe8\xb7\xaf\xe5\xbe\x84");  // …路径
  EXPECT_EQ(LastColumns(kPath, 4), "\xe2\x80\xa6\xe5\xbe\x84");              // …径
  EXPECT_EQ(LastColumns(kPath, 0), "");
  EXPECT_EQ(FirstColumns(kPath, 3), "\xe4\xb8\xad");
  EXPECT_EQ(FirstColumns("abc", 2), "ab");
  EXPECT_EQ(FirstColumns("abc", 9), "abc");
}

}  // namespace
}  // namespace text
