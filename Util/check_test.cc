/*
 * Tests reading a checksum list and comparing a walk with it, on strings alone: no disk is touched
 * and nothing is hashed. The reading tests pass text to ListedFiles::Read and look paths up
 * through Paths, which uses up the entries it finds. The checker tests replay a row's walk through
 * Checker::File, call Finish, then compare the reported lines, in order, and the counts.
 */
#include "Util/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Util {
namespace {

using platform::kPathSeparator;

// Real MD5 digests of the strings beside them. Nothing here computes a digest, so these three only
// need to be distinct and 32 lowercase hex digits long.
constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";    // "a"
constexpr char kB[] = "92eb5ffee6ae2fec3ad71c777531578f";    // "b"
constexpr char kC[] = "4a8a08f09d37b73795649038408b5f33";    // "c"
// This one must be the real value: a case below expects files with the empty file's digest never
// to be paired as a move.
constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";  // no bytes

// Looks up each walked path and joins what is found as "path|digest", in the list's own spelling.
// Paths without an entry are dropped, so the result may be shorter than walked. Find marks entries
// as found, so a repeated call does not find them again.
std::vector<std::string> Paths(ListedFiles& listed, const std::vector<std::string>& walked) {
  std::vector<std::string> found;
  for (const std::string& path : walked) {
    if (auto entry = listed.Find(path)) found.push_back(std::string(entry->path) + "|" + std::string(entry->digest));
  }
  return found;
}

struct ListCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;  // "path|digest", as found by walking them in order
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListReadTest : public testing::TestWithParam<ListCase> {};

TEST_P(ListReadTest, ReadsEveryEntry) {
  const ListCase& c = GetParam();
  auto listed = ListedFiles::Read(c.text);
  // The message is evaluated only when the assertion fails, which is the only time error() may be
  // called.
  ASSERT_TRUE(listed.has_value()) << "line " << listed.error();
  EXPECT_EQ(listed->size(), c.entries.size());
  std::vector<std::string> paths;
  // Cuts at the last bar because names may hold bars: "sub|b|" followed by a digest gives "sub|b".
  for (const std::string& entry : c.entries) paths.push_back(entry.substr(0, entry.rfind('|')));
  EXPECT_EQ(Paths(*listed, paths), c.entries);
  EXPECT_TRUE(listed->NotFound().empty());
}

const std::string kLine = std::string("a|") + kA;

// The names with a NUL are built with an explicit length of 5, as the string would otherwise end
// at the NUL and lose the x.
INSTANTIATE_TEST_SUITE_P(
    Table, ListReadTest,
    testing::Values(
        ListCase{"AsSumwalkWritesIt", kLine + "\r\nsub|b|" + kB + "\r\nlocked|\r\n",
                 {kLine, std::string("sub|b|") + kB, "locked|"}},
        ListCase{"Empty", "", {}},
        ListCase{"ByteOrderMarkAlone", "\xef\xbb\xbf", {}},
        ListCase{"ByteOrderMark", "\xef\xbb\xbf" + kLine + "\r\n", {kLine}},
        ListCase{"LineFeedsAlone", kLine + "\nb|" + kB + "\n", {kLine, std::string("b|") + kB}},
        ListCase{"NoLineEndAtTheEnd", kLine + "\r\nb|", {kLine, "b|"}},
        ListCase{"NameWithALineFeed", std::string("two\nlines|") + kA + "\r\n" + kLine + "\r\n",
                 {std::string("two\nlines|") + kA, kLine}},
        ListCase{"HostileNames", std::string("../../etc/shadow|") + kA + "\r\n/etc/passwd|\r\n" +
                                     std::string("nul\0x", 5) + "|\r\n\033[2J|\r\n",
                 {std::string("../../etc/shadow|") + kA, "/etc/passwd|", std::string("nul\0x", 5) + "|",
                  "\033[2J|"}}),
    [](const testing::TestParamInfo<ListCase>& p) { return p.param.name; });

TEST(ListRead, GivesTheNumberOfAMalformedLine) {
  // The two-line cases expect 2 because their first line is valid. In the row ending in CR LF LF,
  // the first line settles on CR LF as the separator, so the last LF is a second line without a
  // bar.
  const struct {
    std::string text;
    std::size_t line;
  } kCases[] = {
      {"no bar\r\n", 1},
      {kLine + "\r\n|" + kA + "\r\n", 2},                        // no path
      {kLine + "\r\nb|" + std::string(kA).substr(1) + "\r\n", 2},  // 31 digits
      {kLine + "\r\nb|0CC175B9C0F1B6A831C399E269772661\r\n", 2},   // upper case
      {kLine + "\r\nb|" + kA + " \r\n", 2},
      {kLine + "\r\n\r\n", 2},                                  // an empty line
      {kLine + "\r\n\n", 2},
      {kLine + "\nb|" + kB + "\r", 2},  // split at LF: a CR at the end of the digest
      {"\r\n", 1},
      {"\xef\xbb\xbf\xef\xbb\xbf" + kLine, 1},  // a second mark is part of the name: fine
  };
  for (const auto& c : kCases) {
    auto listed = ListedFiles::Read(c.text);
    if (c.text.starts_with("\xef\xbb\xbf\xef\xbb\xbf")) {
      EXPECT_TRUE(listed.has_value());
      // error() may be called only when Read failed, so this accepted text must skip the checks
      // below.
      continue;
    }
    ASSERT_FALSE(listed.has_value()) << c.text;
    EXPECT_EQ(listed.error(), c.line) << c.text;
  }
}

TEST(ListRead, FindsEachEntryOnceAsWrittenFirst) {
  const std::string other = platform::kNamesIgnoreCase ? "sub/x" : "sub\\x";
  const std::string mine = std::string("sub") + kPathSeparator + "x";
  // The other spelling is listed first, so getting kB before kA shows that the exact match
  // decides, not list order. Looking up the same path three times yields two entries, as the third
  // Find has none left to give.
  auto listed = ListedFiles::Read(other + "|" + kA + "\r\n" + mine + "|" + kB + "\r\n");
  ASSERT_TRUE(listed.has_value());
  // The entry written as the walk gives it wins, the other one is found through the other
  // platform's separator.
  EXPECT_EQ(Paths(*listed, {mine, mine, mine}), (std::vector<std::string>{mine + "|" + kB, other + "|" + kA}));

  auto cased = ListedFiles::Read(std::string("Dir") + kPathSeparator + "File.TXT|" + kA + "\r\n");
  ASSERT_TRUE(cased.has_value());
  const std::string lower = std::string("dir") + kPathSeparator + "file.txt";
  EXPECT_EQ(Paths(*cased, {lower}).size(), platform::kNamesIgnoreCase ? 1u : 0u);
}

// A walk, each file a path and its digest ("" when it could not be read whole).
using Walked = std::vector<std::pair<std::string, std::string>>;

struct CheckCase {
  const char* name;
  std::string list;
  Walked walked;
  std::vector<std::string> report;
  CheckCounts counts;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckerTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckerTest, ReportsInOrderAndCounts) {
  const CheckCase& c = GetParam();
  auto listed = ListedFiles::Read(c.list);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> report;
  Checker checker(*listed, [&report](std::string_view line) { report.emplace_back(line); });
  for (const auto& [path, digest] : c.walked) {
    digest::Md5Hex hex;
    std::ranges::copy(digest.substr(0, hex.size()), hex.begin());
    // A null digest stands for a file that could not be read. In that case hex has not been filled
    // and must not be passed.
    checker.File(path, digest.empty() ? nullptr : &hex);
  }
  // New files held back as possible moves, the moves themselves and the missing files are reported
  // only here, so Finish has to follow the last File.
  const CheckCounts counts = checker.Finish();
  EXPECT_EQ(report, c.report);
  EXPECT_EQ(counts.same, c.counts.same);
  EXPECT_EQ(counts.changed, c.counts.changed);
  EXPECT_EQ(counts.unreadable, c.counts.unreadable);
  EXPECT_EQ(counts.missing, c.counts.missing);
  EXPECT_EQ(counts.added, c.counts.added);
  EXPECT_EQ(counts.moved, c.counts.moved);
  EXPECT_EQ(counts.unverified, c.counts.unverified);
}

std::string L(const std::string& path, const std::string& digest) { return path + "|" + digest + "\r\n"; }

// In MovedNotMissingAndNew, new has the digest listed for old, so it waits, while other matches no
// listed digest and is reported first; Finish then pairs new with old and finds gone missing. In
// NoMoveWhereTwoCouldBeIt, kA is listed twice but walked once, and kB is listed once but walked
// twice, so neither pairs one to one and all six stay separate lines. A new file that cannot be
// read counts as added, not unreadable, as locked2 shows.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckerTest,
    testing::Values(
        CheckCase{"Same", L("a", kA) + L("b", kB), {{"a", kA}, {"b", kB}}, {}, {.same = 2}},
        CheckCase{"ChangedAndUnreadableAsTheyCome",
                  L("a", kA) + L("b", kB) + L("c", kC),
                  {{"a", kB}, {"b", ""}, {"c", kC}},
                  {"已更改：a", "无法读取：b"},
                  {.same = 1, .changed = 1, .unreadable = 1}},
        CheckCase{"MissingInListOrderAfterTheNewOnes",
                  L("z", kA) + L("m", kB) + L("a", kC),
                  {{"n", kEmpty}},
                  {"新增：n", "缺失：z", "缺失：m", "缺失：a"},
                  {.missing = 3, .added = 1}},
        // A move is one missing file and one new file with the same digest.
        CheckCase{"MovedNotMissingAndNew",
                  L("old", kA) + L("gone", kB),
                  {{"new", kA}, {"other", kC}},
                  {"新增：other", "已移动：old → new", "缺失：gone"},
                  {.missing = 1, .added = 1, .moved = 1}},
        // Two of either side: no telling which went where.
        CheckCase{"NoMoveWhereTwoCouldBeIt",
                  L("old1", kA) + L("old2", kA) + L("gone", kB),
                  {{"new1", kA}, {"new2", kB}, {"new3", kB}},
                  {"新增：new1", "新增：new2", "新增：new3", "缺失：old1", "缺失：old2", "缺失：gone"},
                  {.missing = 3, .added = 3}},
        CheckCase{"NeverAMoveOfTheEmptyFileOrAnEmptyDigest",
                  L("empty", kEmpty) + L("locked", ""),
                  {{"empty2", kEmpty}, {"locked2", ""}},
                  {"新增：empty2", "新增：locked2", "缺失：empty"},
                  {.missing = 1, .added = 2, .unverified = 1}},
        // Listed with an empty digest: never a difference, found or not.
        CheckCase{"EmptyDigestIsUnverified",
                  L("locked", "") + L("gone", "") + L("a", kA),
                  {{"a", kA}, {"locked", kB}},
                  {},
                  {.same = 1, .unverified = 2}},
        CheckCase{"NamesEitherPlatformLeavesOut",
                  L("MD5.TXT", kA) + L("sub/md5.txt", kA) + L("a", kA),
                  {{"a", kA}, {"x/Md5.Txt", kB}, {"md5.txt.sumwalk-0123456789ab.tmp", kB}},
                  {},
                  {.same = 1}},
        CheckCase{"PathsAreEscaped",
                  L("\033]0;x\007", kA),
                  {{"\xe2\x80\xae" "new\n", kB}},
                  {"新增：\\xe2\\x80\\xaenew\\x0a", "缺失：\\x1b]0;x\\x07"},
                  {.missing = 1, .added = 1}}),
    [](const testing::TestParamInfo<CheckCase>& p) { return p.param.name; });

}  // namespace
}  // namespace Util
