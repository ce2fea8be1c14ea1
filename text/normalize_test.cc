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

std::string Utf8Of(const std::string& hex_code_points) {
  std::string out;
  std::istringstream in(hex_code_points);
  for (std::string part; in >> part;) AppendUtf8(out, static_cast<std::uint32_t>(std::stoul(part, nullptr, 16)));
  return out;
}

// Every line of the Unicode Character Database's own test: NFD(c1) = NFD(c2) = NFD(c3) = c3.
// The tests' CMake file unpacks it from Debian's unicode-data.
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
    ++lines;
  }
  EXPECT_GT(lines, 10000);
}

}  // namespace
}  // namespace text
