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
  // Both runs certainly within the minimum age of the write, however slow the machine (the
  // default age itself is a row of the claims' table).
  const RunOptions young = {.env = {"SUMWALK_TEST_MIN_AGE_MS=600000"}};
  ExpectOutcome(Update(young), Counts(1, "0.0", 0), 0);
  ExpectOutcome(Update(young), Counts(1, "0.0", 0), 0);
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
    // Entries after the header: 16 bytes of its form, 4 of the binding's length, the binding, 28.
    auto saved = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".record") continue;
        std::ifstream in(e.path(), std::ios::binary);
        unsigned char length[20] = {};
        in.read(reinterpret_cast<char*>(length), sizeof length);
        const std::uintmax_t header = 48 + (length[16] | length[17] << 8);
        if (in && e.file_size(ec) > header) return true;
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
  // The user's own folders, which they may not write.
  fs::create_directories(At("cache/sumwalk"));
  ASSERT_EQ(Shell("chown nobody " + At("cache").string() + " " + At("cache/sumwalk").string()), 0);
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
// to standard output and the list are sumwalk's, and so is what it says of them.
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
  const std::string named = Why("dangling", "不存在") + Why("secret", "没有权限") + NotRegular(2);
  ExpectOutcome(got, Counts(2, "0.0", 0), 0, named);
  const std::string list = Line({"a"}, kA) + Line({"dangling"}, "") + Line({"devnull"}, "") + Line({"fifo"}, "") +
                           Line({"secret"}, "") + Line({"sub", "b"}, Md5sum(At("config/sub/b")));
  EXPECT_EQ(Read("config/md5.txt"), list);
  // sumwalk says the same of the same list.
  ExpectOutcome(Run({"./config"}, {.as_nobody = true, .no_check = true}), kDone, 0, named);
  EXPECT_EQ(Read("config/md5.txt"), list);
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
  // Puts the forged record, or the folder it is in, where the user's run looks for its own:
  // in `cache` (below the test's directory, the user's cache folder, theirs and 0700 alone),
  // made by the user or moved there by another.
  void (*arrange)(const fs::path& forged, const fs::path& cache);
  const char* refused;  // below the test's directory, what is refused; empty: the record
  const char* reason;
};

void PrintTo(const DistrustCase& c, std::ostream* os) { *os << c.name; }

class DistrustTest : public UpdateTest, public testing::WithParamInterface<DistrustCase> {};

// Only the user's own record is read, in a folder that only the user can change: every
// folder from the cache folder to the record the user's own and written by no one else, the
// record and its folder no link. Anything else may have been forged, or may be changed under
// the run by others; the run reads everything, says why, and writes nothing there.
TEST_P(DistrustTest, ARecordThatIsNotTheUsersOwnIsNeverRead) {
  SKIP_UNDER_WINE("another user forges the record through the shim");
  const DistrustCase& c = GetParam();
  Write("config/a", std::string(1000, 'a'));
  Write("config/b", std::string(1000, 'b'));
  LetTheTreeSettle();
  const std::string fresh = FreshList();
  // Another user makes a record of the tree that holds another digest for a.
  fs::create_directories(At("forge"));
  ASSERT_EQ(Shell("chown nobody " + At("forge").string()), 0);
  Chmod("forge", 0700);
  Chmod("config", 0777);
  const Outcome forged = Finish(Start({"./config"}, {.as_nobody = true,
                                                     .shim = true,
                                                     .env = {"XDG_CACHE_HOME=" + At("forge").string(), "SHIM_READ_FLIP=/config/a"},
                                                     .program = config.update}));
  ASSERT_EQ(forged.status, 0) << forged.err;
  const fs::path record = RecordIn(At("forge/sumwalk"));
  ASSERT_FALSE(record.empty());
  const auto forged_bytes = fs::file_size(record);
  fs::create_directories(At("cache"));
  Chmod("cache", 0700);
  c.arrange(record, At("cache"));

  const Outcome got = Update();
  EXPECT_EQ(Read("config/md5.txt"), fresh);
  EXPECT_EQ(got.out, Counts(2, "0.0", 0));
  EXPECT_EQ(got.status, 0);
  const std::string refused = *c.refused ? At(c.refused).string() : RecordIn(At("cache/sumwalk")).string();
  EXPECT_EQ(got.err, "读取记录不可信，已读取全部文件：" + refused + "：" + c.reason + "\n");
  // Nothing was written where the forger could reach it.
  std::error_code ec;
  if (fs::exists(record, ec)) {
    EXPECT_EQ(fs::file_size(record), forged_bytes);
  }
  // A record that was refused in the user's own folder is written anew, and read next time.
  if (!*c.refused) ExpectOutcome(Update(), Counts(0, "0.0", 2), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DistrustTest,
    testing::Values(
        DistrustCase{"FolderOfAnotherUser",
                     [](const fs::path& forged, const fs::path& cache) { fs::rename(forged.parent_path(), cache / "sumwalk"); },
                     "cache/sumwalk", "属于其他用户"},
        DistrustCase{"FolderOthersMayWrite",
                     [](const fs::path& forged, const fs::path& cache) {
                       fs::create_directories(cache / "sumwalk");
                       fs::permissions(cache / "sumwalk", fs::perms(0777));
                       fs::copy_file(forged, cache / "sumwalk" / forged.filename());
                     },
                     "cache/sumwalk", "其他用户可以写入"},
        DistrustCase{"RecordOfAnotherUser",
                     [](const fs::path& forged, const fs::path& cache) {
                       fs::create_directories(cache / "sumwalk");
                       fs::permissions(cache / "sumwalk", fs::perms(0700));
                       fs::rename(forged, cache / "sumwalk" / forged.filename());
                     },
                     "", "属于其他用户"},
        DistrustCase{"RecordOthersMayWrite",
                     [](const fs::path& forged, const fs::path& cache) {
                       fs::create_directories(cache / "sumwalk");
                       fs::permissions(cache / "sumwalk", fs::perms(0700));
                       fs::copy_file(forged, cache / "sumwalk" / forged.filename());
                       fs::permissions(cache / "sumwalk" / forged.filename(), fs::perms(0666));
                     },
                     "", "其他用户可以写入"},
        // XDG_CACHE_HOME at a folder everyone may write to, where another user replaced the
        // tool's folder by a link to theirs.
        DistrustCase{"CacheFolderOthersMayWrite",
                     [](const fs::path& forged, const fs::path& cache) {
                       fs::permissions(cache, fs::perms(0777));
                       ASSERT_EQ(Shell("su -s /bin/sh nobody -c 'ln -s " + forged.parent_path().string() + " " +
                                       (cache / "sumwalk").string() + "'"),
                                 0);
                     },
                     "cache", "其他用户可以写入"},
        // The user's own cache folder, where the tool's folder is a link (to one of another
        // user's, who may change it at any time).
        DistrustCase{"FolderALink",
                     [](const fs::path& forged, const fs::path& cache) {
                       fs::create_directory_symlink(forged.parent_path(), cache / "sumwalk");
                     },
                     "cache/sumwalk", "是链接"}),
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

// A tree that cannot be written (a DVD, a write-protected card, a read-only snapshot) is listed
// into a file elsewhere, kept up to date there and checked against it. The new list is made
// beside that file and renamed over it; inside the tree, it is no file of the tree.
struct ElsewhereCase {
  const char* name;
  std::string list;  // --list=, below the test's directory
  bool read_only;    // the tree is a read-only bind mount of itself
  bool other_volume; // other/ is a tmpfs of its own
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class ListElsewhereTest : public UpdateTest, public testing::WithParamInterface<ElsewhereCase> {
 protected:
  void TearDown() override {
    for (const fs::path& dir : mounted_) std::system(("umount -l '" + dir.string() + "' 2>/dev/null").c_str());
    UpdateTest::TearDown();
  }
  void Mount(const std::string& command, const fs::path& dir) {
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << "cannot mount: " << command;
    mounted_.push_back(dir);
  }
  std::vector<fs::path> mounted_;
};

TEST_P(ListElsewhereTest, ListsUpdatesAndChecksATreeThatIsNotWritten) {
  const ElsewhereCase& c = GetParam();
  Write("config/a", "a");
  Write("config/sub/b", "abc");
  fs::create_directories(At("other"));
  if (c.read_only || c.other_volume) {
    ASSERT_EQ(::geteuid(), 0u) << "run as root: only root mounts";
  }
  if (c.other_volume) {
    Mount("mount -t tmpfs -o size=4m tmpfs '" + At("other").string() + "'", At("other"));
    warm_ = true;  // a list on tmpfs lives in the page cache: a cold run of the suite runs as it is
  }
  if (c.read_only) {
    fs::create_directories(At("ro"));
    Mount("mount --bind '" + At("config").string() + "' '" + At("ro").string() + "'", At("ro"));
    Mount("mount -o remount,ro,bind '" + At("ro").string() + "'", At("ro"));
    tree_ = "ro";
    // The fault is real: sumwalk cannot list it.
    const Outcome refused = Run({"./ro"}, {.warm = warm_});
    EXPECT_EQ(refused.out, "文件打开失败\n" + std::string(kWriteFailed));
    EXPECT_EQ(refused.status, 1);
    ASSERT_FALSE(fs::exists(At("ro/md5.txt")));
  }
  list_ = c.list;
  const fs::path folder = At(c.list).parent_path();
  const std::string listed = Line({"a"}, kA) + Line({"sub", "b"}, kAbc);

  ExpectOutcome(Update(), Counts(2, "0.0", 0), 0);
  EXPECT_EQ(Read(c.list), listed);
  if (!config.windows) {
    // Its new name is on disk once its folder is synced after the rename.
    const std::string log = Read("log");
    const std::size_t renamed = log.find("\nrename md5.txt.sumwalk-");
    ASSERT_NE(renamed, std::string::npos) << log;
    EXPECT_NE(log.find("\nfsync " + folder.string() + "\n", renamed), std::string::npos) << log;
  }
  ExpectOutcome(Check({"./" + tree_, c.list}, {.warm = warm_}), Summary(2, 0, 0, 0, 0, 0), 0);

  // Changed where it can be written; the list follows, made beside itself.
  Write("config/a", "abc");
  Write("config/sub/c", "a");
  if (!config.windows) {
    // Held where it syncs the new list, and interrupted there: the new list was beside the
    // old one, and goes; the old one stays.
    Child held = Start({"--list=" + c.list, "./" + tree_},
                       {.shim = true,
                        .env = {"XDG_CACHE_HOME=" + At("cache").string(), "SHIM_SYNC_MARK=" + At("syncing").string(),
                                "SHIM_SYNC_RELEASE=" + At("never").string()},
                        .program = config.update,
                        .warm = warm_});
    EXPECT_TRUE(WaitFor(At("syncing"))) << "the list was never synced";
    EXPECT_EQ(TemporaryLists(folder).size(), 1u) << "not made beside " << folder;
    ASSERT_EQ(::kill(held.pid, SIGINT), 0);
    EXPECT_EQ(Finish(std::move(held)).status, 128 + SIGINT);
    EXPECT_EQ(TemporaryLists(folder), std::vector<std::string>{});
    EXPECT_EQ(Read(c.list), listed);
  }
  const Outcome again = Update();
  EXPECT_TRUE(again.out.starts_with(kDone)) << again.out;
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Read(c.list), Line({"a"}, kAbc) + Line({"sub", "b"}, kAbc) + Line({"sub", "c"}, kA));
  ExpectOutcome(Check({"./" + tree_, c.list}, {.warm = warm_}), Summary(3, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(TemporaryLists(folder), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(At("config/md5.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListElsewhereTest,
    testing::Values(ElsewhereCase{"ReadOnlyTreeListBesideIt", "tree.md5", true, false},
                    ElsewhereCase{"ReadOnlyTreeListOnAnotherVolume", "other/tree.md5", true, true},
                    ElsewhereCase{"ListInsideTheTree", "config/sub/list.md5", false, false}),
    [](const testing::TestParamInfo<ElsewhereCase>& p) { return p.param.name; });

// A file the record proves, once named as the list, is the list: no file of the tree.
TEST_F(UpdateTest, AListInsideTheTreeIsLeftOutWhereTheRecordProvesIt) {
  Write("config/a", "a");
  Write("config/sub/list.md5", "abc");
  LetTheTreeSettle();
  ExpectOutcome(Update(), Counts(2, "0.0", 0), 0);
  list_ = "config/sub/list.md5";
  ExpectOutcome(Update(), Counts(0, "0.0", 1), 0);
  EXPECT_EQ(Read("config/sub/list.md5"), Line({"a"}, kA));
}

// Where the list cannot go, the run says so as sumwalk does; a folder that is not there stops
// it before it reads a file.
struct NowhereCase {
  const char* name;
  std::string list;
  std::string out;
  std::string err;
  bool as_nobody = false;  // for whom the folder cannot be written
};

void PrintTo(const NowhereCase& c, std::ostream* os) { *os << c.name; }

class ListNowhereTest : public UpdateTest, public testing::WithParamInterface<NowhereCase> {};

TEST_P(ListNowhereTest, FailsAsSumwalkDoes) {
  const NowhereCase& c = GetParam();
  Write("config/a", "a");
  Write("folder/x", "a");
  Write("locked/x", "a");
  Chmod("locked", 0555);
  list_ = c.list;
  // The shim's log is root's.
  const Outcome got = Update({.as_nobody = c.as_nobody}, /*logged=*/!c.as_nobody);
  ExpectOutcome(got, c.out, 1, c.err);
  if (!config.windows && !c.as_nobody) {
    EXPECT_EQ(Opened(), std::vector<std::string>{}) << "read before it failed";
  }
  EXPECT_EQ(TemporaryLists(At("locked")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(At("config/md5.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListNowhereTest,
    testing::Values(
        NowhereCase{"NoSuchFolder", "missing/tree.md5", "文件打开失败\n" + std::string(kWriteFailed),
                    Why("missing", "不存在")},
        NowhereCase{"AFolder", "folder", "文件打开失败\n" + std::string(kWriteFailed), Why("folder", "是文件夹")},
        NowhereCase{"FolderNotWritten", "locked/tree.md5", "文件打开失败\n" + std::string(kWriteFailed),
                    Why("locked/tree.md5", "没有权限"), true}),
    [](const testing::TestParamInfo<NowhereCase>& p) { return p.param.name; });

TEST_F(UpdateTest, SaysWhatItIsForAndAnswersAsSumwalkDoes) {
  const Outcome help = Finish(Start({"--help"}, {.program = config.update}));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("用法：sumwalk-update [--reread=PERCENT] [--list=FILE] DIR\n")) << help.out;
  // What else to run, what damage is and what status 3 says, and how long a tree takes to be
  // read whole.
  for (const char* told : {"sumwalk DIR", "已损坏：", "退出状态 3", "25 次", "--reread=PERCENT", "--list=FILE",
                           "sumwalk-check DIR FILE"}) {
    EXPECT_NE(help.out.find(told), std::string::npos) << told << "\n" << help.out;
  }
  ExpectOutcome(Finish(Start({"./missing"}, {.program = config.update})), kWalkFailed, 1, Why("./missing", "不存在"));
}

}  // namespace
}  // namespace e2e
