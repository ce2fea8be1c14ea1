#include "check/list_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Util/list_format.h"
#include "text/wtf8.h"

namespace check {
namespace {

using platform::kPathSeparator;

constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";  // "a"
constexpr char kB[] = "92eb5ffee6ae2fec3ad71c777531578f";  // "b"

// A list in memory, given a few bytes a read, whose size may say something else.
class TextList final : public platform::ListFile {
 public:
  explicit TextList(std::string text, std::size_t chunk = 4096) : TextList(text, text.size(), chunk) {}
  TextList(std::string text, std::uint64_t size, std::size_t chunk)
      : text_(std::move(text)), size_(size), chunk_(chunk) {}
  platform::Result<std::size_t> Read(std::span<char> into) override {
    if (fails_after_ && at_ >= *fails_after_) return platform::Fail(std::make_error_code(std::errc::io_error));
    const std::size_t n = std::min({into.size(), chunk_, text_.size() - at_});
    text_.copy(into.data(), n, at_);
    at_ += n;
    ++reads;
    return n;
  }
  std::uint64_t size() const override { return size_; }
  platform::FileId id() const override { return {}; }
  std::optional<std::size_t> fails_after_;
  int reads = 0;
  std::size_t at_ = 0;

 private:
  std::string text_;
  std::uint64_t size_;
  std::size_t chunk_;
};

// More than any list of these tests takes: its parts are made as they are needed.
constexpr std::uint64_t kMemory = std::uint64_t{1} << 30;

std::expected<ListedFiles, ListProblem> Read(const std::string& text, std::size_t chunk = 4096) {
  TextList list(text, chunk);
  return ReadList(list, kMemory);
}

// The text, WTF-8, as UTF-16 after its byte order mark.
std::string Utf16(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
  const auto put = [&](std::uint32_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
    out.push_back(big_endian ? high : low);
    out.push_back(big_endian ? low : high);
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = text::DecodeAt(text, at, /*surrogates=*/true);
    if (c >= 0x10000) {
      put(0xd800 + ((c - 0x10000) >> 10));
      put(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      put(c);
    }
    at += length;
  }
  return out;
}

std::string Numbered(int i) { return std::string("f").append(std::to_string(i)); }

// Every entry, found by its path as written in the list, as "path|digest".
std::vector<std::string> Entries(ListedFiles& listed, const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const std::string& path : paths) {
    if (auto match = listed.Find(path)) {
      const ListedFiles::Entry entry = listed.Take(match->record);
      found.push_back(std::string(entry.path) + "|" + std::string(entry.digest));
    }
  }
  return found;
}

struct ListCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;  // "path|digest", as found by walking them in order
  std::vector<std::string> walked = {};  // the paths walked, where they are not the entries'
  bool names_any_bytes = false;          // only where a name may be any bytes (Linux)
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListReadTest : public testing::TestWithParam<ListCase> {};

TEST_P(ListReadTest, ReadsEveryEntry) {
  const ListCase& c = GetParam();
  if (c.names_any_bytes && platform::kNamesAreUnicode) GTEST_SKIP() << "a name here is Unicode";
  // Whole, and a byte at a time as a slow pipe gives it.
  for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
    auto listed = Read(c.text, chunk);
    ASSERT_TRUE(listed.has_value()) << "line " << listed.error().line << ": " << listed.error().why;
    EXPECT_EQ(listed->size(), c.entries.size());
    std::vector<std::string> paths = c.walked;
    for (const std::string& entry : c.entries) {
      if (c.walked.empty()) paths.push_back(entry.substr(0, entry.rfind('|')));
    }
    EXPECT_EQ(Entries(*listed, paths), c.entries);
    EXPECT_TRUE(listed->NotFound().empty());
  }
}

const std::string kLine = std::string("a|") + kA;
const std::string kUpperA = "0CC175B9C0F1B6A831C399E269772661";

INSTANTIATE_TEST_SUITE_P(
    Table, ListReadTest,
    testing::Values(
        ListCase{"AsSumwalkWritesIt", kLine + "\r\nsub|b|" + kB + "\r\nlocked|\r\n",
                 {kLine, std::string("sub|b|") + kB, "locked|"}},
        ListCase{"Empty", "", {}},
        ListCase{"ByteOrderMarkAlone", "\xef\xbb\xbf", {}},
        // A byte order mark starts the first name in sumwalk's form, which has none: a file
        // named so is listed so; a list saved with a mark also checks the file without it.
        ListCase{"ByteOrderMark", "\xef\xbb\xbf" + kLine + "\r\n", {"\xef\xbb\xbf" + kLine}, {"a"}},
        ListCase{"FirstNameStartsWithAByteOrderMark", "\xef\xbb\xbf" + kLine + "\r\nb|" + kB + "\r\n",
                 {"\xef\xbb\xbf" + kLine, std::string("b|") + kB}},
        ListCase{"ByteOrderMarkThenABlankLine", "\xef\xbb\xbf\r\n" + kLine + "\r\n", {kLine}},
        // md5sum's and BSD's forms may start with a mark, and no line of theirs does.
        ListCase{"ByteOrderMarkBeforeMd5sum", "\xef\xbb\xbf" + std::string(kA) + "  a\n", {kLine}},
        ListCase{"ByteOrderMarkBeforeTagged", "\xef\xbb\xbfMD5 (a) = " + std::string(kA) + "\n", {kLine}},
        // The bytes of a UTF-16 mark start a name that is any bytes, where they make no UTF-16.
        ListCase{"FirstNameStartsWithFfFe", "\xff\xfenote|" + std::string(kA) + "\r\nb|" + kB + "\r\n",
                 {"\xff\xfenote|" + std::string(kA), std::string("b|") + kB}, {}, true},
        ListCase{"FirstNameStartsWithFeFf", "\xfe\xffx|\r\n", {"\xfe\xffx|"}, {}, true},
        ListCase{"LineFeedsAlone", kLine + "\nb|" + kB + "\n", {kLine, std::string("b|") + kB}},
        ListCase{"NoLineEndAtTheEnd", kLine + "\r\nb|", {kLine, "b|"}},
        // A LF ends a line in every form; a CR before it, or at the very end, belongs to the end.
        ListCase{"Md5sumLinesAddedFromAnotherSystem",
                 kUpperA + " *a\r\n" + kB + "  b\n" + kA + " *c\r\n" + kB + "  d",
                 {kLine, std::string("b|") + kB, std::string("c|") + kA, std::string("d|") + kB}},
        ListCase{"Md5sumLineFeedsThenCrLf", std::string(kA) + "  a\n" + kB + "  b\r\n",
                 {kLine, std::string("b|") + kB}},
        ListCase{"LineAppendedWithALineFeed", kLine + "\r\nb|" + kB + "\r\nc|\n", {kLine, std::string("b|") + kB, "c|"}},
        // Blank lines, anywhere.
        ListCase{"BlankLines", "\r\n" + kLine + "\r\n\r\n\nb|" + kB + "\n\r\n", {kLine, std::string("b|") + kB}},
        ListCase{"BlankLinesAlone", "\r\n\n", {}},
        ListCase{"CutAfterItsLastCarriageReturn", kLine + "\r\nb|" + kB + "\r", {kLine, std::string("b|") + kB}},
        // Rule 4: names with line ends, escaped; and a list written before they were.
        ListCase{"EscapedNames", std::string("/two\\nlines|") + kA + "\r\n/cr\\r\\\\x|\r\n",
                 {std::string("two\nlines|") + kA, "cr\r\\x|"}},
        ListCase{"LeadingDotSlashDropped", std::string("./a|") + kA + "\r\n", {kLine}},
        ListCase{"HostileNames", std::string("../../etc/shadow|") + kA + "\r\n" + std::string("nul\0x", 5) + "|\r\n\033[2J|\r\n",
                 {std::string("../../etc/shadow|") + kA, std::string("nul\0x", 5) + "|", "\033[2J|"}},
        // Rule 5: md5sum's, also in binary mode, escaped, and as the Windows tools write it.
        ListCase{"Md5sum", std::string(kA) + "  ./a\n" + kB + " *sub/b c\n", {kLine, std::string("sub/b c|") + kB}},
        ListCase{"Md5sumEscaped", std::string("\\") + kA + "  two\\nlines\\\\x\n", {std::string("two\nlines\\x|") + kA}},
        ListCase{"WindowsTool", "\xef\xbb\xbf; made by a tool\r\n" + kUpperA + " *sub\\a\r\n",
                 {std::string("sub\\a|") + kA}},
        // Rule 6: BSD's tags.
        ListCase{"Tagged", std::string("MD5 (a) = ") + kA + "\nMD5 (x) = y) = " + kB + "\n",
                 {kLine, std::string("x) = y|") + kB}},
        // The form is told from lines that only one form reads: md5sum's line of a name that
        // ends in "|" is sumwalk's line too, and where every line reads so, md5sum's it is.
        ListCase{"Md5sumNameEndsInABar", std::string(kA) + "  notes|\n" + kB + "  b\n",
                 {std::string("notes||") + kA, std::string("b|") + kB}},
        ListCase{"Md5sumNamesAllEndInABar", std::string(kA) + "  notes|\n" + kB + " *b|" + kA + "\n",
                 {std::string("notes||") + kA, std::string("b|") + kA + "|" + kB}},
        // Its own list of names that start with 32 hex digits and two spaces: CR LF ends them.
        ListCase{"SumwalkNamesThatLookLikeMd5sumLines",
                 std::string(kA) + "  x|" + kB + "\r\n" + kB + " *y|\r\n",
                 {std::string(kA) + "  x|" + kB, std::string(kB) + " *y|"}},
        ListCase{"SumwalkLineThatLooksLikeAComment", "#x|\r\n" + kLine + "\r\n", {"#x|", kLine}},
        ListCase{"CommentBeforeMd5sum", "#x|\n" + std::string(kA) + "  a\n", {kLine}},
        // rhash --bsd pads the tag.
        ListCase{"RhashBsd", std::string("MD5   (a) = ") + kA + "\nMD5   (sub/b c) = " + kB + "\n",
                 {kLine, std::string("sub/b c|") + kB}},
        // UTF-16 with a byte order mark, as Windows PowerShell 5.1 writes with ">": names of
        // CJK and beyond (a surrogate pair), and an unpaired surrogate as WTF-8 holds it.
        ListCase{"Utf16LittleEndian",
                 Utf16(std::string(kA) + " *\xe4\xb8\xad\xf0\x9f\x98\x80.txt\r\n" + kB + " *b\r\n" + kA +
                           " *\xed\xa0\x80x\r\n",
                       false),
                 {std::string("\xe4\xb8\xad\xf0\x9f\x98\x80.txt|") + kA, std::string("b|") + kB,
                  std::string("\xed\xa0\x80x|") + kA}},
        ListCase{"Utf16BigEndian", Utf16(kLine + "\r\n\xe4\xb8\xad|\r\n", true), {kLine, "\xe4\xb8\xad|"}},
        ListCase{"Utf16FirstLineLongerThanAnyRead",
                 Utf16(std::string(300000, 'd') + "|" + kA + "\r\n" + kLine + "\r\n", false),
                 {std::string(300000, 'd') + "|" + kA, kLine}},
        // The same path again: one entry.
        ListCase{"Duplicates", kLine + "\r\n" + kLine + "\r\n" + kLine + "\r\n", {kLine}}),
    [](const testing::TestParamInfo<ListCase>& p) { return p.param.name; });

constexpr std::string_view kLoneFeed = "行尾只有 LF，其后是 CR LF：也许是名字中的换行";

TEST(ListRead, SaysWhichLineIsMalformedAndWhy) {
  const struct {
    std::string text;
    std::size_t line;
    std::string_view why;
  } kCases[] = {
      {"no bar\r\n", 1, "不是 sumwalk、md5sum 或 BSD 格式的清单行"},
      {kLine + "\r\n|" + kA + "\r\n", 2, "路径为空"},
      {kLine + "\r\nb|" + std::string(kA).substr(1) + "\r\n", 2, "「|」后应是 32 位小写十六进制数字或什么都没有"},
      {kLine + "\r\nb|" + kUpperA + "\r\n", 2, "「|」后应是 32 位小写十六进制数字或什么都没有"},
      // sumwalk's lines end in CR LF: a LF alone before one that does may be a name's, as
      // lists before the escapes held them; the list is refused, never read otherwise.
      {kLine + "\nb|" + kB + "\r\nc|" + kB + "\r\n", 1, kLoneFeed},
      {std::string("two\nlines|") + kA + "\r\n" + kLine + "\r\n", 1, "不是 sumwalk、md5sum 或 BSD 格式的清单行"},
      {kLine + "\r\nx|\nlines|" + kA + "\r\n", 2, kLoneFeed},
      {"/a\\x|\r\n", 1, "「\\」之后应是「\\」、「n」或「r」"},
      {"./|\r\n", 1, "路径为空"},
      {kLine + "\r\n/etc/passwd|\r\n", 2, "以「/」开头的路径须含转义的换行"},
      {std::string(kA) + "  a\n" + kLine + "\n", 2, "应是 32 位十六进制数字、两个空格或「 *」、路径"},
      {std::string("MD5 (a) = ") + kA + "\nMD5 a\n", 2, "应是「MD5 (路径) = 」和 32 位十六进制数字"},
      // Read in two forms, then in a third: no form reads them all.
      {std::string(kA) + "  notes|\nMD5 (a) = " + kA + "\n", 2, "不是 sumwalk、md5sum 或 BSD 格式的清单行"},
      // The bytes of a UTF-16 mark, then what reads neither as UTF-16 nor as it is.
      {"\xff\xfeno bar\r\n", 1, "不是 sumwalk、md5sum 或 BSD 格式的清单行"},
      // An odd byte at the end of UTF-16.
      {Utf16(kLine + "\r\n", false) + "x", 2, "没有「|」"},
  };
  for (const auto& c : kCases) {
    auto listed = Read(c.text);
    ASSERT_FALSE(listed.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(listed.error().kind, ListProblem::kMalformed) << c.text.substr(0, 80);
    EXPECT_EQ(listed.error().line, c.line) << c.text.substr(0, 80);
    EXPECT_EQ(listed.error().why, c.why) << c.text.substr(0, 80);
  }
}

// The first malformed line ends the read at once: the rest of an endless list is never asked
// for.
TEST(ListRead, EndsAtTheFirstMalformedLineWithoutReadingOn) {
  const std::string start = kLine + "\r\nbad\r\n";
  TextList list(start + std::string(64 << 20, 'y'), 0, 65536);
  EXPECT_FALSE(ReadList(list, kMemory).has_value());
  EXPECT_LT(list.at_, start.size() + 2 * 65536) << "read on past the line";
}

// A list takes memory for its distinct entries only, within the bound given: a line repeated
// costs nothing; more distinct entries than fit, or a line longer than fits, end the read
// there, with nothing read far past the bound.
TEST(ListRead, HoldsDistinctEntriesWithinItsBound) {
  constexpr std::uint64_t kSmall = 4 << 20;
  std::string same;
  for (int i = 0; i < 200000; ++i) same += kLine + "\r\n";  // 7 MB
  TextList repeated(same, 0, 65536);
  auto listed = ReadList(repeated, kSmall);
  ASSERT_TRUE(listed.has_value()) << listed.error().kind;
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_LE(listed->budget().used(), kSmall);

  std::string distinct;
  for (int i = 0; i < 200000; ++i) distinct += Numbered(i) + "|\r\n";
  const std::string endless_line(64 << 20, 'y');
  for (const std::string& text : {distinct, endless_line, "\xff\xfe" + endless_line}) {
    TextList list(text, 0, 65536);
    auto read = ReadList(list, kSmall);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ListProblem::kTooLarge);
    EXPECT_GT(read.error().line, 0u);
    EXPECT_LT(list.at_, 2 * kSmall) << "read on past its bound";
  }
}

// What sumwalk writes, the check reads: a line far longer than a mebibyte, as a deep tree's
// path makes it, within the bound.
TEST(ListRead, ReadsALineOfAnyLengthThatFits) {
  std::string path;
  while (path.size() < (3 << 20)) path += std::string(250, 'd') + kPathSeparator;
  path += "f";
  auto listed = Read(kLine + "\r\n" + path + "|" + kA + "\r\n", 65536);
  ASSERT_TRUE(listed.has_value()) << listed.error().kind;
  EXPECT_EQ(Entries(*listed, {path}), std::vector<std::string>{path + "|" + kA});
}

// A file is read to its end, whatever size it says it has.
TEST(ListRead, TakesWhatTheFileGivesWhateverItsSizeSays) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text.append("f").append(std::to_string(i)).append("|").append(kA).append("\r\n");
  for (const std::uint64_t size : {text.size(), std::size_t{100}, text.size() * 3, std::size_t{0}}) {
    TextList list(text, size, 70000);
    auto listed = ReadList(list, kMemory);
    ASSERT_TRUE(listed.has_value()) << size;
    EXPECT_EQ(listed->size(), 3000u) << size;
  }
  TextList failing(text);
  failing.fails_after_ = 10000;
  auto listed = ReadList(failing, kMemory);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, ListProblem::kUnreadable);
  EXPECT_EQ(listed.error().error, std::make_error_code(std::errc::io_error));
}

TEST(ListRead, PathsListedTwiceAreOneEntryInConflictWhereTheirDigestsDiffer) {
  auto listed = Read(kLine + "\r\nb|" + kB + "\r\n" + "b|" + kA + "\r\n" + kLine + "\r\nc|\r\nc|" + kA + "\r\n");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  const auto b = listed->Find("b");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(listed->Take(b->record).conflict);
  const auto missing = listed->NotFound();
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(listed->EntryAt(missing[0]).path, "a");
  EXPECT_FALSE(listed->EntryAt(missing[0]).conflict);
  EXPECT_EQ(listed->EntryAt(missing[1]).path, "c");
  EXPECT_TRUE(listed->EntryAt(missing[1]).conflict);
}

// A listed path matches as written first; only listed paths get the other platform's
// reading, ASCII case on Windows, and canonical decomposition.
TEST(ListRead, FindsAsWrittenFirstThenAsTheOtherPlatformOrNormalizationReadsIt) {
  const std::string other = platform::kNamesIgnoreCase ? "sub/x" : "sub\\x";
  const std::string mine = std::string("sub") + kPathSeparator + "x";
  auto listed = Read(other + "|" + kA + "\r\n" + mine + "|" + kB + "\r\n");
  ASSERT_TRUE(listed.has_value());
  const auto exact = listed->Find(mine);
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(exact->exact);
  listed->Take(exact->record);
  const auto read_across = listed->Find(mine);
  ASSERT_TRUE(read_across.has_value());
  EXPECT_FALSE(read_across->exact);
  EXPECT_EQ(listed->Path(read_across->record), other);
  // A name of the tree is what it is: the other platform's reading is the listed path's.
  auto only_mine = Read(mine + "|" + kA + "\r\n");
  ASSERT_TRUE(only_mine.has_value());
  EXPECT_FALSE(only_mine->Find(other).has_value());

  auto cased = Read(std::string("Dir") + kPathSeparator + "File.TXT|" + kA + "\r\n");
  ASSERT_TRUE(cased.has_value());
  EXPECT_EQ(cased->Find(std::string("dir") + kPathSeparator + "file.txt").has_value(), platform::kNamesIgnoreCase);

  // é decomposed, as macOS keeps names, found for é composed, and the reverse.
  auto decomposed = Read("cafe\xcc\x81|" + std::string(kA) + "\r\nna\xc3\xafve|" + kB + "\r\n");
  ASSERT_TRUE(decomposed.has_value());
  EXPECT_TRUE(decomposed->Find("caf\xc3\xa9").has_value());
  EXPECT_TRUE(decomposed->Find("nai\xcc\x88ve").has_value());
  EXPECT_FALSE(decomposed->Find("cafe").has_value());
}

// Where every line reads both as sumwalk's and as md5sum's, only the tree can tell: the other
// reading is given too, where it is asked for, and the two fit the list's memory together.
TEST(ListRead, GivesTheOtherReadingWhereOnlyTheTreeCanTell) {
  const std::string both = std::string(kA) + "  x|" + kB + "\n" + kB + " *y|\n";
  const struct {
    std::string text;
    std::vector<std::string> entries, other;  // as "path|digest", in list order
  } kCases[] = {
      {both, {std::string("x|") + kB + "|" + kA, std::string("y||") + kB},
       {std::string(kA) + "  x|" + kB, std::string(kB) + " *y|"}},
      // sumwalk's CR LF, a digest after the bar: its own list, read as md5sum's too.
      {std::string(kA) + "  x|" + kB + "\r\n", {std::string(kA) + "  x|" + kB}, {std::string("x|") + kB + "|" + kA}},
      // A line that only md5sum reads tells.
      {both + kA + "  z\n", {std::string("x|") + kB + "|" + kA, std::string("y||") + kB, std::string("z|") + kA}, {}},
      // Read as sumwalk's, a LF alone before a line that ends in CR LF is no line.
      {std::string(kA) + "  x|\n" + kB + "  y|\r\n", {std::string("x||") + kA, std::string("y||") + kB}, {}},
  };
  const auto entries = [](const ListedFiles& listed) {
    std::vector<std::string> found;
    for (const std::uint32_t record : listed.NotFound()) {
      const ListedFiles::Entry entry = listed.EntryAt(record);
      found.push_back(std::string(entry.path) + "|" + std::string(entry.digest));
    }
    return found;
  };
  for (const auto& c : kCases) {
    TextList list(c.text);
    std::optional<ListedFiles> other;
    auto listed = ReadList(list, kMemory, &other);
    ASSERT_TRUE(listed.has_value()) << c.text;
    EXPECT_EQ(entries(*listed), c.entries) << c.text;
    ASSERT_EQ(other.has_value(), !c.other.empty()) << c.text;
    if (other) {
      EXPECT_EQ(entries(*other), c.other) << c.text;
    }
  }
  // Both readings are counted against the list's bound.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::string(kA) + "  " + Numbered(i) + "|\n";
  TextList alone(text);
  const std::uint64_t one = ReadList(alone, kMemory)->budget().used();
  TextList twice(text);
  std::optional<ListedFiles> other;
  auto listed = ReadList(twice, kMemory, &other);
  ASSERT_TRUE(listed.has_value() && other.has_value());
  EXPECT_EQ(listed->budget().used(), one + other->budget().used());
  TextList tight(text);
  auto refused = ReadList(tight, listed->budget().used() - 1, &other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ListProblem::kTooLarge);
}

// A name of Windows is Unicode: a list whose paths are not UTF-8 (GBK, from a Windows tool) is
// of another encoding there. On Linux a name is any bytes, and such a path may be a file's.
TEST(ListRead, PathsThatAreNotUtf8) {
  const std::string gbk = "\xd6\xd0\xce\xc4.txt";  // 中文.txt
  auto listed = Read(kLine + "\r\n" + gbk + "|" + kA + "\r\n");
  if (platform::kNamesAreUnicode) {
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().line, 2u);
    EXPECT_EQ(listed.error().why, "路径不是 UTF-8：也许是 GBK 编码，请转为 UTF-8");
  } else {
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->not_utf8(), 1u);
  }
}

TEST(ListFormat, EscapesOnlyNamesWithLineEndsAndReadsThemBack) {
  const std::string kNames[] = {"a\nb", "a\r\nb|", "\\\n", "\r"};
  for (const std::string& name : kNames) {
    ASSERT_TRUE(Util::NeedsEscape(name));
    std::string written = Util::EscapedPath(name);
    EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos);
    auto listed = Read(written + "|" + kA + "\r\n");
    ASSERT_TRUE(listed.has_value()) << written;
    EXPECT_TRUE(listed->Find(name).has_value()) << written;
  }
  for (const std::string_view name : {"plain", "a|b", "\\x", "/"}) EXPECT_FALSE(Util::NeedsEscape(name));
}

}  // namespace
}  // namespace check
