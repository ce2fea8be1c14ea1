// The first run over a tree that is not in the page cache.
#include "tests/e2e/harness.h"

#include <pwd.h>
#include <unistd.h>

namespace e2e {
namespace {

// Where nothing can see the page cache, nothing is asked for ahead of the walk.
bool LooksAhead() { return config.mount != "fuse"; }

// Many small files in config/a, then config/b: by the time the walk reaches b, a cold run
// reads ahead, and lists b early.
class ColdTree : public E2eTest {
 protected:
  void MakeTree() {
    ASSERT_EQ(::geteuid(), 0u) << "run as root: faults are made as user nobody, and the page "
                                  "cache is emptied, which only root may do";
    for (int i = 0; i < 300; ++i) Write("config/a/" + Numbered('f', 1000 + i), std::string(i % 4000, 'x'));
    for (int i = 0; i < 50; ++i) Write("config/b/" + Numbered('f', 1000 + i), std::string(i * 10, 'y'));
    Write("config/b/big", std::string(3 << 20, 'z'));
    Chmod("config", 0777);
    Chmod("config/a", 0777);
    Chmod("config/b", 0777);
    fs::create_directories(At("logs"));
    Chmod("logs", 0777);
    // The fault is made by the tool's own process: as nobody, it needs a file of its own.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(At("config/b/f1025").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }

  std::string Log() const { return Read("logs/log"); }

  // Runs with the shim doing `action` once `when` ("SHIM_ON_READ=..." or "SHIM_ON_LISTED=...").
  Outcome RunWithFault(const std::string& when, const std::string& action, bool as_nobody = false) {
    fs::remove(At("logs/log"));
    return Run({"./config"}, {.as_nobody = as_nobody, .shim = true,
                              .env = {when, "SHIM_DO=" + WithBase(action),
                                      "SHIM_LOG=" + At("logs/log").string()}});
  }
};

struct ColdCase {
  const char* name;
  const char* action;  // while the walk reads b/big, before f1025's turn
  bool as_nobody;
  std::string said;  // of b/f1025, on standard error
};

void PrintTo(const ColdCase& c, std::ostream* os) { *os << c.name; }

class ColdTreeTest : public ColdTree, public testing::WithParamInterface<ColdCase> {};

TEST_P(ColdTreeTest, ListsAsAWarmRunDoes) {
  SKIP_UNDER_WINE("the page cache is the Linux kernel's");
  const ColdCase& c = GetParam();
  const char* const kWhen = "SHIM_ON_READ=/config/b/big";
  MakeTree();
  ASSERT_FALSE(HasFatalFailure());
  ExpectOutcome(RunWithFault(kWhen, c.action, c.as_nobody), kDone, 0, c.said);
  const std::string warm = Read("config/md5.txt");
  if (!config.cold) {  // the tree was just written: a warm run opens each file once
    // Where no lease can tell that nobody writes the files (as nobody, root's; through FUSE or
    // overlayfs), each is read twice.
    const std::size_t openings = c.as_nobody || !config.mount.empty() ? 2 : 1;
    const std::string log = Log();
    for (int i = 0; i < 300; ++i) {
      const std::string opened = "opened " + At("config/a/" + Numbered('f', 1000 + i)).string() + "\n";
      ASSERT_EQ(Count(log, opened), openings) << "a warm tree was read ahead: " << opened;
    }
  }
  ASSERT_NE(warm.find(Line({"b", "f1025"}, "")), std::string::npos) << "no fault: " << warm;

  for (const auto& entry : fs::directory_iterator(At("config"))) fs::remove_all(entry.path());
  MakeTree();
  MakeCold();
  ASSERT_FALSE(HasFatalFailure());
  ExpectOutcome(RunWithFault(kWhen, c.action, c.as_nobody), kDone, 0, c.said);

  EXPECT_EQ(Read("config/md5.txt"), warm);
  // Every file of b that holds bytes was asked for ahead of the walk, but the one the fault
  // met: looking whether a file is cached never reads it, so a fast disk cannot make it seem
  // cached before it is asked for, and stop the look-ahead. Through FUSE nothing is: each
  // file is opened by the walk alone, twice, as no lease tells who writes it there.
  if (LooksAhead()) {
    const std::string log = Log();
    for (int i = 1; i < 50; ++i) {
      if (i == 25) continue;
      const std::string asked = "fadvise " + At("config/b/" + Numbered('f', 1000 + i)).string() + " 3\n";
      EXPECT_NE(log.find(asked), std::string::npos) << asked << log;
    }
  } else {
    const std::string log = Log();
    for (int i = 0; i < 300; ++i) {
      const std::string opened = "opened " + At("config/a/" + Numbered('f', 1000 + i)).string() + "\n";
      ASSERT_EQ(Count(log, opened), 2u) << "read ahead through FUSE: " << opened;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColdTreeTest,
    testing::Values(ColdCase{"Deleted", "remove {base}/config/b/f1025", false, Why("b/f1025", "不存在")},
                    ColdCase{"ReplacedByAFifo", "fifo {base}/config/b/f1025", false, NotRegular(1)},
                    ColdCase{"MadeUnreadable", "chmod {base}/config/b/f1025 0", true, Why("b/f1025", "没有权限")}),
    [](const testing::TestParamInfo<ColdCase>& p) { return p.param.name; });

struct EarlyCase {
  const char* name;
  const char* action;  // right after g is listed ahead of the walk
  const char* line;    // a line the list must hold
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class EarlyListingTest : public ColdTree, public testing::WithParamInterface<EarlyCase> {};

// A directory that changes after the look-ahead listed it is listed as the walk finds it at
// its turn, also when it is the same directory (device and inode number) with other names:
// what the walk meets when a directory is made anew and takes the inode number of the one
// before, as ext4 often gives it.
TEST_P(EarlyListingTest, WalkListsWhatItFinds) {
  SKIP_UNDER_WINE("the page cache is the Linux kernel's");
  const EarlyCase& c = GetParam();
  if (!LooksAhead()) GTEST_SKIP() << "no look-ahead through FUSE";
  ASSERT_EQ(::geteuid(), 0u) << "run as root: only root may empty the page cache";
  // Files at the top and then g: the look-ahead lists g while the walk reads the files.
  for (int i = 0; i < 300; ++i) Write("config/" + Numbered('f', 1000 + i), std::string(i % 4000, 'x'));
  for (int i = 0; i < 50; ++i) Write("config/g/" + Numbered('f', 1000 + i), std::string(i * 10, 'y'));
  fs::create_directories(At("logs"));
  MakeCold();
  ASSERT_FALSE(HasFatalFailure());

  ExpectOutcome(RunWithFault("SHIM_ON_LISTED=/config/g", c.action), kDone, 0);

  // The walk lists it too.
  ASSERT_EQ(Count(Log(), "listed " + At("config/g").string() + " from "), 2u)
      << "g was not listed ahead of the walk: no fault\n" << Log();
  const std::string got = Read("config/md5.txt");
  EXPECT_NE(got.find(WithBase(c.line)), std::string::npos) << got;
  // As a run over the tree as it is now lists it.
  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(got, Read("config/md5.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyListingTest,
    testing::Values(EarlyCase{"FileCreated", "create {base}/config/g/new",
                              "g/new|900150983cd24fb0d6963f7d28e17f72\r\n"},
                    EarlyCase{"SameDirectoryOtherNames", "refill {base}/config/g",
                              "\ng/other|900150983cd24fb0d6963f7d28e17f72\r\n"}),
    [](const testing::TestParamInfo<EarlyCase>& p) { return p.param.name; });

// On overlayfs only the time of a file's first read tells that its data was missing. Reads of
// a cached tree slowed down (by the shim, as a busy host slows them) are not taken for
// misses: nothing is asked for ahead of the walk. (Just written, and no lease through
// overlayfs telling who writes them, the files are read twice.)
TEST_F(E2eTest, SlowReadsOfACachedTreeOnOverlayfsStartNoLookAhead) {
  if (config.mount != "overlay") GTEST_SKIP() << "only on overlayfs does a read's time tell a miss";
  for (int i = 0; i < 300; ++i) Write("config/" + Numbered('f', 1000 + i), std::string(i % 4000, 'x'));
  // Into the page cache, through the mount.
  ExpectOutcome(Run({"./config"}, {.no_check = true, .warm = true}), kDone, 0);

  ExpectOutcome(Run({"./config"}, {.shim = true,
                                   .env = {"SHIM_READ_DELAY_US=200", "SHIM_LOG=" + At("log").string()},
                                   .warm = true}),
                kDone, 0);
  const std::string log = Read("log");
  for (int i = 0; i < 300; ++i) {
    const std::string opened = "opened " + At("config/" + Numbered('f', 1000 + i)).string() + "\n";
    ASSERT_EQ(Count(log, opened), 2u) << "looked at ahead of the walk, or not read twice: " << opened;
  }
}

}  // namespace
}  // namespace e2e
