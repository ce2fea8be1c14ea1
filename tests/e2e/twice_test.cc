// Files read twice, and listed only where both readings agree: those that may be written
// without their times showing it (held open for writing, just written on a disk whose lease
// cannot tell its writers), and large files on disks whose times show no write at all
// (exFAT and sshfs, whose change time copies the modification time, which a program may put
// back; FAT through fusefat, which never moves a file's times on a write). What that costs is
// counted, never timed: the waits each program makes and the openings of each file, as the
// shim logs them.
#include "tests/e2e/update.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace e2e {
namespace {

// What the shim logged of a run: its waits, and how often each file was opened.
struct Logged {
  int waits = 0;
  std::map<std::string, int> openings;  // by path
};

Logged Parse(const std::string& log) {
  Logged logged;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "sleep") ++logged.waits;
    if (line.starts_with("opened ")) ++logged.openings[line.substr(7)];
  }
  return logged;
}

// Lists of a thousand lines, told apart by the first line that differs.
void ExpectSameList(const std::string& got, const std::string& expected) {
  std::istringstream a(got), b(expected);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, x)), more_b = static_cast<bool>(std::getline(b, y));
    if (!more_a && !more_b) return;
    ASSERT_EQ(x, y) << "line " << line << " of the list";
  }
}

// Raises the limit of open descriptors of the test's own process to at least n.
void AllowOpen(rlim_t n) {
  rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur >= n) return;
  ASSERT_GE(limit.rlim_max, n) << "the hard limit of open files is too low to hold them";
  limit.rlim_cur = n;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// Descriptors held open, closed at the end.
struct Held {
  std::vector<int> fds;
  ~Held() {
    for (const int fd : fds) ::close(fd);
  }
};

enum class Program { kSumwalk, kCheck, kUpdate };

void PrintTo(Program p, std::ostream* os) { *os << (p == Program::kSumwalk ? "sumwalk" : p == Program::kCheck ? "check" : "update"); }

class HeldOpenTest : public UpdateTest, public testing::WithParamInterface<Program> {};

// A thousand files held open for writing (logs, databases, downloads), not written while they
// are read: a mapping could write them unseen, so every program reads each twice, apart in
// time, and lists it; all of them together cost one wait, not a tenth of a second each.
TEST_P(HeldOpenTest, AThousandFilesCostOneWait) {
  SKIP_UNDER_WINE("the waits and openings are the Linux program's, as the shim sees them");
  constexpr int kHeld = 1000;
  ASSERT_NO_FATAL_FAILURE(AllowOpen(kHeld + 64));
  std::string list;
  for (int i = 0; i < kHeld; ++i) {
    const std::string name = Numbered('f', 1000 + i);
    Write("config/" + name, "log " + name + "\n");
    list += Line({name}, Md5sum(At("config/" + name)));
  }
  if (GetParam() == Program::kCheck) ExpectOutcome(Run({"./config"}, {.no_check = true}), kDone, 0);
  Held held;
  for (int i = 0; i < kHeld; ++i) {
    held.fds.push_back(::open(At("config/" + Numbered('f', 1000 + i)).c_str(), O_RDWR));
    ASSERT_GE(held.fds.back(), 0);
  }

  // Warm: a cold run's look-ahead opens files of its own.
  const RunOptions logged_run{.shim = true, .env = {"SHIM_LOG=" + At("log").string()}, .no_check = true, .warm = true};
  switch (GetParam()) {
    case Program::kSumwalk:
      ExpectOutcome(Run({"./config"}, logged_run), kDone, 0);
      break;
    case Program::kCheck:
      ExpectOutcome(Check({"./config"}, logged_run), Summary(kHeld, 0, 0, 0, 0, 0), 0);
      break;
    case Program::kUpdate:  // with no record yet: every file is read; it logs as the others
      ExpectOutcome(Update({.no_check = true, .warm = true}), Counts(kHeld, "0.0", 0), 0);
      break;
  }
  ExpectSameList(Read("config/md5.txt"), list);
  const Logged logged = Parse(Read("log"));
  EXPECT_LE(logged.waits, 1);
  for (int i = 0; i < kHeld; ++i) {
    const std::string path = At("config/" + Numbered('f', 1000 + i)).string();
    ASSERT_EQ(logged.openings.contains(path) ? logged.openings.at(path) : 0, 2) << "not read twice: " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldOpenTest, testing::Values(Program::kSumwalk, Program::kCheck, Program::kUpdate),
                         [](const testing::TestParamInfo<Program>& p) {
                           return p.param == Program::kSumwalk ? "Sumwalk" : p.param == Program::kCheck ? "Check" : "Update";
                         });

struct DiskCase {
  const char* name;
  Disk disk;
  int files;            // as many as are quick to write there
  const char* rewrite;  // the shim's action that rewrites a file in place, its times left as they were
  bool on_the_server;   // the rewrite is made on the sshfs server's side
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

const auto kDisks = testing::Values(DiskCase{"Exfat", Disk::kExfat, 1000, "rewrite-back", false},
                                    DiskCase{"Fat", Disk::kFat, 200, "rewrite", false},
                                    DiskCase{"SshfsRewrittenOnTheServer", Disk::kSshfs, 1000, "rewrite-back", true});

class DiskTwiceTest : public DiskTest, public testing::WithParamInterface<DiskCase> {};

// Files just copied to a disk whose lease cannot tell who writes it (FUSE): each may be
// written through a mapping unseen, so each is read twice; all of them cost one wait.
TEST_P(DiskTwiceTest, FilesJustWrittenCostOneWait) {
  const int files = GetParam().files;
  ASSERT_NO_FATAL_FAILURE(Insert(GetParam().disk));
  std::string list;
  for (int i = 0; i < files; ++i) {
    const std::string name = Numbered('f', 1000 + i);  // in a folder: FAT's root holds few
    Write("disk/d/" + name, std::string(static_cast<std::size_t>(i), static_cast<char>('a' + i % 26)));
    list += Line({"d", name}, Md5sum(At("disk/d/" + name)));
  }
  ExpectOutcome(Run({"./disk"}, {.shim = true, .env = {"SHIM_LOG=" + At("log").string()}, .no_check = true, .warm = true}),
                kDone, 0);
  ExpectSameList(Read("disk/md5.txt"), list);
  const Logged logged = Parse(Read("log"));
  EXPECT_LE(logged.waits, 1);
  for (int i = 0; i < files; ++i) {
    const std::string path = At("disk/d/" + Numbered('f', 1000 + i)).string();
    ASSERT_EQ(logged.openings.contains(path) ? logged.openings.at(path) : 0, 2) << "not read twice: " << path;
  }
}

// A large file, older than anything a mapping could still write unseen, rewritten in place
// as its second piece is opened, with its times left as they were: no check of them can
// tell that its later pieces hold another version, so it is read twice, and the two readings
// differ. It is listed without a digest, never with that of a mix; read again, it is listed.
TEST_P(DiskTwiceTest, LargeFileRewrittenUnseenWhileReadGetsNoDigestOfAMix) {
  const DiskCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Insert(c.disk));
  constexpr std::size_t kSize = 3 << 20;  // in the lanes, a piece at a time
  Write("disk/big", std::string(kSize, 'a'));
  Write("disk/small", "abc");
  const timespec old = {::time(nullptr) - 86400, 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("disk/big").c_str(), times, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(At("disk/big").c_str(), &before), 0);
  const std::string rewritten = At(c.on_the_server ? "server/big" : "disk/big").string();
  const Outcome got = Run({"./disk"}, {.shim = true,
                                       .env = {"SHIM_ON_OPEN=/disk/big:2", "SHIM_DO=" + std::string(c.rewrite) + " " + rewritten,
                                               "SHIM_LOG=" + At("log").string()},
                                       .no_check = true,
                                       .warm = true});
  ExpectOutcome(got, kDone, 0, Why("big", "读取期间被改动"));
  ASSERT_TRUE(Read("log").contains("acted")) << "the file was never rewritten";
  struct stat after;
  ASSERT_EQ(::stat(At("disk/big").c_str(), &after), 0);
  ASSERT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_ctim.tv_sec == before.st_ctim.tv_sec)
      << "the rewrite moved the file's times: no case for this test";
  EXPECT_EQ(Read("disk/md5.txt"), Line({"big"}, "") + Line({"small"}, kAbc));

  ExpectOutcome(Run({"./disk"}, {.no_check = true, .warm = true}), kDone, 0);
  EXPECT_EQ(Read("disk/md5.txt"), Line({"big"}, Md5sum(At("disk/big"))) + Line({"small"}, kAbc));
}

INSTANTIATE_TEST_SUITE_P(Table, DiskTwiceTest, kDisks,
                         [](const testing::TestParamInfo<DiskCase>& p) { return p.param.name; });

// Through fusefat a write moves no time of a file: nothing but a reading tells that a file is
// as it was read, so sumwalk-update proves nothing there from its record and reads every
// file; a file rewritten in place since the last run is listed as sumwalk lists it, or named
// on standard error as one whose bytes changed under the same size and times.
TEST_F(DiskTest, ThroughFusefatTheUpdateReadsEveryFile) {
  constexpr int kFiles = 5;
  ASSERT_NO_FATAL_FAILURE(Insert(Disk::kFat));
  for (int i = 1; i <= kFiles; ++i) Write("disk/" + Numbered('f', i), std::string(1000, static_cast<char>('a' + i)));
  LetTheTreeSettle();
  ExpectOutcome(Update(), Counts(kFiles, "0.0", 0), 0, Untimed("fuse.fusefat"));
  struct stat before, after;
  ASSERT_EQ(::stat(At("disk/f3").c_str(), &before), 0);
  const int fd = ::open(At("disk/f3").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, std::string(1000, 'z').data(), 1000, 0), 1000);
  ::close(fd);
  ASSERT_EQ(::stat(At("disk/f3").c_str(), &after), 0);
  ASSERT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_ctim.tv_sec == before.st_ctim.tv_sec)
      << "the write moved the file's times: fusefat is not what this test knows";
  const Outcome got = Update();
  EXPECT_EQ(got.out, Counts(kFiles, "0.0", 0));
  const std::string fresh = FreshList(), listed = Read("disk/md5.txt");
  const std::string f3 = Line({"f3"}, Md5sum(At("disk/f3")));
  EXPECT_TRUE(fresh.contains(f3));
  if (!listed.contains(f3)) EXPECT_TRUE(got.err.contains("f3")) << "listed with its old digest, and not named";
  std::string others = fresh;
  others.erase(others.find(f3), f3.size());
  for (std::size_t at = 0; at < others.size();) {
    const std::size_t end = others.find('\n', at) + 1;
    EXPECT_TRUE(listed.contains(others.substr(at, end - at))) << others.substr(at, end - at);
    at = end;
  }
}

}  // namespace
}  // namespace e2e
