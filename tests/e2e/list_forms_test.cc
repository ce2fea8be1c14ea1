// The lists sumwalk-check reads: names no line end can break, the lists people already have
// (md5sum's, BSD's, the Windows tools'), and lists that try to stall or exhaust it.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace e2e {
namespace {

constexpr char kB[] = "92eb5ffee6ae2fec3ad71c777531578f";  // "b"

// Names that a line of a list must hold whole: line ends of every kind, "|", "\", controls,
// and one made to look like a line of its own.
TEST_F(E2eTest, NamesThatWouldBreakALineAreWrittenEscapedAndCheckedBack) {
  SKIP_UNDER_WINE("no Windows name holds these characters");
  const std::string kNames[] = {"a\nb", "c\rd", "e\r\nf", "g|h", "i\\j", "k\033l", "m\\n",
                                std::string("b|") + kA + "\r\nq"};
  for (const std::string& name : kNames) Write("config/" + name, "a");

  ExpectOutcome(Run({"./config"}), kDone, 0);  // and sumwalk-check finds the tree as listed

  const std::string list = Read("config/md5.txt");
  const std::string a = std::string("|") + kA + "\r\n";
  EXPECT_EQ(list, "/a\\nb" + a + std::string("/b|") + kA + "\\r\\nq" + a + "/c\\rd" + a + "/e\\r\\nf" + a + "g|h" + a +
                      "i\\j" + a + "k\033l" + a + "m\\n" + a);
  Write("config/a\nb", "changed");
  ExpectOutcome(Check({"./config"}), "已更改：a\\x0ab\n" + Summary(7, 1, 0, 0, 0, 0), 1);
}

struct FormCase {
  const char* name;
  // Writes config/list from the tree, in the shell, in config.
  const char* make;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ListFormTest : public E2eTest, public testing::WithParamInterface<FormCase> {};

// A list made by another tool in the tree's root checks the tree, and after changes reports
// them, new, missing and moved files too.
TEST_P(ListFormTest, ChecksTheTreeAndItsChanges) {
  const FormCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("config/sub/b c.txt", "b");
  Write("config/sub/deeper/d\xc3\xa9.txt", "c");
  Write("config/old.txt", "abc");
  Write("config/gone.txt", "xyz");
  const std::string files = "find . -type f ! -name list -print0 | LC_ALL=C sort -z";
  std::string make = c.make;
  make.replace(make.find("{files}"), 7, files);
  ASSERT_EQ(std::system(("cd " + At("config").string() + " && " + make).c_str()), 0) << make;

  ExpectOutcome(Check({"--", "./config", P({"config", "list"})}), Summary(5, 0, 0, 0, 0, 0), 0);

  Write("config/a.txt", "changed");
  fs::rename(At("config/old.txt"), At("config/sub/renamed.txt"));
  fs::remove(At("config/gone.txt"));
  Write("config/new.txt", "new");
  ExpectOutcome(Check({"--tsv", "./config", P({"config", "list"})}),
                "changed\ta.txt\nnew\tnew.txt\nmoved\told.txt\t" + P({"sub", "renamed.txt"}) +
                    "\nmissing\tgone.txt\n"
                    "summary\tsame=2\tchanged=1\tunreadable=0\tmissing=1\tnew=1\tmoved=1\tunverified=0\tconflicting=0\tdamaged=0\n",
                1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListFormTest,
    testing::Values(
        FormCase{"Md5sum", "{files} | xargs -0 md5sum > list"},
        FormCase{"Md5sumBinary", "{files} | xargs -0 md5sum -b > list"},
        FormCase{"Md5sumTagged", "{files} | xargs -0 md5sum --tag > list"},
        // As the Windows checksum tools write them: a byte order mark, upper-case hex, "*",
        // "\" between names, CR LF.
        FormCase{"WindowsTool",
                 "{files} | xargs -0 md5sum -b | sed -e 's|\\./||' -e 's|/|\\\\|g' -e 's|^[0-9a-f]*|\\U&|' "
                 "-e 's|$|\\r|' | { printf '\\357\\273\\277'; cat; } > list"},
        // Names as macOS keeps them, decomposed: é as e and a combining accent.
        FormCase{"Decomposed", "{files} | xargs -0 md5sum | sed 's|\\xc3\\xa9|e\\xcc\\x81|' > list"},
        FormCase{"RhashBsd", "{files} | xargs -0 rhash --bsd -M > list"}),
    [](const testing::TestParamInfo<FormCase>& p) { return p.param.name; });

// md5sum escapes a name with a line end or a backslash; the check reads it back.
TEST_F(E2eTest, Md5sumEscapedNames) {
  SKIP_UNDER_WINE("no Windows name holds these characters");
  Write("config/x\ny", "a");
  Write("config/back\\slash", "b");
  ASSERT_EQ(std::system(("cd " + At("config").string() + " && md5sum * > ../list").c_str()), 0);
  ASSERT_EQ(Read("list").substr(0, 1), "\\") << "md5sum did not escape: " << Read("list");
  ExpectOutcome(Check({"./config", "list"}), Summary(2, 0, 0, 0, 0, 0), 0);
}

struct BytesCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> tree;  // below config: path and content
  std::string list;                                         // config/list, as these bytes
  std::string out;
  int status;
  bool linux_only = false;
  std::string err = {};
  // What the Windows programs say, where they say something else.
  std::string windows_out = {};
  int windows_status = 0;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class ListBytesTest : public E2eTest, public testing::WithParamInterface<BytesCase> {};

// Lists as people end up with them, byte for byte, against a tree: read as their writers
// meant them, each a report that says what happened to the tree.
TEST_P(ListBytesTest, ReportsTheTreeAsTheListsWriterMeantIt) {
  const BytesCase& c = GetParam();
  if (c.linux_only) SKIP_UNDER_WINE("no Windows name holds these characters");
  fs::create_directories(At("config"));
  for (const auto& [path, content] : c.tree) Write("config/" + path, content);
  Write("list", c.list);
  if (config.windows && !c.windows_out.empty()) {
    ExpectOutcome(Check({"./config", "list"}), Sep(c.windows_out), c.windows_status);
    return;
  }
  ExpectOutcome(Check({"./config", "list"}), Sep(c.out), c.status, c.err);
}

constexpr char kC[] = "4a8a08f09d37b73795649038408b5f33";  // "c"
const std::vector<std::pair<std::string, std::string>> kAbc3 = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
std::string Md5sumLine(const std::string& digest, const std::string& path, const std::string& end) {
  return digest + "  " + path + end;
}

// The UTF-8 text in UTF-16 after its byte order mark, as Windows PowerShell 5.1 writes a file
// with ">".
std::string Utf16(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
  const auto put = [&](unsigned unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    unsigned c = length == 1 ? lead : lead & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3f);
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

constexpr char kChinese[] = "\xe4\xb8\xad\xe6\x96\x87.txt";  // 中文.txt

INSTANTIATE_TEST_SUITE_P(
    Table, ListBytesTest,
    testing::Values(
        // A LF ends a line in every form, a CR before it with it: a line added from Git Bash or
        // WSL (md5sum c.txt >> list) to a list of a Windows tool, and the reverse.
        BytesCase{"Md5sumLineEndsMixed",
                  {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "changed"}},
                  Md5sumLine(kA, "a.txt", "\r\n") + Md5sumLine(kB, "b.txt", "\n") + Md5sumLine(kC, "c.txt", "\r\n"),
                  "已更改：c.txt\n" + Summary(2, 1, 0, 0, 0, 0),
                  1},
        BytesCase{"Md5sumLineFeedsThenCrLf", kAbc3,
                  Md5sumLine(kA, "a.txt", "\n") + Md5sumLine(kB, "b.txt", "\r\n") + Md5sumLine(kC, "c.txt", "\r\n"),
                  Summary(3, 0, 0, 0, 0, 0), 0},
        BytesCase{"SumwalkListWithALineAppended", kAbc3,
                  std::string("a.txt|") + kA + "\r\nb.txt|" + kB + "\r\nc.txt|" + kC + "\n",
                  Summary(3, 0, 0, 0, 0, 0), 0},
        BytesCase{"CutAfterItsLastCarriageReturn", kAbc3,
                  Md5sumLine(kA, "a.txt", "\r\n") + Md5sumLine(kB, "b.txt", "\r\n") + Md5sumLine(kC, "c.txt", "\r"),
                  Summary(3, 0, 0, 0, 0, 0), 0},
        // Matched across platforms whatever the list's order: the folder "a\b" with its file c,
        // and a/b/c, listed as a Windows list has it, after the line of "a\b/c" (the other
        // order read so before).
        BytesCase{"ReadAcrossInEitherOrder", {{"a\\b/c", "a"}, {"a/b/c", "b"}},
                  std::string("a\\b/c|") + kA + "\r\na\\b\\c|" + kB + "\r\n", Summary(2, 0, 0, 0, 0, 0), 0, true},
        // Of the listed paths a file matches read across, the one with its digest: a list of
        // Windows made long ago (é\x), then one of macOS (é decomposed) of today.
        BytesCase{"ReadAcrossTakesTheOneWithTheFilesDigest", {{"\xc3\xa9/x", "a"}},
                  std::string("\xc3\xa9\\x|") + kB + "\r\ne\xcc\x81/x|" + kA + "\r\n",
                  "缺失：\xc3\xa9\\x\n" + Summary(1, 0, 0, 1, 0, 0), 1, true},
        // A match as written wins; the decomposed spelling left over is written so that it
        // does not look like the file's.
        BytesCase{"DecomposedSpellingLeftOver", {{"\xc3\xa9", "a"}},
                  std::string("\xc3\xa9|") + kB + "\r\ne\xcc\x81|" + kA + "\r\n",
                  "已更改：\xc3\xa9\n缺失：e\\xcc\\x81\n" + Summary(0, 1, 0, 1, 0, 0), 1},
        // Blank lines are skipped, as md5sum -c skips them.
        BytesCase{"BlankLines", kAbc3,
                  std::string("a.txt|") + kA + "\r\n\r\nb.txt|" + kB + "\r\nc.txt|" + kC + "\r\n\r\n",
                  Summary(3, 0, 0, 0, 0, 0), 0},
        // Two names never print alike: "\\" and byte 1, and the four characters "\\x01".
        BytesCase{"BackslashBeforeAnEscapedByte", {{"n\\\x01", "a"}, {"n\\x01", "b"}}, "",
                  "新增：n\\\\\\x01\n新增：n\\\\x01\n" + Summary(0, 0, 0, 0, 2, 0), 1, true},
        // The form is told from a line that only one form reads, not from the first alone: a
        // line of md5sum for a name that ends in "|" reads as sumwalk's too.
        BytesCase{"Md5sumListOfANameThatEndsInABar", {{"notes|", "a"}, {"b.txt", "b"}},
                  Md5sumLine(kA, "notes|", "\n") + Md5sumLine(kB, "b.txt", "\n"), Summary(2, 0, 0, 0, 0, 0), 0,
                  true},
        // Every line reads as sumwalk's and as md5sum's (names that start with 32 hex digits
        // and two spaces, or end in "|" and 32 more): the reading the tree matches is taken;
        // where it matches neither, the list is ambiguous, and no change is reported.
        BytesCase{"OwnListOfNamesLikeMd5sumLinesMadeLf", {{kA + std::string("  x"), "a"}, {kB + std::string("  y"), "b"}},
                  std::string(kA) + "  x|" + kA + "\n" + kB + "  y|" + kB + "\n", Summary(2, 0, 0, 0, 0, 0), 0},
        BytesCase{"OwnListOfNamesLikeMd5sumLinesWithoutDigests",
                  {{kA + std::string("  x"), "a"}, {kB + std::string("  y"), "b"}},
                  std::string(kA) + "  x|\r\n" + kB + "  y|\r\n", Summary(0, 0, 0, 0, 0, 0, 2), 0, false,
                  Unverified(2)},
        BytesCase{"Md5sumListOfNamesThatAllEndInABar", {{"x|" + std::string(kB), "a"}, {"y|", "b"}},
                  std::string(kA) + "  x|" + kB + "\n" + kB + "  y|\n", Summary(2, 0, 0, 0, 0, 0), 0, true},
        BytesCase{"AmbiguousListOfAChangedTree", {{kA + std::string("  x"), "changed"}, {kB + std::string("  y"), "b"}},
                  std::string(kA) + "  x|" + kA + "\n" + kB + "  y|" + kB + "\n",
                  "清单有歧义：每行都可读作 sumwalk 或 md5sum 的格式，两种读法都与目录不符\n", 2},
        // rhash --bsd pads the tag.
        BytesCase{"RhashBsd", kAbc3,
                  std::string("MD5   (a.txt) = ") + kA + "\nMD5   (b.txt) = " + kB + "\nMD5   (c.txt) = " + kC + "\n",
                  Summary(3, 0, 0, 0, 0, 0), 0},
        // UTF-16 with a byte order mark, as Windows PowerShell 5.1 writes with ">", of a
        // Windows tool's list.
        BytesCase{"Utf16LittleEndian", {{kChinese, "a"}, {"sub/b.txt", "b"}},
                  Utf16(std::string(kA) + " *" + kChinese + "\r\n" + kB + " *sub\\b.txt\r\n", false),
                  Summary(2, 0, 0, 0, 0, 0), 0},
        BytesCase{"Utf16BigEndian", {{kChinese, "a"}}, Utf16(std::string(kChinese) + "|" + kA + "\r\n", true),
                  Summary(1, 0, 0, 0, 0, 0), 0},
        // sumwalk writes no byte order mark: one that starts its list is the first name's; a
        // list saved by an editor with a mark checks the file without it.
        BytesCase{"FirstNameStartsWithAByteOrderMark", {{"\xef\xbb\xbfnote.txt", "a"}, {"\xef\xbb\xbfz.txt", "b"}},
                  std::string("\xef\xbb\xbfnote.txt|") + kA + "\r\n\xef\xbb\xbfz.txt|" + kB + "\r\n",
                  Summary(2, 0, 0, 0, 0, 0), 0},
        BytesCase{"SavedWithAByteOrderMark", kAbc3,
                  std::string("\xef\xbb\xbf" "a.txt|") + kA + "\r\nb.txt|" + kB + "\r\nc.txt|" + kC + "\r\n",
                  Summary(3, 0, 0, 0, 0, 0), 0},
        // The bytes of a UTF-16 mark start a name (Linux): what follows is no UTF-16.
        BytesCase{"FirstNameStartsWithFfFe", {{"\xff\xfenote", "a"}, {"\xfe\xffz", "b"}},
                  std::string("\xfe\xffz|") + kB + "\r\n\xff\xfenote|" + kA + "\r\n", Summary(2, 0, 0, 0, 0, 0), 0,
                  true},
        // Names in GBK, of a Windows tool: no Windows name is, and the list is refused there; on
        // Linux, where a name may be any bytes, the report stands, and it says why.
        BytesCase{"NamesInGbk", {{kChinese, "a"}}, std::string(kA) + " *\xd6\xd0\xce\xc4.txt\r\n",
                  "已移动：\\xd6\\xd0\\xce\\xc4.txt → " + std::string(kChinese) + "\n" + Summary(0, 0, 0, 0, 0, 1), 1,
                  false,
                  "清单中有 1 个路径不是 UTF-8，目录中一个也没有：\n清单也许是 GBK 等其他编码，请转为 UTF-8 再检查\n",
                  "清单格式错误：第 1 行：路径不是 UTF-8：也许是 GBK 编码，请转为 UTF-8\n", 2},
        // A list written before names were escaped, a LF in a name: refused, never misread.
        BytesCase{"OldListWithALineFeedInAName",
                  {{"a.txt", "a"}, {"x|\nlines", "b"}},
                  std::string("a.txt|") + kA + "\r\nx|\nlines|" + kB + "\r\n",
                  "清单格式错误：第 2 行：行尾只有 LF，其后是 CR LF：也许是名字中的换行\n", 2,
                  true}),
    [](const testing::TestParamInfo<BytesCase>& p) { return p.param.name; });

// md5.txt that leads to a device or a FIFO is refused without being opened: an open acts on a
// device (a tape rewinds, a watchdog starts) and releases a writer waiting on a FIFO.
TEST_F(E2eTest, AListThatIsNoFileIsRefusedUnopened) {
  SKIP_UNDER_WINE("FIFOs and devices are Linux's");
  Write("config/a", "a");
  fs::create_symlink("/dev/ptmx", At("config/md5.txt"));
  const std::string refused = "无法读取清单：./config/md5.txt\n";
  ExpectOutcome(Check({"./config"}, {.strace = At("trace").string()}), refused, 2,
                Why("./config/md5.txt", "不是普通文件"));
  std::istringstream trace(Read("trace"));
  for (std::string line; std::getline(trace, line);) {
    if (line.find("</dev/ptmx>") == std::string::npos && line.find("</dev/pts/") == std::string::npos) continue;
    EXPECT_TRUE(line.find("O_PATH") != std::string::npos || line.find("close(") != std::string::npos) << line;
  }

  fs::remove(At("config/md5.txt"));
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  fs::create_symlink(At("fifo"), At("config/md5.txt"));
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::open(At("fifo").c_str(), O_WRONLY);  // waits for a reader
    ::_exit(0);
  }
  ASSERT_TRUE(WaitsInSystemCall(writer, SYS_openat, 30)) << "the writer never came to its open";
  ExpectOutcome(Check({"./config"}), refused, 2, Why("./config/md5.txt", "不是普通文件"));
  EXPECT_TRUE(WaitsInSystemCall(writer, SYS_openat)) << "the check opened the FIFO: its writer went on";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

struct HostileCase {
  const char* name;
  void (*make)(E2eTest&, const fs::path& list);  // makes config/md5.txt or the list given
  bool named;                                     // the list is given on the command line
  std::string out;
  int status = 2;
  std::string err = {};
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileListTest : public E2eTest, public testing::WithParamInterface<HostileCase> {
 public:
  using E2eTest::At;
  using E2eTest::Write;
};

// Lists that would stall the check or exhaust the machine end at once, in little memory.
TEST_P(HostileListTest, EndsQuicklyInBoundedMemory) {
  SKIP_UNDER_WINE("FIFOs and devices are Linux's");
  const HostileCase& c = GetParam();
  Write("config/a", "a");
  const fs::path list = c.named ? At("list") : At("config/md5.txt");
  c.make(*this, list);
  RunOptions options = {.memory_limit = rlim_t{256} << 20};
  const Outcome got = Check(c.named ? std::vector<std::string>{"./config", "list"} : std::vector<std::string>{"./config"},
                            options);
  // A writer of the list that is still there is gone with the test.
  std::system(("pkill -f " + At("writer").string() + " 2>/dev/null").c_str());
  ExpectOutcome(got, c.out, c.status, c.err);
}

// A FIFO that a shell script ("writer", beside it) fills with what `command` writes.
void Fifo(const fs::path& list, const std::string& command) {
  ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0);
  const fs::path writer = list.parent_path() / "writer";
  std::ofstream(writer) << command << " > " << list.string() << "\n";
  ASSERT_EQ(std::system(("sh " + writer.string() + " 2>/dev/null &").c_str()), 0);
}

// Under the test's limit of 256 MB, a list may take 128 MB.
const std::string kTooLarge = Why("list", "清单过大：各不相同的条目超过可用内存的一半（128 MB）");

INSTANTIATE_TEST_SUITE_P(
    Table, HostileListTest,
    testing::Values(
        HostileCase{"Fifo", [](E2eTest&, const fs::path& l) { ASSERT_EQ(::mkfifo(l.c_str(), 0644), 0); }, false,
                    "无法读取清单：./config/md5.txt\n", 2, Why("./config/md5.txt", "不是普通文件")},
        HostileCase{"LinkToDevZero", [](E2eTest&, const fs::path& l) { fs::create_symlink("/dev/zero", l); }, false,
                    "无法读取清单：./config/md5.txt\n", 2, Why("./config/md5.txt", "不是普通文件")},
        HostileCase{"DevZeroNamed", [](E2eTest&, const fs::path& l) { fs::create_symlink("/dev/zero", l); }, true,
                    "无法读取清单：list\n", 2, Why("list", "不是普通文件")},
        // Memory grows with the list's distinct entries only, up to a bound (a line being read
        // counts too): past it, a clear message.
        HostileCase{"EndlessLineThroughAPipe",
                    [](E2eTest&, const fs::path& l) { Fifo(l, "yes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx | tr -d '\\n'"); },
                    true, "无法读取清单：list\n", 2, kTooLarge},
        HostileCase{"EndlessDistinctLinesThroughAPipe",
                    [](E2eTest&, const fs::path& l) { Fifo(l, "seq -f '%.0f|' 1 inf"); }, true,
                    "无法读取清单：list\n", 2, kTooLarge},
        HostileCase{"TenMillionDuplicatesThroughAPipe",
                    [](E2eTest&, const fs::path& l) { Fifo(l, std::string("yes 'a|") + kA + "' | head -n 10000000"); },
                    true, Summary(1, 0, 0, 0, 0, 0), 0},
        HostileCase{"AMillionDuplicates",
                    [](E2eTest&, const fs::path& l) {
                      std::ofstream out(l, std::ios::binary);
                      for (int i = 0; i < 1000000; ++i) out << "a|" << kA << "\r\n";
                    },
                    false, Summary(1, 0, 0, 0, 0, 0), 0}),
    [](const testing::TestParamInfo<HostileCase>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
