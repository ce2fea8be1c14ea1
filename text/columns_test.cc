#include "text/columns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "text/normalize.h"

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
      {"\xf0\x9f\x9a\x80", 2},          // U+1F680 rocket
      {"\xf0\x9f\x80\x84", 2},          // U+1F004 mahjong tile
      {"\xe2\x98\x94", 2},              // U+2614 umbrella with rain, an emoji
      {"\xf0\x9f\xa9\xb0", 2},          // U+1FA70 ballet shoes
      {"\xe2\x80\xa6", 2},              // "…", ambiguous: two on a Chinese console
      {"\xc3\xa9", 2},                  // é, ambiguous too
      {"\xd0\x96", 2},                  // Cyrillic Zhe, ambiguous
      {"\xe2\x82\xac", 2},              // the euro sign, ambiguous
      {"\xc5\x83", 1},                  // Ń is not
      {"\xea\xb0\x80", 2},              // a Hangul syllable
      {"\xe1\x84\x80\xe1\x85\xa1", 2},  // Hangul jamo: a wide lead, a vowel of none
      {"\xe2\x80\x8b", 0},              // zero width space
      {"\xff", 1},                      // not UTF-8: one "?"
  };
  for (const auto& c : kCases) EXPECT_EQ(Columns(c.text), c.columns) << c.text;
}

// The classic Windows console gives every UTF-16 unit a cell, a combining mark too.
TEST(Columns, AtLeastOnePerUtf16Unit) {
  const struct {
    std::string_view text;
    std::size_t columns;
  } kCases[] = {
      {"abc", 3},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},        // 中文
      {"e\xcc\x81", 2},                       // e and a combining acute accent
      {"\xe1\x84\x80\xe1\x85\xa1", 3},        // Hangul jamo: a wide lead, a vowel
      {"\xf0\x9f\x9a\x80", 2},                // U+1F680 rocket: two units
      {"\xf0\x90\x8c\x80", 2},                // U+10300, narrow: two units all the same
      {"\xe2\x80\x8b", 1},                    // zero width space
  };
  for (const auto& c : kCases) EXPECT_EQ(Columns(c.text, Cells::kUtf16Units), c.columns) << c.text;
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

TEST(Columns, EscapedShowsEveryByteThatCouldSteerTheTerminal) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } kCases[] = {
      {"a\nb", "a\\x0ab"},
      {"\033[2J", "\\x1b[2J"},
      {std::string_view("nul\0", 4), "nul\\x00"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                // CSI of C1
      {"a\xe2\x80\xae" "b", "a\\xe2\\x80\\xaeb"},     // right-to-left override
      {"\xff", "\\xff"},
      {"sub\\b.txt", "sub\\b.txt"},                       // a Windows path stays as it is
      {"sub\\xray", "sub\\xray"},
      // A backslash that could start an escape is doubled: "x" ESC and "x\x1b" differ.
      {"x\x1b", "x\\x1b"},
      {"x\\x1b", "x\\\\x1b"},
      {"a\\\\b", "a\\\\\\b"},
      // Before a character written escaped too: "\\" and byte 1, and the four characters "\\x01".
      {"\\\x01", "\\\\\\x01"},
      {"\\x01", "\\\\x01"},
      {"\\\xff", "\\\\\\xff"},
      {"a\xd8\x9c" "b", "a\\xd8\\x9cb"},                // U+061C, a bidirectional mark
      {"\xe2\x80\x8b", "\\xe2\\x80\\x8b"},               // zero-width space
      {"\xef\xbb\xbf" "a", "\\xef\\xbb\\xbfa"},           // a byte order mark
      {"\xe4\xb8\xad\xe6\x96\x87 x", "\xe4\xb8\xad\xe6\x96\x87 x"},
      // What makes a name other than its composed spelling, which looks the same.
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"cafe\xcc\x81", "cafe\\xcc\\x81"},
      {"\\\xe2\x84\xaa", "\\\\\\xe2\\x84\\xaa"},  // a backslash, KELVIN SIGN
  };
  for (const auto& c : kCases) EXPECT_EQ(Escaped(c.text), c.escaped) << c.escaped;
}

// No two texts are written alike: every text of up to five of these characters, each a
// different line.
TEST(Columns, EscapedTextsNeverLookAlike) {
  constexpr std::string_view kAlphabet("\\x01\x01\xff\x1b", 7);
  std::set<std::string> seen;
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      for (const char c : kAlphabet) longer.push_back(text + c);
    }
    for (const std::string& text : longer) {
      EXPECT_TRUE(seen.insert(Escaped(text)).second) << "written alike: " << Escaped(text);
    }
    texts = std::move(longer);
  }
}

// Spellings that are canonically equivalent look alike; each is written so that no two do.
TEST(Columns, EquivalentSpellingsAreNeverWrittenAlike) {
  const std::vector<std::vector<std::string>> kSpellings = {
      {"caf\xc3\xa9", "cafe\xcc\x81"},
      {"K.txt", "\xe2\x84\xaa.txt"},                          // KELVIN SIGN
      {"\xc3\x85", "A\xcc\x8a", "\xe2\x84\xab"},                // Å, and ANGSTROM SIGN
      {"\xe1\xba\xa5", "a\xcc\x82\xcc\x81", "\xc3\xa2\xcc\x81"},   // ấ
      {"\xe1\xba\xa1\xcc\x81", "a\xcc\xa3\xcc\x81", "a\xcc\x81\xcc\xa3"},
      {"\xea\xb0\x81", "\xea\xb0\x80\xe1\x86\xa8", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"},  // 각
  };
  for (const auto& spellings : kSpellings) {
    std::set<std::string> shown;
    for (const std::string& text : spellings) {
      EXPECT_TRUE(shown.insert(Decomposed(Escaped(text))).second) << "looks like another: " << Escaped(text);
    }
    EXPECT_EQ(Escaped(spellings[0]), spellings[0]) << "the composed spelling is written as it is";
  }
}

TEST(Columns, CutsWholeCharactersToFit) {
  const std::string_view kPath = "\xe4\xb8\xad\xe6\x96\x87\xe8\xb7\xaf\xe5\xbe\x84";  // 中文路径
  EXPECT_EQ(LastColumns("abcdef", 6), "abcdef");
  EXPECT_EQ(LastColumns("abcdef", 4), "\xe2\x80\xa6" "ef");  // "…" takes two
  EXPECT_EQ(LastColumns(kPath, 6), "\xe2\x80\xa6\xe8\xb7\xaf\xe5\xbe\x84");  // …路径
  EXPECT_EQ(LastColumns(kPath, 5), "\xe2\x80\xa6\xe5\xbe\x84");              // …径
  EXPECT_EQ(LastColumns(kPath, 1), "");
  EXPECT_EQ(LastColumns(kPath, 0), "");
  EXPECT_EQ(FirstColumns(kPath, 3), "\xe4\xb8\xad");
  EXPECT_EQ(FirstColumns("abc", 2), "ab");
  EXPECT_EQ(FirstColumns("abc", 9), "abc");
  // A mark stays with its letter: neither cut starts or ends between them.
  const std::string_view kAccents = "e\xcc\x81" "e\xcc\x81" "e\xcc\x81";  // three é, each e and a mark
  const std::string kLonger = "abcd" + std::string(kAccents);
  EXPECT_EQ(LastColumns(kLonger, 3), "\xe2\x80\xa6" "e\xcc\x81");
  EXPECT_EQ(LastColumns(kLonger, 4, Cells::kUtf16Units), "\xe2\x80\xa6" "e\xcc\x81");
  EXPECT_EQ(LastColumns(kLonger, 5, Cells::kUtf16Units), "\xe2\x80\xa6" "e\xcc\x81");
  EXPECT_EQ(FirstColumns(kAccents, 2), "e\xcc\x81" "e\xcc\x81");
  EXPECT_EQ(FirstColumns(kAccents, 3, Cells::kUtf16Units), "e\xcc\x81");
}

}  // namespace
}  // namespace text
