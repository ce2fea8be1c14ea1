// sumwalk-check: a tree against its list, after real changes and with damaged or hostile lists.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace e2e {
namespace {

constexpr char kBig[] = "2c5ef5c9dcf7d8a6d7b8c2b3a8d3ea64";  // of no file in these trees

struct ChangeCase {
  const char* name;
  void (*change)(E2eTest&);  // or nullptr, and the file `from` is renamed to `to`
  std::string out;
  int status;
  bool as_nobody = false;
  bool linux_only = false;
  const char* from = nullptr;
  const char* to = nullptr;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class CheckChangesTest : public E2eTest, public testing::WithParamInterface<ChangeCase> {
 public:
  using E2eTest::At;
  using E2eTest::Chmod;
  using E2eTest::Write;
};

// The tree is listed, changed, and checked against its list.
TEST_P(CheckChangesTest, ReportsWhatChanged) {
  const ChangeCase& c = GetParam();
  if (c.linux_only) SKIP_UNDER_WINE("Windows has no FIFOs");
  Write("config/a.txt", "a");
  Write("config/b.txt", "abc");
  Write("config/empty", "");
  Write("config/sub/big", std::string(100000, 'x'));
  Write("config/sub/c.txt", "c");
  Chmod("config", 0777);
  Chmod("config/sub", 0777);
  ExpectOutcome(Run({"./config"}), kDone, 0);

  if (c.change) {
    c.change(*this);
  } else {
    fs::rename(At(c.from), At(c.to));
  }

  ExpectOutcome(Check({"./config"}, {.as_nobody = c.as_nobody}), Sep(c.out), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckChangesTest,
    testing::Values(
        ChangeCase{"Unchanged", [](E2eTest&) {}, Summary(5, 0, 0, 0, 0, 0), 0},
        ChangeCase{"ByteFlipped",
                   [](E2eTest& test) {
                     std::fstream f(static_cast<CheckChangesTest&>(test).At("config/sub/big"),
                                    std::ios::in | std::ios::out | std::ios::binary);
                     f.seekp(50000);
                     f.put('y');
                   },
                   "已更改：sub{/}big\n" + Summary(4, 1, 0, 0, 0, 0), 1},
        ChangeCase{"Truncated",
                   [](E2eTest& test) { fs::resize_file(static_cast<CheckChangesTest&>(test).At("config/b.txt"), 2); },
                   "已更改：b.txt\n" + Summary(4, 1, 0, 0, 0, 0), 1},
        ChangeCase{"Deleted",
                   [](E2eTest& test) { fs::remove(static_cast<CheckChangesTest&>(test).At("config/a.txt")); },
                   "缺失：a.txt\n" + Summary(4, 0, 0, 1, 0, 0), 1},
        ChangeCase{"Added",
                   [](E2eTest& test) { static_cast<CheckChangesTest&>(test).Write("config/sub/new", "new"); },
                   "新增：sub{/}new\n" + Summary(5, 0, 0, 0, 1, 0), 1},
        ChangeCase{"Renamed", nullptr, "已移动：b.txt → d.txt\n" + Summary(4, 0, 0, 0, 0, 1), 1,
                   false, false, "config/b.txt", "config/d.txt"},
        ChangeCase{"MovedToAnotherDirectory", nullptr,
                   "已移动：b.txt → sub{/}b.txt\n" + Summary(4, 0, 0, 0, 0, 1), 1, false, false,
                   "config/b.txt", "config/sub/b.txt"},
        // The empty file is never taken for a move.
        ChangeCase{"EmptyFileRenamed", nullptr, "新增：void\n缺失：empty\n" + Summary(4, 0, 0, 1, 1, 0), 1,
                   false, false, "config/empty", "config/void"},
        ChangeCase{"MadeUnreadable",
                   [](E2eTest& test) { static_cast<CheckChangesTest&>(test).Chmod("config/b.txt", 0); },
                   "无法读取：b.txt：没有权限\n" + Summary(4, 0, 1, 0, 0, 0), 1, /*as_nobody=*/true},
        ChangeCase{"ReplacedByAFifo",
                   [](E2eTest& test) {
                     auto& u = static_cast<CheckChangesTest&>(test);
                     fs::remove(u.At("config/b.txt"));
                     ASSERT_EQ(::mkfifo(u.At("config/b.txt").c_str(), 0644), 0);
                   },
                   "无法读取：b.txt：不是普通文件\n" + Summary(4, 0, 1, 0, 0, 0), 1, false, /*linux_only=*/true},
        ChangeCase{"ReplacedByALink",
                   [](E2eTest& test) {
                     auto& u = static_cast<CheckChangesTest&>(test);
                     fs::remove(u.At("config/b.txt"));
                     fs::create_symlink("a.txt", u.At("config/b.txt"));
                   },
                   "已更改：b.txt\n" + Summary(4, 1, 0, 0, 0, 0), 1}),
    [](const testing::TestParamInfo<ChangeCase>& p) { return p.param.name; });

struct ListCase {
  const char* name;
  std::string list;  // {a} stands for the digest of "a"
  std::string out;   // {list} stands for the list's path as given
  int status;
  std::string err = {};
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class CheckListTest : public E2eTest, public testing::WithParamInterface<ListCase> {};

// Lists damaged or made to harm: nothing in them is opened, and nothing reaches the terminal
// as it is.
TEST_P(CheckListTest, ReadsOrRefusesTheList) {
  const ListCase& c = GetParam();
  Write("config/a", "a");
  std::string list = c.list;
  for (std::size_t at; (at = list.find("{a}")) != std::string::npos;) list.replace(at, 3, kA);
  Write("config/md5.txt", list);

  fs::create_directories(At("cache"));
  ExpectOutcome(Check({"./config"}, {.shim = true, .env = {"SHIM_LOG=" + At("log").string(), "XDG_CACHE_HOME=" + At("cache").string()}}),
                c.out, c.status, c.err);
  if (config.windows) return;  // Wine opens files of its own
  // Only the tree and the list were opened, and the user's cache folder, where a record of
  // sumwalk-update's would be.
  std::istringstream log(Read("log"));
  for (std::string line; std::getline(log, line);) {
    if (!line.starts_with("opened ") || line.starts_with("opened " + At("cache").string())) continue;
    EXPECT_TRUE(line.starts_with("opened " + At("config").string())) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckListTest,
    testing::Values(
        ListCase{"AsWritten", "a|{a}\r\n", Summary(1, 0, 0, 0, 0, 0), 0},
        ListCase{"ByteOrderMarkLineFeedsNoLastLineEnd", "\xef\xbb\xbf" "a|{a}", Summary(1, 0, 0, 0, 0, 0), 0},
        ListCase{"EscapeCodesInNames",
                 "a|{a}\r\n\033]0;owned\007\033[2J|{a}\r\n\xe2\x80\xae" "txt.exe|\r\n",
                 "缺失：\\x1b]0;owned\\x07\\x1b[2J\n" + Summary(1, 0, 0, 1, 0, 0, 1), 1, Unverified(1)},
        ListCase{"PathsOutsideTheTree",
                 std::string("a|{a}\r\n../../etc/shadow|") + kBig + "\r\n",
                 "缺失：../../etc/shadow\n" + Summary(1, 0, 0, 1, 0, 0), 1},
        // Only a name with a line end is written after a "/" (escaped): each name has one form.
        ListCase{"AbsolutePath", std::string("a|{a}\r\n/etc/passwd|") + kBig + "\r\n",
                 "清单格式错误：第 2 行：以「/」开头的路径须含转义的换行\n", 2},
        ListCase{"NulInAName", std::string("a|{a}\r\nb\0c|", 11) + kBig + "\r\n",
                 "缺失：b\\x00c\n" + Summary(1, 0, 0, 1, 0, 0), 1},
        ListCase{"MalformedLine", "a|{a}\r\nb|{a}\r\nthree\r\n", "清单格式错误：第 3 行：没有「|」\n", 2},
        ListCase{"DigestInCapitals", "a|0CC175B9C0F1B6A831C399E269772661\r\n",
                 "清单格式错误：第 1 行：不是 sumwalk、md5sum 或 BSD 格式的清单行\n", 2}),
    [](const testing::TestParamInfo<ListCase>& p) { return p.param.name; });

TEST_F(E2eTest, CheckCommandLine) {
  Write("config/a", "a");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::string usage = "用法：sumwalk-check [--tsv] [--quiet] [--status] DIR [LIST]\n";

  const Outcome help = Check({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
  EXPECT_NE(help.out.find("退出状态：0 与清单一致；1 有差异；2 出错"), std::string::npos) << help.out;
  for (const char* told : {"  --quiet ", "  --status ", "LIST 为 - 时从标准输入读取清单"}) {
    EXPECT_NE(help.out.find(told), std::string::npos) << told << "\n" << help.out;
  }
  ExpectOutcome(Check({}), "请指定路径,例如：sumwalk-check  ./config\n", 2);
  ExpectOutcome(Check({"-v", "./config"}), "", 2, "flag provided but not defined: -v\n" + usage);
  ExpectOutcome(Check({"./config", "a", "b"}), "", 2, "参数过多\n" + usage);
  ExpectOutcome(Check({"./missing", "./config/md5.txt"}), "指定路径错误\n", 2, Why("./missing", "不存在"));
  ExpectOutcome(Check({"./config", "./nolist"}), "无法读取清单：./nolist\n", 2, Why("./nolist", "不存在"));
  ExpectOutcome(Check({"./missing"}), "无法读取清单：" + P({"./missing", "md5.txt"}) + "\n", 2,
                Why("./missing", "不存在"));
}

// What md5sum -c users type: --quiet for the differences alone, --status for the exit status
// alone; trouble still says why, since the status alone does not.
struct SayLessCase {
  const char* name;
  std::vector<std::string> args;  // before ./config
  enum Tree { kChanged, kSame, kLocked, kNoList } tree;
  std::string out;
  int status;
  std::string err;
};

void PrintTo(const SayLessCase& c, std::ostream* os) { *os << c.name; }

class CheckSaysLessTest : public E2eTest, public testing::WithParamInterface<SayLessCase> {};

TEST_P(CheckSaysLessTest, SaysWhatIsAskedAndExitsAlike) {
  const SayLessCase& c = GetParam();
  Write("config/a", "a");
  Write("config/b", "abc");
  Write("config/locked/f", "a");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  if (c.tree == SayLessCase::kChanged) {
    Write("config/a", "changed");
    fs::remove(At("config/b"));
    Write("config/c", "new");
  }
  std::vector<std::string> args = c.args;
  args.push_back("./config");
  if (c.tree == SayLessCase::kNoList) args.push_back("./nolist");
  if (c.tree == SayLessCase::kLocked) {
    Chmod("config", 0777);
    Chmod("config/locked", 0);
  }
  const Outcome got = Check(args, {.as_nobody = c.tree == SayLessCase::kLocked});
  if (c.tree == SayLessCase::kLocked) Chmod("config/locked", 0755);
  ExpectOutcome(got, Sep(c.out), c.status, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckSaysLessTest,
    testing::Values(
        SayLessCase{"Everything", {}, SayLessCase::kChanged, "已更改：a\n新增：c\n缺失：b\n" + Summary(1, 1, 0, 1, 1, 0), 1},
        SayLessCase{"Quiet", {"--quiet"}, SayLessCase::kChanged, "已更改：a\n新增：c\n缺失：b\n", 1},
        SayLessCase{"QuietTsv", {"--tsv", "--quiet"}, SayLessCase::kChanged, "changed\ta\nnew\tc\nmissing\tb\n", 1},
        SayLessCase{"QuietSame", {"--quiet"}, SayLessCase::kSame, "", 0},
        SayLessCase{"Status", {"--status"}, SayLessCase::kChanged, "", 1},
        SayLessCase{"StatusTsv", {"--status", "--tsv"}, SayLessCase::kChanged, "", 1},
        SayLessCase{"StatusOutranksQuiet", {"--quiet", "--status"}, SayLessCase::kChanged, "", 1},
        SayLessCase{"StatusSame", {"--status"}, SayLessCase::kSame, "", 0},
        SayLessCase{"QuietFolderLocked", {"--quiet"}, SayLessCase::kLocked, "无法读取：locked{/}f：没有权限\n", 2,
                    Why("locked", "没有权限")},
        SayLessCase{"StatusFolderLocked", {"--status"}, SayLessCase::kLocked, "", 2, Why("locked", "没有权限")},
        SayLessCase{"StatusNoList", {"--status"}, SayLessCase::kNoList, "无法读取清单：./nolist\n", 2,
                    Why("./nolist", "不存在")}),
    [](const testing::TestParamInfo<SayLessCase>& p) { return p.param.name; });

// "-" is standard input, whatever the shell put there but a folder: a pipe, or a file, which is
// no file of the tree where it lies in it.
struct StandardInputCase {
  const char* name;
  bool pipe;               // the list written to a pipe; else the file below
  std::string file;        // standard input, below the test's directory
  std::string out;
  int status;
  std::string err;
  const char* not_under_wine = nullptr;  // why
};

void PrintTo(const StandardInputCase& c, std::ostream* os) { *os << c.name; }

class CheckStandardInputTest : public E2eTest, public testing::WithParamInterface<StandardInputCase> {};

TEST_P(CheckStandardInputTest, ReadsTheListFromStandardInput) {
  const StandardInputCase& c = GetParam();
  if (c.not_under_wine != nullptr) SKIP_UNDER_WINE(c.not_under_wine);
  Write("config/a", "a");
  Write("config/sub/b", "abc");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::string list = Read("config/md5.txt");
  fs::remove(At("config/md5.txt"));
  Write("config/sub/list.txt", list);
  Write("list.md5", Md5sum(At("config/a")) + "  a\n" + Md5sum(At("config/sub/b")) + "  sub/b\n");
  Child child = Start({"./config", "-"}, {.input = c.pipe, .input_file = c.file, .program = config.check});
  if (c.pipe) {
    ASSERT_EQ(::write(child.in, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(child.in);
  }
  ExpectOutcome(Finish(std::move(child)), Sep(c.out), c.status, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckStandardInputTest,
    testing::Values(
        StandardInputCase{"Pipe", true, "", "新增：sub{/}list.txt\n" + Summary(2, 0, 0, 0, 1, 0), 1},
        StandardInputCase{"FileInTheTree", false, "config/sub/list.txt", Summary(2, 0, 0, 0, 0, 0), 0, "",
                          "Wine's handle of standard input tells nothing of its file"},
        StandardInputCase{"Md5sumsFileOutsideTheTree", false, "list.md5",
                          "新增：sub{/}list.txt\n" + Summary(2, 0, 0, 0, 1, 0), 1},
        StandardInputCase{"Folder", false, "config", "无法读取清单：-\n", 2, Why("-", "是文件夹"),
                          "Wine hands a folder over as no handle of a folder"}),
    [](const testing::TestParamInfo<StandardInputCase>& p) { return p.param.name; });

// Names are left out where this platform leaves them out: on Linux "backup\md5.txt" (what a
// zip made on Windows unpacks to), "x\sumwalk" and "MD5.TXT" are files like any other, listed,
// and missing once lost.
TEST_F(E2eTest, ALostFileIsNeverLeftOutByAnotherPlatformsRule) {
  SKIP_UNDER_WINE("Windows leaves these names out, or has none such");
  const std::string kNames[] = {"backup\\md5.txt", "x\\sumwalk", "MD5.TXT"};
  for (const std::string& name : kNames) Write("config/" + name, name);
  Write("config/keep", "a");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  for (const std::string& name : kNames) fs::remove(At("config/" + name));
  ExpectOutcome(Check({"./config"}), "缺失：MD5.TXT\n缺失：backup\\md5.txt\n缺失：x\\sumwalk\n" + Summary(1, 0, 0, 3, 0, 0),
                1);
}

// What sumwalk writes, sumwalk-check reads: a tree whose path is longer than a mebibyte (4,200
// folders deep, each name 250 bytes) checks clean against its own list.
TEST_F(E2eTest, ATreeOfAPathLongerThanAMebibyteChecksAgainstItsList) {
  SKIP_UNDER_WINE("a Windows path ends at 32,767 characters");
  SKIP_ON_A_MOUNT("the tree is on a tmpfs of the test's own");
  // On tmpfs, which removes so deep a tree at once, where ext4 takes seconds.
  ASSERT_EQ(::geteuid(), 0u) << "run as root: only root mounts";
  const std::string config = At("config").string();
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=64m tmpfs " + config).c_str()), 0);
  const struct Unmount {
    std::string dir;
    ~Unmount() { std::system(("umount -l " + dir).c_str()); }
  } unmount{config};
  int dir = ::open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::string name(250, 'd');
  for (int i = 0; i < 4200; ++i) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(dir = sub, 0);
  }
  const int file = ::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(file, "a", 1), 1);
  ::close(file);
  ::close(dir);
  Write("config/a", "abc");
  // A tree on tmpfs lives in the page cache: a cold run of the suite runs it as it is.
  ExpectOutcome(Run({"./config"}, {.warm = true}), kDone, 0);  // and checked clean
  EXPECT_GT(Read("config/md5.txt").size(), std::size_t{1} << 20);
}

// On Linux ".\notes" is a name: sumwalk's own list of it and of "notes" checks clean, and a
// change to it is a change.
TEST_F(E2eTest, DotBackslashStartsANameOnLinux) {
  SKIP_UNDER_WINE("no Windows name holds a backslash");
  Write("config/.\\notes", "a");
  Write("config/notes", "abc");
  ExpectOutcome(Run({"./config"}), kDone, 0);  // and checked clean
  Write("config/.\\notes", "changed");
  ExpectOutcome(Check({"./config"}), "已更改：.\\notes\n" + Summary(1, 1, 0, 0, 0, 0), 1);
}

// A listed file below a folder the check cannot enter may be there still: it is unreadable,
// never the source of a move, and a copy of it elsewhere is new.
TEST_F(E2eTest, AFileInAFolderThatCannotBeEnteredIsNeverMoved) {
  Write("config/locked/f", "a");
  Write("config/b", "abc");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  fs::copy_file(At("config/locked/f"), At("config/copy"));
  Chmod("config", 0777);
  Chmod("config/locked", 0);
  const Outcome got = Check({"./config"}, {.as_nobody = true});
  Chmod("config/locked", 0755);
  // What it holds there comes where the walk would have found it, with the folder's reason.
  ExpectOutcome(got, Sep("无法读取：locked{/}f：没有权限\n新增：copy\n") + Summary(1, 0, 1, 0, 1, 0), 2,
                Why("locked", "没有权限"));
}

// A list kept elsewhere, even inside the tree, is not one of the tree's files.
TEST_F(E2eTest, CheckAgainstAListOfAnotherName) {
  Write("config/a", "a");
  Write("config/sub/b", "abc");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  fs::rename(At("config/md5.txt"), At("config/sub/list.txt"));
  ExpectOutcome(Check({"./config", P({"config", "sub", "list.txt"})}), Summary(2, 0, 0, 0, 0, 0), 0);
  fs::copy_file(At("config/sub/list.txt"), At("list.txt"));
  ExpectOutcome(Check({"./config", "list.txt"}), "新增：" + P({"sub", "list.txt"}) + "\n" + Summary(2, 0, 0, 0, 1, 0), 1);
}

struct ListPlaceCase {
  const char* name;
  const char* make;  // in the shell, in the test's directory: makes the list and the links
  std::vector<std::string> args;
  std::string out;
  int status;
  bool linux_only = false;
};

void PrintTo(const ListPlaceCase& c, std::ostream* os) { *os << c.name; }

class ListPlaceTest : public E2eTest, public testing::WithParamInterface<ListPlaceCase> {};

// Exactly the list that lies inside the tree is left out, and its own line with it (a list
// made inside the tree holds one, written while it grew); every other entry is the tree's,
// one that leads to the list too. The tree is config/t, so that a list beside it lies on the
// same file system, on a mount too.
TEST_P(ListPlaceTest, LeavesOutTheListInsideTheTreeAndNothingElse) {
  const ListPlaceCase& c = GetParam();
  if (c.linux_only) SKIP_UNDER_WINE("Windows has no FIFOs");
  Write("config/t/a", "a");
  Write("config/t/d/b", "abc");
  std::string said;
  ASSERT_EQ(Shell("cd " + At("config/t").string() + " && " + c.make, &said), 0) << c.make << ": " << said;
  ExpectOutcome(Check(c.args), Sep(c.out), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListPlaceTest,
    testing::Values(
        ListPlaceCase{"Md5sumListMadeInside", "find . -type f -print0 | xargs -0 md5sum > list.md5",
                      {"./config/t", "config/t/list.md5"}, Summary(2, 0, 0, 0, 0, 0), 0},
        ListPlaceCase{"Md5sumListMadeInsideThenAChange",
                      "find . -type f -print0 | xargs -0 md5sum > d/list.md5 && printf x > a",
                      {"./config/t", "config/t/d/list.md5"}, "已更改：a\n" + Summary(1, 1, 0, 0, 0, 0), 1},
        ListPlaceCase{"FifoInside",
                      "md5sum a d/b > ../list && mkfifo list.fifo && "
                      "{ timeout 60 sh -c 'cat ../list > list.fifo' < /dev/null > /dev/null 2>&1 & }",
                      {"./config/t", "config/t/list.fifo"}, Summary(2, 0, 0, 0, 0, 0), 0, /*linux_only=*/true},
        ListPlaceCase{"InsideThroughALinkToItsFolder", "md5sum a d/b > d/list && ln -s t/d ../dlink",
                      {"./config/t", "config/dlink/list"}, Summary(2, 0, 0, 0, 0, 0), 0},
        // The list as named, and the file it leads to.
        ListPlaceCase{"NamedByALinkInside", "md5sum a d/b > d/list && ln -s d/list named",
                      {"./config/t", "config/t/named"}, Summary(2, 0, 0, 0, 0, 0), 0},
        ListPlaceCase{"ASecondNameOfTheListInside", "md5sum a d/b > d/list && ln d/list second",
                      {"./config/t", "config/t/d/list"}, "新增：second\n" + Summary(2, 0, 0, 0, 1, 0), 1},
        // A list outside the tree: every entry of the tree is one of its files.
        ListPlaceCase{"HardLinkToTheListOutside", "md5sum a d/b > ../list && ln ../list d/gained",
                      {"./config/t", "config/list"}, "新增：d{/}gained\n" + Summary(2, 0, 0, 0, 1, 0), 1},
        ListPlaceCase{"LinkToTheListOutside", "md5sum a d/b > ../list && ln -s ../../list d/gained",
                      {"./config/t", "config/list"}, "新增：d{/}gained\n" + Summary(2, 0, 0, 0, 1, 0), 1}),
    [](const testing::TestParamInfo<ListPlaceCase>& p) { return p.param.name; });

// Differences that cannot be reported are trouble, not a match; and once nobody reads the
// report (sumwalk-check DIR | head -1), the check stops.
TEST_F(E2eTest, CheckWhoseReportCannotBeWritten) {
  SKIP_UNDER_WINE("the shim slows Linux reads");
  Write("config/md5.txt", "");
  for (int i = 0; i < 100; ++i) Write("config/" + Numbered('f', 1000 + i), "a");
  const Outcome got = Check({"./config"}, {.shim = true,
                                           .env = {"SHIM_READ_DELAY_US=20000", "SHIM_LOG=" + At("log").string()},
                                           .stdout_closed = true,
                                           .warm = true});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, Why("标准输出", "已关闭"));
  // What the walk read: a look-ahead (a first read that met a page under writeback, say, makes
  // the tree look cold) opens files it does not read.
  const std::string log = Read("log");
  EXPECT_NE(log.find("read " + At("config/f1000").string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("read " + At("config/f1099").string() + "\n"), std::string::npos) << "the check went on\n" << log;
}

// A finding is shown within about a tenth of a second, also while a large file is read.
TEST_F(E2eTest, FindingsShowWhileALargeFileIsRead) {
  SKIP_UNDER_WINE("the shim slows Linux reads");
  Write("config/a", "a");
  Write("config/big", std::string(16 << 20, 'x'));
  ExpectOutcome(Run({"./config"}), kDone, 0);
  Write("config/a", "changed");
  // Each of big's reads (32 of 512 KiB) waits a tenth of a second: three seconds to read it.
  Child child = Start({"./config"}, {.shim = true, .env = {"SHIM_READ_DELAY_US=100000"}, .program = config.check});
  ASSERT_TRUE(WaitForOutput(child, "已更改：a\n")) << child.out_so_far;
  EXPECT_EQ(::waitpid(child.pid, nullptr, WNOHANG), 0) << "shown only at the end";
  ExpectOutcome(Finish(std::move(child)), "已更改：a\n" + Summary(1, 1, 0, 0, 0, 0), 1);
}

// A list written by one platform's tool checks on the other's, both ways.
TEST_F(E2eTest, ListsCrossBetweenPlatforms) {
  if (!config.windows || config.native_check.empty()) {
    GTEST_SKIP() << "needs the Windows programs and the Linux ones (--native-sumwalk, --native-check)";
  }
  Write("config/a.txt", "a");
  Write("config/Sub Dir/b.txt", "abc");
  Write("config/Sub Dir/deeper/\xe4\xb8\xad\xe6\x96\x87.txt", "c");

  ExpectOutcome(Run({"./config"}), kDone, 0);  // Windows: "\" between names
  ExpectOutcome(Check({"./config"}, {.program = config.native_check, .native = true}),
                Summary(3, 0, 0, 0, 0, 0), 0);

  ExpectOutcome(Run({"./config"}, {.program = config.native_sumwalk, .native = true}), kDone, 0);
  ASSERT_NE(Read("config/md5.txt").find("Sub Dir/b.txt|"), std::string::npos);
  ExpectOutcome(Check({"./config"}), Summary(3, 0, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace e2e
