#include "text/normalize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/wtf8.h"

namespace text {
namespace {

TEST(Normalize, DecomposesAndOrdersMarks) {
  const struct {
    const char* text;
    const char* decomposed;
  } kCases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "cafe\xcc\x81"},                             // é
      {"cafe\xcc\x81", "cafe\xcc\x81"},                            // already
      {"\xe1\xba\xa5", "a\xcc\x82\xcc\x81"},                       // ấ, two levels
      {"a\xcc\x81\xcc\xa3", "a\xcc\xa3\xcc\x81"},                  // marks in class order
      {"\xea\xb0\x81", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"},  // 각, Hangul by rule
      {"\xff" "e\xcc\x81", "\xff" "e\xcc\x81"},                   // not UTF-8: kept
  };
  for (const auto& c : kCases) EXPECT_EQ(Decomposed(c.text), c.decomposed) << c.text;
}

// What makes a text other than its composed spelling: the marks of a decomposed letter, a
// letter that never stays (Kelvin's K), marks out of order, Hangul by rule; not the first
// letter of each piece, nor what composes to itself (Hebrew's points, a byte not UTF-8).
TEST(Normalize, TellsWhatIsNotComposed) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  const struct {
    const char* text;
    Ranges uncomposed;
  } kCases[] = {
      {"plain", {}},
      {"caf\xc3\xa9", {}},
      {"cafe\xcc\x81", {{4, 6}}},
      {"e\xcc\x81/e\xcc\x81", {{1, 3}, {5, 7}}},
      {"\xe2\x84\xaa", {{0, 3}}},                              // KELVIN SIGN, K composed
      {"a\xcc\x81\xcc\xa3", {{1, 5}}},                          // marks out of class order
      {"\xe1\xba\xa1\xcc\x81", {}},                              // ạ́ as NFC has it
      {"\xea\xb0\x80\xe1\x86\xa8", {{3, 6}}},                   // 가 and a trailing jamo: 각
      {"\xd7\xa9\xd7\x81", {}},                                  // shin and its dot
      {"\xcc\x81x", {}},                                          // a mark first stays
      {"\xff\xcc\x81", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Uncomposed(c.text), c.uncomposed) << c.text;
}

std::string Utf8Of(const std::string& hex_code_points) {
  std::string out;
  std::istringstream in(hex_code_points);
  for (std::string part; in >> part;) AppendUtf8(out, static_cast<std::uint32_t>(std::stoul(part, nullptr, 16)));
  return out;
}

// Every line of the Unicode Character Database's own test: NFD(c1) = NFD(c2) = NFD(c3) = c3,
// and of c1 to c3 only c2 is NFC, as of c4 and c5 only c4. The tests' CMake file unpacks it
// from Debian's unicode-data.
TEST(Normalize, AgreesWithTheUnicodeTests) {
  std::ifstream in(SUMWALK_NORMALIZATION_TEST);
  ASSERT_TRUE(in.good()) << "no " << SUMWALK_NORMALIZATION_TEST << " (from Debian's unicode-data)";
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ';') && columns.size() < 5;) columns.push_back(field);
    ASSERT_EQ(columns.size(), 5u) << line;
    const std::string nfd = Utf8Of(columns[2]);
    for (int c : {0, 1, 2}) ASSERT_EQ(Decomposed(Utf8Of(columns[c])), nfd) << line;
    for (int c : {0, 1, 2, 3, 4}) {
      ASSERT_EQ(Uncomposed(Utf8Of(columns[c])).empty(), columns[c] == columns[c < 3 ? 1 : 3]) << c << ": " << line;
    }
    ++lines;
  }
  EXPECT_GT(lines, 10000);
}

}  // namespace
}  // namespace text
