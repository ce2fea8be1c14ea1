// Every command says why it failed: its message on standard output as ever, then one line on
// standard error with the path and the reason. Each fault is made for real.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

namespace e2e {
namespace {

enum class Command { kSumwalk, kUpdate, kCheck };

// Paths with "{/}" for the separator.
struct Expected {
  std::string out;
  int status;
  std::string err;
  std::string wine_err = {};  // where Wine words the cause otherwise
};

class ReasonTest;

struct ReasonCase {
  const char* name;
  bool tmpfs;  // the tree on a small tmpfs of the test's own
  bool wine;   // the fault can be made for a program under Wine
  // Makes the fault once the tree has its list; may set what the command is given.
  void (*make)(ReasonTest& test, std::vector<std::string>& args, RunOptions& options);
  Expected walk;   // sumwalk and sumwalk-update
  Expected check;  // sumwalk-check
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Command c, std::ostream* os) { *os << static_cast<int>(c); }

class ReasonTest : public E2eTest, public testing::WithParamInterface<std::tuple<ReasonCase, Command>> {
 public:
  using E2eTest::At;
  using E2eTest::Chmod;
  using E2eTest::WithBase;

  void Mount(const std::string& options) {
    const std::string command = "mount -t tmpfs -o " + options + " tmpfs " + At("config").string();
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << "cannot mount: " << command;
    mounted_ = true;
  }
  void Remount(const std::string& options) {
    const std::string command = "mount -o remount," + options + " " + At("config").string();
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << "cannot remount: " << command;
  }

 protected:
  void TearDown() override {
    if (mounted_) std::system(("umount -l " + At("config").string() + " 2>/dev/null").c_str());
    E2eTest::TearDown();
  }

 private:
  bool mounted_ = false;
};

// Fills the file system of config with config/filler until it has no room left.
void Fill(ReasonTest& test) {
  const int fd = ::open(test.At("config/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(64 << 10, 'x');
  ssize_t n = 0;
  while ((n = ::write(fd, block.data(), block.size())) > 0) {
  }
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(n, -1);
  ASSERT_EQ(error, ENOSPC) << "config did not fill up";
}

TEST_P(ReasonTest, SaysWhyOnStandardError) {
  const auto& [c, command] = GetParam();
  if (!c.wine) SKIP_UNDER_WINE("the fault is made for Linux programs");
  if (c.tmpfs) {
    SKIP_ON_A_MOUNT("the tree is on a tmpfs of the test's own");
    ASSERT_EQ(::geteuid(), 0u) << "run as root: only root mounts";
    Mount("size=1m,mode=0777");
  }
  Write("config/a.txt", "a");
  Write("config/sub/a", "a");
  Write("config/sub/b", "abc");
  Write("config/z.txt", "a");
  // A tree on tmpfs lives in the page cache: a cold run of the suite runs it as it is.
  ExpectOutcome(Run({"./config"}, {.warm = c.tmpfs}), kDone, 0);
  const std::string list = Read("config/md5.txt");

  std::vector<std::string> args = {"./config"};
  RunOptions options{.warm = c.tmpfs};
  c.make(*this, args, options);
  if (IsSkipped() || HasFatalFailure()) return;
  if (command == Command::kUpdate && config.update.empty()) GTEST_SKIP() << "no --update given";

  const Expected& expected = command == Command::kCheck ? c.check : c.walk;
  const std::string err = Sep(config.windows && !expected.wine_err.empty() ? expected.wine_err : expected.err);
  if (command == Command::kCheck) {
    ExpectOutcome(Check(args, options), Sep(expected.out), expected.status, err);
    return;
  }
  options.no_check = true;
  if (command == Command::kUpdate) {
    options.program = config.update;
    options.env.push_back("XDG_CACHE_HOME=" + At("cache").string());
  }
  ExpectOutcome(Run(args, options), Sep(expected.out), expected.status, err);
  if (options.as_nobody) Chmod("config/sub", 0755);
  if (fs::exists(At("config/md5.txt"))) {
    EXPECT_EQ(Read("config/md5.txt"), list) << "the old list is gone";
  }
}

const ReasonCase kCases[] = {
    {"FolderOfMode000", false, false,
     [](ReasonTest& t, std::vector<std::string>&, RunOptions& options) {
       t.Chmod("config", 0777);
       t.Chmod("config/sub", 0);
       options.as_nobody = true;
     },
     {kWalkFailed, 1, Why("sub", "没有权限")},
     // The check goes on: sub's files are unreadable, and the check is not whole.
     {"无法读取：sub{/}a：没有权限\n无法读取：sub{/}b：没有权限\n" + Summary(2, 0, 2, 0, 0, 0), 2,
      Why("sub", "没有权限")}},
    {"FileGivenAsDir", false, true,
     [](ReasonTest&, std::vector<std::string>& args, RunOptions&) { args = {"./config/a.txt"}; },
     {kWalkFailed, 1, Why("./config/a.txt", "不是文件夹")},
     {"无法读取清单：./config/a.txt{/}md5.txt\n", 2, Why("./config/a.txt", "不是文件夹")}},
    {"LinkLoop", false, false,
     [](ReasonTest& t, std::vector<std::string>& args, RunOptions&) {
       fs::create_symlink("loop", t.At("loop"));
       args = {"./loop"};
     },
     {kWalkFailed, 1, Why("./loop", "链接循环")},
     {"无法读取清单：./loop{/}md5.txt\n", 2, Why("./loop", "链接循环")}},
    {"FolderMovedAwayMidWalk", false, false,
     [](ReasonTest& t, std::vector<std::string>&, RunOptions& options) {
       SKIP_ON_A_MOUNT("a move out of a mount is a copy");
       fs::create_directory(t.At("away"));
       options.shim = true;
       options.env = {"SHIM_ON_READ=/config/sub/a", "SHIM_DO=" + t.WithBase("move {base}/config/sub {base}/away/sub")};
       options.warm = true;  // sub/a read before sub/b is opened: no look-ahead
     },
     {kWalkFailed, 1, Why("sub", "遍历期间被移走或替换")},
     // sub/b is no longer where the walk listed it.
     {"无法读取：sub/b：不存在\n指定路径错误\n", 2, Why("sub", "遍历期间被移走或替换")}},
    // Gone between the listing of its parent and its entry.
    {"FolderMovedAwayBeforeItsEntry", false, false,
     [](ReasonTest& t, std::vector<std::string>&, RunOptions& options) {
       SKIP_ON_A_MOUNT("a move out of a mount is a copy");
       fs::create_directory(t.At("away"));
       options.shim = true;
       options.env = {"SHIM_ON_LISTED=/config", "SHIM_DO=" + t.WithBase("move {base}/config/sub {base}/away/sub")};
       options.warm = true;
     },
     {kWalkFailed, 1, Why("sub", "遍历期间被移走或替换")},
     // The check goes on without it.
     {"无法读取：sub/a：遍历期间被移走或替换\n无法读取：sub/b：遍历期间被移走或替换\n" + Summary(2, 0, 2, 0, 0, 0), 2,
      Why("sub", "遍历期间被移走或替换")}},
    {"FullDisk", true, true, [](ReasonTest& t, std::vector<std::string>&, RunOptions&) { Fill(t); },
     {"写入md5文件出错\n" + std::string(kWriteFailed), 1, Why("md5.txt", "磁盘已满")},
     {"新增：filler\n" + Summary(4, 0, 0, 0, 1, 0), 1, ""}},
    {"ReadOnlyFolder", true, true, [](ReasonTest& t, std::vector<std::string>&, RunOptions&) { t.Remount("ro"); },
     // Wine says that access is denied.
     {"文件打开失败\n" + std::string(kWriteFailed), 1, Why("md5.txt", "只读"), Why("md5.txt", "没有权限")},
     {Summary(4, 0, 0, 0, 0, 0), 0, ""}},
};

std::string CaseName(const testing::TestParamInfo<std::tuple<ReasonCase, Command>>& p) {
  static const char* const kNames[] = {"sumwalk", "update", "check"};
  return std::string(std::get<0>(p.param).name) + "_" + kNames[static_cast<int>(std::get<1>(p.param))];
}

INSTANTIATE_TEST_SUITE_P(Table, ReasonTest,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Command::kSumwalk, Command::kUpdate, Command::kCheck)),
                         CaseName);

}  // namespace
}  // namespace e2e
