// Signals, kills and runs at once: the old list or the new one, never a leftover in it.
#include "tests/e2e/harness.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

// Whether signal sig waits to be delivered to process pid.
bool Pending(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (sig - 1))) return true;
  }
  return false;
}

struct SignalCase {
  const char* name;
  int signal;
  bool ignored_at_start;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public E2eTest, public testing::WithParamInterface<SignalCase> {};

// The signal arrives while the new list is being synced, with its temporary file on disk.
TEST_P(SignalTest, RemovesTheTemporaryListAndEndsByTheSignal) {
  SKIP_UNDER_WINE("signals are delivered to Wine, not to the program");
  const SignalCase& c = GetParam();
  for (int i = 0; i < 50; ++i) Write("config/" + Numbered('f', i), "a");
  Write("config/md5.txt", "old\r\n");
  const std::vector<std::string> before = Names("config");

  Child child = StartHeldAtSync("release", {.sigint_ignored = c.ignored_at_start});
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(::kill(child.pid, c.signal), 0);
  if (c.ignored_at_start) {
    // A handler would take it as soon as the tool wakes: once it is not pending, it was
    // either dropped or handled.
    for (int i = 0; i < 3000 && Pending(child.pid, c.signal); ++i) ::usleep(10000);
    std::ofstream(At("release")) << "x";
  }
  const Outcome got = Finish(child);

  EXPECT_TRUE(TemporaryLists(At("config")).empty());
  if (c.ignored_at_start) {
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, kDone);
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back(Numbered('f', i));
    std::ranges::sort(names);
    std::string expected;
    for (const std::string& name : names) expected += Line({name}, kA);
    EXPECT_EQ(Read("config/md5.txt"), expected);
  } else {
    EXPECT_EQ(got.status, 128 + c.signal);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
    EXPECT_EQ(Names("config"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SignalTest,
                         testing::Values(SignalCase{"Interrupt", SIGINT, false},
                                         SignalCase{"Terminate", SIGTERM, false},
                                         SignalCase{"HangUp", SIGHUP, false},
                                         SignalCase{"InterruptIgnoredAtStart", SIGINT, true}),
                         [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

// Nothing can clean up after SIGKILL on Linux. The next run leaves such a leftover out of its
// list, and leaves it where it is: another run may be writing it. On Windows the system
// deletes the temporary list of a killed process itself.
TEST_F(E2eTest, LeftoverOfAKilledRunIsNeitherListedNorRemoved) {
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");
  Child child = StartHeldAtSync("never");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
  EXPECT_EQ(Finish(child).status, 128 + SIGKILL);
  std::vector<std::string> leftover = TemporaryLists(At("config"));
  if (config.windows) {
    EXPECT_TRUE(leftover.empty()) << "the system did not delete it";
    leftover = {"md5.txt.sumwalk-0123456789ab.tmp"};  // as a power cut leaves it
    Write("config/" + leftover[0], "half a list");
  }
  ASSERT_EQ(leftover.size(), 1u) << "no leftover to test with";
  fs::copy_file(At("config/" + leftover[0]), At("config/sub/" + leftover[0]));

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"sub", "b.txt"}, kAbc));
  EXPECT_EQ(TemporaryLists(At("config")), leftover);
  EXPECT_TRUE(fs::exists(At("config/sub/" + leftover[0])));
}

// One run holds its temporary list on disk while three others walk and write the same
// directory at once.
TEST_F(E2eTest, FourRunsAtOnceOnOneDirectory) {
  for (int i = 0; i < 200; ++i) {
    Write("config/" + Numbered('d', i % 7) + "/" + Numbered('f', i), "a");
  }
  std::string expected;
  for (int d = 0; d < 7; ++d) {
    std::vector<std::string> names;
    for (int i = d; i < 200; i += 7) names.push_back(Numbered('f', i));
    std::ranges::sort(names);
    for (const std::string& name : names) expected += Line({Numbered('d', d), name}, kA);
  }
  Child held = StartHeldAtSync("release");
  ASSERT_FALSE(HasFailure());

  std::vector<Child> others;
  for (int i = 0; i < 3; ++i) others.push_back(Start({"./config"}));
  for (Child& other : others) {
    ExpectOutcome(Finish(other), kDone, 0);
  }
  EXPECT_EQ(Read("config/md5.txt"), expected);
  ASSERT_EQ(TemporaryLists(At("config")).size(), 1u) << "the first run's list was not held";

  std::ofstream(At("release")) << "x";
  ExpectOutcome(Finish(held), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), expected);
  EXPECT_TRUE(TemporaryLists(At("config")).empty());
}

// The directory is synced after the rename, so that the new name survives a crash; a
// directory that cannot be synced does not undo a list that stands.
TEST_F(E2eTest, DirectoryIsSyncedAfterTheRename) {
  SKIP_UNDER_WINE("Windows moves the list with MOVEFILE_WRITE_THROUGH instead");
  Write("config/a.txt", "a");
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "sync of the directory fails" : "sync of the directory works");
    fs::remove(At("log"));
    std::vector<std::string> env = {"SHIM_LOG=" + At("log").string()};
    if (fails) env.push_back("SHIM_DIR_SYNC_FAILS=1");
    ExpectOutcome(Run({"./config"}, {.shim = true, .env = env}), kDone, 0);

    std::vector<std::string> log;
    std::istringstream in(Read("log"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("fsync ") || line.starts_with("rename ")) log.push_back(line);
    }
    ASSERT_EQ(log.size(), 3u) << Read("log");
    EXPECT_TRUE(log[0].starts_with("fsync " + At("config/md5.txt.sumwalk-").string())) << log[0];
    EXPECT_TRUE(log[1].starts_with("rename ")) << log[1];
    EXPECT_EQ(log[2], "fsync " + At("config").string());
    EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));
  }
}

}  // namespace
}  // namespace e2e
