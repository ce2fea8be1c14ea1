#include "check/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/list_reader.h"

namespace check {
namespace {

using platform::kPathSeparator;

constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";      // "a"
constexpr char kB[] = "92eb5ffee6ae2fec3ad71c777531578f";      // "b"
constexpr char kC[] = "4a8a08f09d37b73795649038408b5f33";      // "c"
constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";  // no bytes

class TextList final : public platform::ListFile {
 public:
  explicit TextList(std::string text) : text_(std::move(text)) {}
  platform::Result<std::size_t> Read(std::span<char> into) override {
    const std::size_t n = std::min(into.size(), text_.size() - at_);
    text_.copy(into.data(), n, at_);
    at_ += n;
    return n;
  }
  std::uint64_t size() const override { return text_.size(); }
  platform::FileId id() const override { return {}; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// A walk, each file a path and its digest ("" when it could not be read whole, kDenied when
// that was for want of permission, kUnlistable for a folder that could not be looked into).
constexpr char kUnlistable[] = "unlistable";
constexpr char kDenied[] = "denied";
using Walked = std::vector<std::pair<std::string, std::string>>;

struct CheckCase {
  const char* name;
  std::string list;
  Walked walked;
  std::vector<std::string> report;
  CheckCounts counts;
  bool tsv = false;  // and the summary line at the end
  bool summary = false;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The report of a check of the walk against the list, a line at a time, and the counts.
std::vector<std::string> Check(const std::string& list, const Walked& walked, bool tsv, CheckCounts* counts,
                               bool summary = false) {
  TextList file(list);
  auto listed = ReadList(file, std::uint64_t{1} << 30);
  EXPECT_TRUE(listed.has_value());
  std::string out;
  Report report(
      tsv,
      [&out](std::string_view text) {
        out.append(text);
        return true;
      },
      [&out](std::string_view text) {
        out.append("stderr ").append(text);
        return true;
      });
  Checker checker(*listed, report);
  for (const auto& [path, digest] : walked) {
    if (digest == kUnlistable) {
      checker.Unlistable(path, std::make_error_code(std::errc::permission_denied));
      continue;
    }
    if (digest == kDenied) {
      checker.Unread(path, std::make_error_code(std::errc::permission_denied));
      checker.File(path, nullptr);
      continue;
    }
    digest::Md5Hex hex;
    std::ranges::copy(digest.substr(0, hex.size()), hex.begin());
    checker.File(path, digest.empty() ? nullptr : &hex);
  }
  *counts = checker.Finish();
  if (summary) report.Summary(*counts);
  report.Flush();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class CheckerTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckerTest, ReportsInOrderAndCounts) {
  const CheckCase& c = GetParam();
  CheckCounts counts;
  EXPECT_EQ(Check(c.list, c.walked, c.tsv, &counts, c.summary || c.tsv), c.report);
  EXPECT_EQ(counts.same, c.counts.same);
  EXPECT_EQ(counts.changed, c.counts.changed);
  EXPECT_EQ(counts.unreadable, c.counts.unreadable);
  EXPECT_EQ(counts.missing, c.counts.missing);
  EXPECT_EQ(counts.added, c.counts.added);
  EXPECT_EQ(counts.moved, c.counts.moved);
  EXPECT_EQ(counts.unverified, c.counts.unverified);
  EXPECT_EQ(counts.conflicting, c.counts.conflicting);
}

std::string L(const std::string& path, const std::string& digest) { return path + "|" + digest + "\r\n"; }
// Joined by the separator of the platform.
std::string P(const std::string& dir, const std::string& name) { return dir + kPathSeparator + name; }
const std::string kOther(1, kPathSeparator == '/' ? '\\' : '/');

INSTANTIATE_TEST_SUITE_P(
    Table, CheckerTest,
    testing::Values(
        CheckCase{"Same", L("a", kA) + L("b", kB), {{"a", kA}, {"b", kB}}, {}, {.same = 2}},
        CheckCase{"ChangedAndUnreadableAsTheyCome",
                  L("a", kA) + L("b", kB) + L("c", kC),
                  {{"a", kB}, {"b", kDenied}, {"c", kC}},
                  {"已更改：a", "无法读取：b：没有权限"},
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
        // Named with why, in walk order; what the list holds below it is unreadable, for
        // that reason, where the walk would have found it, not missing, and a folder whose
        // name merely starts alike is not below it.
        CheckCase{"FolderThatCannotBeLookedInto",
                  L("a", kA) + L(P(P("sub", "c"), "d"), kC) + L("z", kB) + L(P("sub", "b"), kB) + L(P("sub2", "e"), kA),
                  {{"a", kB}, {"sub", kUnlistable}, {"z", kA}},
                  {"已更改：a", "stderr sub：没有权限", "无法读取：" + P("sub", "b") + "：没有权限",
                   "无法读取：" + P(P("sub", "c"), "d") + "：没有权限", "已更改：z", "缺失：" + P("sub2", "e")},
                  {.changed = 2, .unreadable = 2, .missing = 1}},
        // Below it as another platform's list reads it: it may be a file's name here, so it
        // waits for the end.
        CheckCase{"BelowAFolderThatCannotBeLookedIntoReadAcross",
                  L("sub" + std::string(1, kPathSeparator == '/' ? '\\' : '/') + "b", kB) + L("z", kA),
                  {{"sub", kUnlistable}, {"z", kB}},
                  {"stderr sub：没有权限", "已更改：z",
                   std::string("无法读取：sub") + (kPathSeparator == '/' ? "\\" : "/") + "b：没有权限"},
                  {.changed = 1, .unreadable = 1}},
        // Left out where this platform's walk leaves them out, a listed path cut where this
        // platform reads a separator: on Linux "backup\md5.txt" (what a zip made on Windows
        // unpacks to), "x\sumwalk" and "MD5.TXT" are files like any other, and lost ones are
        // missing; on Windows, where the walk never comes to them, they are not.
        // A file below such a folder may be there still: never the source of a move.
        CheckCase{"NeverMovedFromAFolderThatCannotBeLookedInto",
                  L(P("locked", "f"), kA) + L(P("locked", "g"), kB),
                  {{"copy", kA}, {"locked", kUnlistable}},
                  {"stderr locked：没有权限", "无法读取：" + P("locked", "f") + "：没有权限",
                   "无法读取：" + P("locked", "g") + "：没有权限", "新增：copy"},
                  {.unreadable = 2, .added = 1}},
        CheckCase{"NamesThisPlatformLeavesOut",
                  L("MD5.TXT", kA) + L("sub/md5.txt", kA) + L("backup\\md5.txt", kA) + L("x\\sumwalk", kB) +
                      L("a", kA) + L("sub/md5.txt.sumwalk-0123456789ab.tmp", kA),
                  {{"a", kA}},
                  kPathSeparator == '/'
                      ? std::vector<std::string>{"缺失：MD5.TXT", "缺失：backup\\md5.txt", "缺失：x\\sumwalk"}
                      : std::vector<std::string>{},
                  {.same = 1, .missing = kPathSeparator == '/' ? 3u : 0u}},
        // A name of the tree is cut at this platform's separator only: on Linux, a file named
        // "x\\md5.txt" is a file of its own.
        CheckCase{"NameWithTheOtherSeparatorIsItsOwn",
                  L("a", kA),
                  {{"a", kA}, {"x" + kOther + "md5.txt", kB}},
                  {kPathSeparator == '/' ? "新增：x\\md5.txt" : "新增：x/md5.txt"},
                  {.same = 1, .added = 1}},
        CheckCase{"PathsAreEscaped",
                  L("\033]0;x\007", kA),
                  {{"\xe2\x80\xae" "new\n", kB}},
                  {"新增：\\xe2\\x80\\xaenew\\x0a", "缺失：\\x1b]0;x\\x07"},
                  {.missing = 1, .added = 1}},
        // Never a present file called missing: a path listed twice alike is one entry, listed
        // twice with other digests one finding, where the walk finds it or at the end.
        CheckCase{"ListedTwice",
                  L("a", kA) + L("b", kB) + L("a", kA) + L("b", kC) + L("gone", kA) + L("gone", kB),
                  {{"a", kA}, {"b", kB}},
                  // Too wide for one line of 80 columns: broken after a comma.
                  {"清单矛盾：b", "清单矛盾：gone", "检查完成：一致 1，已更改 0，无法读取 0，缺失 0，新增 0，已移动 0，未校验 0，",
                   "          清单矛盾 2"},
                  {.same = 1, .conflicting = 2},
                  false,
                  true},
        CheckCase{"ForScripts",
                  L("a", kA) + L("b", kB) + L("c", kC) + L("gone", kEmpty),
                  {{"a", kB}, {"b", kDenied}, {"new\tx", kEmpty}, {"renamed", kC}},
                  {"changed\ta", "unreadable\tb\tdenied", "new\tnew\\x09x", "moved\tc\trenamed", "missing\tgone",
                   "summary\tsame=0\tchanged=1\tunreadable=1\tmissing=1\tnew=1\tmoved=1\tunverified=0\tconflicting=0\tdamaged=0"},
                  {.changed = 1, .unreadable = 1, .missing = 1, .added = 1, .moved = 1},
                  true}),
    [](const testing::TestParamInfo<CheckCase>& p) { return p.param.name; });

// A listed path that only the other platform's reading matches waits until the walk has
// passed the place where a file of that very path would be: where one comes, it takes its
// own line, and the other file is new.
TEST(Checker, AMatchAsWrittenWinsOverOneReadAcross) {
  if (kPathSeparator != '/') GTEST_SKIP() << "on Windows no name holds the other separator";
  const std::string list = L("a\\b", kA) + L("z", kC);
  CheckCounts counts;
  // Walk order: the directory a (and a/b in it), then the file "a\b", then z.
  EXPECT_EQ(Check(list, {{"a/b", kB}, {"a\\b", kA}, {"z", kC}}, false, &counts),
            std::vector<std::string>{"新增：a/b"});
  EXPECT_EQ(counts.same, 2u);
  EXPECT_EQ(counts.added, 1u);
  // Without a file of the listed path, the one read across is checked against it.
  EXPECT_EQ(Check(list, {{"a/b", kB}, {"z", kC}}, false, &counts), std::vector<std::string>{"已更改：a/b"});
}

// A match read across waits only where a file of the listed path as written may still come,
// as the walk's listings tell: else it is settled at once, and nothing waits (a Windows list
// of a tree under one folder would hold every match until the walk left it).
TEST(Checker, AMatchReadAcrossWaitsOnlyWhereTheTreeMayHoldThatPath) {
  if (kPathSeparator != '/') GTEST_SKIP() << "on Windows no name holds the other separator";
  for (const bool named_so : {false, true}) {
    SCOPED_TRACE(named_so ? "a file a\\b at the root" : "no file a\\b");
    TextList file(L("a\\b", kA) + L("z", kC));
    auto listed = ReadList(file, std::uint64_t{1} << 30);
    ASSERT_TRUE(listed.has_value());
    std::string out;
    Report report(false, [&out](std::string_view text) {
      out.append(text);
      return true;
    });
    platform::Listing root, a;
    root.Add("a", platform::EntryType::kDirectory);
    root.Add("z", platform::EntryType::kFile);
    if (named_so) root.Add("a\\b", platform::EntryType::kFile);
    root.Sort();
    a.Add("b", platform::EntryType::kFile);
    Util::WalkPosition position;
    position.Enter({}, root);
    position.Enter("a", a);
    Checker checker(*listed, report, {}, &position);
    digest::Md5Hex b;
    std::ranges::copy(std::string_view(kB), b.begin());
    checker.File("a/b", &b);
    report.Flush();
    EXPECT_EQ(out, named_so ? "" : "已更改：a/b\n");
  }
}

// Which listed path a file matches across platforms never depends on the list's order: a path
// whose match read across is taken by a file of that very path goes on to the next one, and
// of several the one with the file's digest is taken.
TEST(Checker, MatchesAcrossPlatformsWhateverTheListsOrder) {
  if (kPathSeparator != '/') GTEST_SKIP() << "on Windows no name holds the other separator";
  const struct {
    std::vector<std::string> lines;
    Walked walked;  // in walk order
    std::vector<std::string> report;
    std::uint64_t same;
  } kCases[] = {
      // The file "c" in the folder "a\b", and a/b/c, whose line is "a\b\c".
      {{L("a\\b/c", kA), L("a\\b\\c", kB)}, {{"a/b/c", kB}, {"a\\b/c", kA}}, {}, 2},
      {{L("a\\b/c", kA), L("a\\b\\c", kB)}, {{"a/b/c", kB}}, {"缺失：a\\b/c"}, 1},
      // Neither has its digest: the first in byte order, taken as written, then the other.
      {{L("a\\b/c", kA), L("a\\b\\c", kB)}, {{"a/b/c", kC}, {"a\\b/c", kA}}, {"已更改：a/b/c"}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines[0]);
    std::vector<std::string> lines = c.lines;
    std::ranges::sort(lines);
    do {
      std::string list;
      for (const std::string& line : lines) list += line;
      CheckCounts counts;
      EXPECT_EQ(Check(list, c.walked, false, &counts), c.report) << list;
      EXPECT_EQ(counts.same, c.same) << list;
    } while (std::ranges::next_permutation(lines).found);
  }
}

// On Linux ".\\notes" is a name like any other; a Windows list's ".\\" at the start is read
// across as "./" is.
TEST(Checker, DotBackslashIsANameOnLinux) {
  if (kPathSeparator != '/') GTEST_SKIP() << "on Windows no name holds a backslash";
  CheckCounts counts;
  EXPECT_EQ(Check(L(".\\notes", kA) + L("notes", kB) + L(".\\sub\\c", kC),
                  {{".\\notes", kC}, {"notes", kB}, {"sub/c", kC}}, false, &counts),
            std::vector<std::string>{"已更改：.\\notes"});
  EXPECT_EQ(counts.same, 2u);
}

// On Linux, where a name is any bytes, a list whose paths that are not UTF-8 match no file is
// likely of another encoding: said once, after the report, which stays true.
TEST(Checker, SaysAListIsLikelyOfAnotherEncoding) {
  if (platform::kNamesAreUnicode) GTEST_SKIP() << "the list is refused where names are Unicode";
  const std::string list = L("\xd6\xd0.txt", kA) + L("\xce\xc4.txt", kB) + L("c", kC);
  CheckCounts counts;
  EXPECT_EQ(Check(list, {{"c", kC}, {"\xe4\xb8\xad.txt", kA}, {"\xe6\x96\x87.txt", kB}}, false, &counts),
            (std::vector<std::string>{"已移动：\\xd6\\xd0.txt → \xe4\xb8\xad.txt",
                                      "已移动：\\xce\\xc4.txt → \xe6\x96\x87.txt",
                                      "stderr 清单中有 2 个路径不是 UTF-8，目录中一个也没有：",
                                      "清单也许是 GBK 等其他编码，请转为 UTF-8 再检查"}));
  // One of them found: the list's names are the tree's; the one not found is missing.
  EXPECT_EQ(Check(list, {{"c", kC}, {"\xd6\xd0.txt", kA}}, false, &counts),
            std::vector<std::string>{"缺失：\\xce\\xc4.txt"});
}

TEST(Checker, WalkOrderIsNameByName) {
  const std::string a = P("a", "z"), b = "a.txt", c = P(P("a", "b"), "c");
  EXPECT_TRUE(WalkOrderBefore(a, b));   // the directory a before the file a.txt
  EXPECT_TRUE(WalkOrderBefore(c, a));
  EXPECT_FALSE(WalkOrderBefore(b, a));
  EXPECT_FALSE(WalkOrderBefore(a, a));
  EXPECT_TRUE(WalkOrderBefore("a", P("a", "b")));
}

TEST(Report, StopsAtTheFirstFailedWrite) {
  int writes = 0;
  Report report(false, [&writes](std::string_view) {
    ++writes;
    return false;
  });
  report.Say(Finding::kAdded, "a");
  EXPECT_TRUE(report.Flush() == false && report.failed());
  report.Say(Finding::kAdded, "b");
  report.Flush();
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace check
