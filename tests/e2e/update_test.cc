// sumwalk-update: the list sumwalk writes, reading only what changed, and a run that picks up
// where a killed one stopped.
#include "tests/e2e/update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

struct Change {
  const char* name;
  const char* file;  // below config
  bool read;         // by the run after the change
};

// Each change made to its own file after a recorded run; the next run reads exactly the files
// it cannot prove unchanged, and writes what sumwalk writes.
TEST_F(UpdateTest, ReadsWhatChangedAndListsAsSumwalkDoes) {
  // On overlayfs and FUSE, whose file IDs are not known to last, a file is told by its path.
  const bool by_path = !config.mount.empty();
  const Change kChanges[] = {
      {"unchanged", "same", false},
      {"content rewritten at the same size, modification time set back (change time differs)", "rewritten", true},
      {"replaced by another of the same size and times, renamed over it (identity differs)", "replaced", true},
      {"touched only", "touched", true},
      {"truncated", "truncated", true},
      {"grown", "grown", true},
      {"deleted", "deleted", false},
      {"added", "added", true},
      {"moved to another directory (a rename changes its change time)", "sub/moved", true},
      {"in a directory renamed as a whole (read again where a file is told by its path)", "renamed-dir/inside", by_path},
  };
  for (const char* name : {"same", "rewritten", "replaced", "touched", "truncated", "grown", "deleted", "moved"}) {
    Write(std::string("config/") + name, std::string(1000, name[0]));
  }
  Write("config/dir/inside", "inside");
  Write("config/sub/other", "other");
  LetTheTreeSettle();
  ExpectOutcome(Update(), Counts(10, "0.0", 0), 0);
  // Under Wine the counts tell, without the shim's log of each file opened.
  if (!config.windows) {
    ASSERT_EQ(Opened().size(), 10u) << Read("log");
  }

  // The changes.
  struct stat st;
  ASSERT_EQ(::stat(At("config/rewritten").c_str(), &st), 0);
  Write("config/rewritten", std::string(1000, 'X'));
  const timespec back[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("config/rewritten").c_str(), back, 0), 0);
  ASSERT_EQ(::stat(At("config/replaced").c_str(), &st), 0);
  Write("config/replacement", std::string(1000, 'Y'));
  const timespec same[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("config/replacement").c_str(), same, 0), 0);
  fs::rename(At("config/replacement"), At("config/replaced"));
  ASSERT_EQ(::utimensat(AT_FDCWD, At("config/touched").c_str(), nullptr, 0), 0);
  fs::resize_file(At("config/truncated"), 10);
  { std::ofstream(At("config/grown"), std::ios::app) << "more"; }
  fs::remove(At("config/deleted"));
  Write("config/added", "added");
  fs::rename(At("config/moved"), At("config/sub/moved"));
  fs::rename(At("config/dir"), At("config/renamed-dir"));

  const Outcome got = Update();
  std::vector<std::string> expected_read;
  for (const Change& c : kChanges) {
    if (c.read) expected_read.push_back(c.file);
  }
  std::ranges::sort(expected_read);
  if (!config.windows) {
    EXPECT_EQ(Opened(), expected_read) << Read("log");
  }
  EXPECT_EQ(got.status, 0);
  const int read = static_cast<int>(expected_read.size());
  EXPECT_EQ(got.out, Counts(read, "0.0", 10 - read));
  EXPECT_EQ(Read("config/md5.txt"), FreshList());
  ExpectOutcome(Check({"./config"}), Summary(10, 0, 0, 0, 0, 0), 0);
}

// A file read within the minimum age of its last change (4 s outside the tests) may have been
// written again in the same tick of a coarse clock, its times kept: each run reads it again.
TEST_F(UpdateTest, AFileReadRightAfterItsChangeIsReadAgain) {
  Write("config/fresh", "fresh");
  const RunOptions unshortened = {.env = {"SUMWALK_TEST_MIN_AGE_MS="}};
  ExpectOutcome(Update(unshortened), Counts(1, "0.0", 0), 0);
  ExpectOutcome(Update(unshortened), Counts(1, "0.0", 0), 0);
  if (!config.windows) {
    EXPECT_EQ(Opened(), std::vector<std::string>{"fresh"}) << Read("log");
  }
}

// A run killed at any moment keeps what it read: the next reads only what was left, and
// writes what sumwalk writes.
TEST_F(UpdateTest, AKilledRunIsPickedUpWhereItStopped) {
  SKIP_UNDER_WINE("the shim slows the reads so that the run is killed in its middle");
  for (int i = 0; i < 80; ++i) Write("config/" + Numbered('f', 1000 + i), std::string(200000, static_cast<char>('a' + i % 26)));
  LetTheTreeSettle();
  const std::string fresh = FreshList();
  // The record is added to four times a second, of the files whose digests are done (the lanes
  // hold up to 32): a kill loses what was read since. Each run is killed at a moment after
  // its first save.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3; ++round) {
    const int after_ms = std::uniform_int_distribution<int>(0, 1500)(rng);
    SCOPED_TRACE(std::to_string(after_ms) + " ms after the first save");
    fs::remove_all(At("cache"));
    // Each file's reads are slowed (a tenth of a second), so that the run takes eight seconds.
    RunOptions slow = {.shim = true,
                       .env = {"XDG_CACHE_HOME=" + At("cache").string(), "SHIM_READ_DELAY_US=100000"},
                       .program = config.update};
    Child child = Start({"./config"}, slow);
    const fs::path folder = At("cache/sumwalk");
    auto saved = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() == ".record" && e.file_size(ec) > 32) return true;
      }
      return false;
    };
    for (int i = 0; i < 3000 && !saved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(saved()) << "the run saved no record";
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    Finish(std::move(child));
    const Outcome resumed = Update();
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(Read("config/md5.txt"), fresh);
    // Something was kept, and something read.
    EXPECT_EQ(resumed.out.find("沿用 0 个"), std::string::npos) << resumed.out;
    EXPECT_EQ(resumed.out.find("已读 0 个"), std::string::npos) << resumed.out;
  }
  ExpectOutcome(Check({"./config"}), Summary(80, 0, 0, 0, 0, 0), 0);
}

TEST_F(UpdateTest, TwoRunsAtOnceBothListRightAndLeaveAUsableRecord) {
  for (int i = 0; i < 20; ++i) Write("config/" + Numbered('f', 1000 + i), std::string(100000, static_cast<char>('a' + i)));
  LetTheTreeSettle();
  const std::string fresh = FreshList();
  RunOptions options = {.env = {"XDG_CACHE_HOME=" + At("cache").string()}, .program = config.update};
  if (!config.windows) {
    options.shim = true;
    options.env.push_back("SHIM_READ_DELAY_US=20000");
  }
  Child first = Start({"./config"}, options);
  Child second = Start({"./config"}, options);
  EXPECT_EQ(Finish(std::move(first)).status, 0);
  EXPECT_EQ(Finish(std::move(second)).status, 0);
  EXPECT_EQ(Read("config/md5.txt"), fresh);
  ExpectOutcome(Update(), Counts(0, "0.0", 20), 0);
  EXPECT_EQ(Read("config/md5.txt"), fresh);
}

// A record that cannot be kept never fails the run.
TEST_F(UpdateTest, ARecordFolderThatCannotBeWrittenFailsNothing) {
  SKIP_UNDER_WINE("Wine keeps the user's folders in its prefix");
  Write("config/a", "a");
  Chmod("config", 0777);
  // The user's own folder, which they may not write.
  fs::create_directories(At("cache/sumwalk"));
  ASSERT_EQ(Shell("chown nobody " + At("cache/sumwalk").string()), 0);
  Chmod("cache/sumwalk", 0555);
  Chmod("cache", 0555);
  const Outcome got = Update({.as_nobody = true}, /*logged=*/false);
  EXPECT_EQ(got.out, Counts(1, "0.0", 0));
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.err.starts_with("读取记录无法保存")) << got.err;
  EXPECT_EQ(std::ranges::count(got.err, '\n'), 1) << got.err;
  EXPECT_EQ(Read("config/md5.txt"), Line({"a"}, kA));
}

// Each file listed without a digest because it could not be read is named on standard error
// with its reason, after the run; links and special files are counted in one line. What goes
// to standard output and the list are sumwalk's.
TEST_F(UpdateTest, FilesThatCouldNotBeReadAreNamedWithTheirReasons) {
  SKIP_UNDER_WINE("a FIFO, a link to a device and permissions as nobody are Linux's");
  Write("config/a", "a");
  Write("config/secret", "s");
  Chmod("config/secret", 0);
  ASSERT_EQ(::mkfifo(At("config/fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", At("config/devnull"));
  fs::create_symlink("nowhere", At("config/dangling"));
  Write("config/sub/b", "b");
  fs::create_directories(At("cache"));
  ASSERT_EQ(Shell("chown -R nobody " + At("config").string() + " " + At("cache").string()), 0);
  const Outcome got = Update({.as_nobody = true}, /*logged=*/false);
  ExpectOutcome(got, Counts(2, "0.0", 0), 0,
                Why("dangling", "不存在") + Why("secret", "没有权限") + "2 个链接或特殊文件不是普通文件，清单中没有校验值\n");
  EXPECT_EQ(Read("config/md5.txt"), Line({"a"}, kA) + Line({"dangling"}, "") + Line({"devnull"}, "") +
                                        Line({"fifo"}, "") + Line({"secret"}, "") + Line({"sub", "b"}, Md5sum(At("config/sub/b"))));
}

// Every digest read is in the record before the list is written: a run killed as its new list
// appears has lost nothing it read.
TEST_F(UpdateTest, ARunKilledAsItsListAppearsHasKeptAllItRead) {
  SKIP_UNDER_WINE("the shim holds the run where it syncs its list");
  for (int i = 0; i < 40; ++i) Write("config/" + Numbered('f', 1000 + i), std::string(50000, static_cast<char>('a' + i % 26)));
  LetTheTreeSettle();
  const std::string fresh = FreshList();
  Child child = StartHeldAtSync("release", {.env = {"XDG_CACHE_HOME=" + At("cache").string()}, .program = config.update});
  ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
  EXPECT_EQ(Finish(std::move(child)).status, 128 + SIGKILL);
  ExpectOutcome(Update(), Counts(0, "0.0", 40), 0);
  EXPECT_EQ(Read("config/md5.txt"), fresh);
}

// The record's file, the one in the cache folder.
fs::path RecordIn(const fs::path& folder) {
  std::vector<fs::path> records;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".record") records.push_back(e.path());
  }
  EXPECT_EQ(records.size(), 1u) << "records in " << folder;
  return records.empty() ? fs::path() : records.front();
}

struct GarbageCase {
  const char* name;
  bool after_the_header;  // the record's own start, and garbage after it
  const char* said;       // on standard error, after the record's path
};

void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

class GarbageRecordTest : public UpdateTest, public testing::WithParamInterface<GarbageCase> {};

// Loading costs what the tree costs, not what the file holds: a record of 1 GiB of garbage
// is set aside unread and written anew, in a run whose address space is a fourth of that.
TEST_P(GarbageRecordTest, IsSetAsideAndWrittenAnew) {
  SKIP_UNDER_WINE("a limit on the address space stops Wine itself");
  const GarbageCase& c = GetParam();
  for (int i = 0; i < 100; ++i) Write("config/" + Numbered('f', 1000 + i), Numbered('x', i));
  LetTheTreeSettle();
  ASSERT_EQ(Update().status, 0);
  const fs::path record = RecordIn(At("cache/sumwalk"));
  ASSERT_FALSE(record.empty());
  if (!c.after_the_header) {
    fs::remove(record);
    std::ofstream(record, std::ios::binary) << "garbage";
    fs::permissions(record, fs::perms(0600));
  }
  fs::resize_file(record, std::uintmax_t{1} << 30);  // the rest reads as zeros
  const std::string said = *c.said ? c.said + record.string() + "\n" : "";
  ExpectOutcome(Update({.memory_limit = rlim_t{256} << 20}), Counts(100, "0.0", 0), 0, said);
  EXPECT_LT(fs::file_size(RecordIn(At("cache/sumwalk"))), 1u << 20);
  ExpectOutcome(Update(), Counts(0, "0.0", 100), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, GarbageRecordTest,
                         testing::Values(GarbageCase{"AfterItsHeader", true, "读取记录远大于这棵目录树所需，已弃用并重新写入："},
                                         GarbageCase{"Whole", false, ""}),
                         [](const testing::TestParamInfo<GarbageCase>& p) { return p.param.name; });

struct DistrustCase {
  const char* name;
  // Puts the forged record where the user's run finds it: its folder `folder` (below the
  // test's directory), made by the user or moved there by another.
  void (*arrange)(const fs::path& forged, const fs::path& folder);
  bool folder_refused;  // the folder is refused, else the record in it
  const char* reason;
};

void PrintTo(const DistrustCase& c, std::ostream* os) { *os << c.name; }

class DistrustTest : public UpdateTest, public testing::WithParamInterface<DistrustCase> {};

// Only the user's own record is read: one in a folder of another user's, or that others may
// write to, may have been forged by them.
TEST_P(DistrustTest, ARecordThatIsNotTheUsersOwnIsNeverRead) {
  SKIP_UNDER_WINE("another user forges the record through the shim");
  const DistrustCase& c = GetParam();
  Write("config/a", std::string(1000, 'a'));
  Write("config/b", std::string(1000, 'b'));
  LetTheTreeSettle();
  const std::string fresh = FreshList();
  // Another user makes a record of the tree that holds another digest for a.
  fs::create_directories(At("forge"));
  Chmod("forge", 0777);
  Chmod("config", 0777);
  const Outcome forged = Finish(Start({"./config"}, {.as_nobody = true,
                                                     .shim = true,
                                                     .env = {"XDG_CACHE_HOME=" + At("forge").string(), "SHIM_READ_FLIP=/config/a"},
                                                     .program = config.update}));
  ASSERT_EQ(forged.status, 0) << forged.err;
  const fs::path record = RecordIn(At("forge/sumwalk"));
  ASSERT_FALSE(record.empty());
  fs::create_directories(At("cache"));
  Chmod("cache", 0777);
  c.arrange(record, At("cache/sumwalk"));

  const Outcome got = Update();
  EXPECT_EQ(Read("config/md5.txt"), fresh);
  EXPECT_EQ(got.out, Counts(2, "0.0", 0));
  EXPECT_EQ(got.status, 0);
  const std::string refused = c.folder_refused ? At("cache/sumwalk").string() : RecordIn(At("cache/sumwalk")).string();
  EXPECT_EQ(got.err, "读取记录不可信，已读取全部文件：" + refused + "：" + c.reason + "\n");
  // A record that was refused in the user's own folder is written anew, and read next time.
  if (!c.folder_refused) ExpectOutcome(Update(), Counts(0, "0.0", 2), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DistrustTest,
    testing::Values(
        DistrustCase{"FolderOfAnotherUser",
                     [](const fs::path& forged, const fs::path& folder) { fs::rename(forged.parent_path(), folder); },
                     true, "属于其他用户"},
        DistrustCase{"FolderOthersMayWrite",
                     [](const fs::path& forged, const fs::path& folder) {
                       fs::create_directories(folder);
                       fs::permissions(folder, fs::perms(0777));
                       fs::copy_file(forged, folder / forged.filename());
                     },
                     true, "其他用户可以写入"},
        DistrustCase{"RecordOfAnotherUser",
                     [](const fs::path& forged, const fs::path& folder) {
                       fs::create_directories(folder);
                       fs::permissions(folder, fs::perms(0700));
                       fs::rename(forged, folder / forged.filename());
                     },
                     false, "属于其他用户"},
        DistrustCase{"RecordOthersMayWrite",
                     [](const fs::path& forged, const fs::path& folder) {
                       fs::create_directories(folder);
                       fs::permissions(folder, fs::perms(0700));
                       fs::copy_file(forged, folder / forged.filename());
                       fs::permissions(folder / forged.filename(), fs::perms(0666));
                     },
                     false, "其他用户可以写入"}),
    [](const testing::TestParamInfo<DistrustCase>& p) { return p.param.name; });

// An unchanged tree is proved from what the folders' listings and a stat of each file tell:
// no file of it is opened (on Windows, not even to ask for its times and ID).
TEST_F(UpdateTest, AnUnchangedTreeIsProvedWithoutOpeningAFile) {
  for (int i = 0; i < 60; ++i) Write("config/" + Numbered('d', i % 3) + "/" + Numbered('f', i), std::string(i, 'x'));
  LetTheTreeSettle();
  ASSERT_EQ(Update().status, 0);
  OpenWatch watch(At("config"));
  ExpectOutcome(Update({.warm = true}), Counts(0, "0.0", 60), 0);
  EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
}

TEST_F(UpdateTest, SaysWhatItIsForAndAnswersAsSumwalkDoes) {
  const Outcome help = Finish(Start({"--help"}, {.program = config.update}));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("用法：sumwalk-update [--reread=PERCENT] DIR\n")) << help.out;
  // What else to run, what damage is and what status 3 says, and how long a tree takes to be
  // read whole.
  for (const char* told : {"sumwalk DIR", "已损坏：", "退出状态 3", "25 次", "--reread=PERCENT"}) {
    EXPECT_NE(help.out.find(told), std::string::npos) << told << "\n" << help.out;
  }
  ExpectOutcome(Finish(Start({"./missing"}, {.program = config.update})), kWalkFailed, 1, Why("./missing", "不存在"));
}

}  // namespace
}  // namespace e2e
