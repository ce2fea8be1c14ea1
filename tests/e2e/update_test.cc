// sumwalk-update: the list sumwalk writes, reading only what changed, and a run that picks up
// where a killed one stopped.
#include "tests/e2e/harness.h"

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

// A file read within a tick of its last change is read again: trees are made, then left
// alone this long, before a run whose record is to prove them unchanged.
void LetTheTreeSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(4500)); }

class UpdateTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (config.update.empty()) GTEST_SKIP() << "no --update given";
  }

  // Runs sumwalk-update with its record kept in the test's own cache folder (under Wine, in
  // the prefix's), and the shim logging the files it opens.
  Outcome Update(RunOptions options = {}, bool logged = true) {
    options.program = config.update;
    options.env.push_back("XDG_CACHE_HOME=" + At("cache").string());
    if (!config.windows && logged) {
      options.shim = true;
      options.env.push_back("SHIM_LOG=" + At("log").string());
    }
    fs::remove(At("log"));
    return Finish(Start({"./config"}, options));
  }

  // The files below config that the last run opened, as paths below config.
  std::vector<std::string> Opened() const {
    std::vector<std::string> opened;
    std::istringstream log(Read("log"));
    const std::string prefix = "opened " + At("config").string() + "/";
    for (std::string line; std::getline(log, line);) {
      if (!line.starts_with(prefix) || line.ends_with(".tmp") || line.find("md5.txt") != std::string::npos) continue;
      const std::string file = line.substr(prefix.size());
      if (!fs::is_directory(At("config/" + file))) opened.push_back(file);
    }
    std::ranges::sort(opened);
    opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
    return opened;
  }

  // What sumwalk itself lists now.
  std::string FreshList() {
    const std::string kept = Read("config/md5.txt");
    EXPECT_EQ(Run({"./config"}, {.no_check = true}).status, 0);
    const std::string fresh = Read("config/md5.txt");
    Write("config/md5.txt", kept);
    return fresh;
  }

  static std::string Counts(int read, const std::string& megabytes, int kept) {
    return std::string(kDone) + "已读 " + std::to_string(read) + " 个文件（" + megabytes + " MB），沿用 " +
           std::to_string(kept) + " 个校验值\n";
  }
};

struct Change {
  const char* name;
  const char* file;  // below config
  bool read;         // by the run after the change
};

// Each change made to its own file after a recorded run; the next run reads exactly the files
// it cannot prove unchanged, and writes what sumwalk writes.
TEST_F(UpdateTest, ReadsWhatChangedAndListsAsSumwalkDoes) {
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
      {"in a directory renamed as a whole", "renamed-dir/inside", false},
      {"written right before the recorded run, within a tick of it", "fresh", true},
  };
  for (const char* name : {"same", "rewritten", "replaced", "touched", "truncated", "grown", "deleted", "moved"}) {
    Write(std::string("config/") + name, std::string(1000, name[0]));
  }
  Write("config/dir/inside", "inside");
  Write("config/sub/other", "other");
  LetTheTreeSettle();
  Write("config/fresh", "fresh");
  ExpectOutcome(Update(), Counts(11, "0.0", 0), 0);
  // Under Wine the counts tell, without the shim's log of each file opened.
  if (!config.windows) {
    ASSERT_EQ(Opened().size(), 11u) << Read("log");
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
  EXPECT_EQ(got.out, Counts(static_cast<int>(expected_read.size()), "0.0", 3));
  EXPECT_EQ(Read("config/md5.txt"), FreshList());
  ExpectOutcome(Check({"./config"}), Summary(11, 0, 0, 0, 0, 0), 0);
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
  fs::create_directories(At("cache/sumwalk"));
  Chmod("cache/sumwalk", 0555);
  Chmod("cache", 0555);
  const Outcome got = Update({.as_nobody = true}, /*logged=*/false);
  EXPECT_EQ(got.out, Counts(1, "0.0", 0));
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.err.starts_with("读取记录无法保存")) << got.err;
  EXPECT_EQ(std::ranges::count(got.err, '\n'), 1) << got.err;
  EXPECT_EQ(Read("config/md5.txt"), Line({"a"}, kA));
}

TEST_F(UpdateTest, SaysWhatItIsForAndAnswersAsSumwalkDoes) {
  const Outcome help = Finish(Start({"--help"}, {.program = config.update}));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("用法：sumwalk-update DIR\n")) << help.out;
  EXPECT_NE(help.out.find("sumwalk DIR"), std::string::npos) << help.out;
  ExpectOutcome(Finish(Start({"./missing"}, {.program = config.update})), kWalkFailed, 1, Why("./missing", "不存在"));
}

}  // namespace
}  // namespace e2e
