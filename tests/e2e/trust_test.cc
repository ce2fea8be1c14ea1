// A list the user can trust: files that change or are swapped under the walk.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace e2e {
namespace {

struct ChangeCase {
  const char* name;
  std::string content;
  std::string action;  // what the shim does after the file's first read; {f} is its path
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeWhileReadTest : public E2eTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeWhileReadTest, FileGetsTheEmptyDigest) {
  const ChangeCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("config/f", c.content);
  Write("config/z.txt", "abc");
  std::string action = c.action;
  action.replace(action.find("{f}"), 3, At("config/f").string());

  ExpectOutcome(Run({"./config"}, {.shim = true,
                                   .env = {"SHIM_ON_READ=/config/f", "SHIM_DO=" + action}}),
                kDone, 0, Why("f", "读取期间被改动"));

  ASSERT_TRUE(Read("config/f") != c.content) << "the file was not changed";
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"f"}, "") + Line({"z.txt"}, kAbc));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeWhileReadTest,
    testing::Values(ChangeCase{"TruncatedPartWay", std::string(100000, 'x'), "truncate {f} 10240"},
                    ChangeCase{"RewrittenInPlace", std::string(100000, 'x'), "rewrite {f}"},
                    ChangeCase{"Grown", std::string(100000, 'x'), "append {f}"},
                    ChangeCase{"RewrittenAfterItsOnlyRead", "abc", "rewrite {f}"}),
    [](const testing::TestParamInfo<ChangeCase>& p) { return p.param.name; });

// Kernel files say 4096 bytes and hold fewer; unchanged, they are digested as read.
TEST_F(E2eTest, KernelFileShorterThanItsSizeIsDigestedAsRead) {
  const fs::path online = "/sys/devices/system/cpu/online";
  ASSERT_TRUE(fs::exists(online)) << "no " << online;
  const std::string expected = Md5sum(online);
  ASSERT_LT(Read(online.string()).size(), fs::file_size(online)) << "not shorter than its size";
  fs::create_symlink(online, At("config/online"));

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"online"}, expected));
}

// Opening a FIFO would release a writer waiting for a reader, and its message would be lost.
TEST_F(E2eTest, FifoIsNeverOpenedAndItsWriterStaysBlocked) {
  SKIP_UNDER_WINE("Windows has no FIFOs");
  Write("config/a.txt", "a");
  ASSERT_EQ(::mkfifo(At("config/fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", At("config/fifolink"));
  const fs::path released = At("released");
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(At("config/fifo").c_str(), O_WRONLY);  // waits for a reader
    if (fd >= 0) std::ofstream(released) << "x";
    ::_exit(0);
  }
  ASSERT_TRUE(WaitsInSystemCall(writer, SYS_openat, 30)) << "the writer did not wait";

  ExpectOutcome(Run({"./config"}), kDone, 0, NotRegular(2));
  EXPECT_TRUE(WaitsInSystemCall(writer, SYS_openat)) << "the writer was released";
  EXPECT_FALSE(fs::exists(released));
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"fifo"}, "") + Line({"fifolink"}, ""));

  // Releases the writer, which proves it was waiting on this FIFO.
  const int reader = ::open(At("config/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  ::close(reader);
  EXPECT_TRUE(fs::exists(released));
}

// A file-size limit and a closed standard output would each end the process by a signal,
// leaving the temporary list behind.

struct SwapCase {
  const char* name;
  const char* on_read;    // the shim acts after this file's first read,
  const char* on_listed;  // or after this directory's listing
  const char* action;     // {base} is the test's directory
  const char* list;       // the new list, or nullptr when the walk must fail
  const char* err;        // the folder named where it fails; {/} is the separator
  const char* wine_cannot = nullptr;  // why Wine cannot make the case, if it cannot
  const char* said = "";              // on standard error, where the list is written
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapTest : public E2eTest, public testing::WithParamInterface<SwapCase> {};

// Entries swapped for links to the outside of the tree never bring the outside into the
// list: the walk neither lists a directory out there nor reads a file.
TEST_P(SwapTest, WalkStaysInTheTree) {
  const SwapCase& c = GetParam();
  if (c.wine_cannot) SKIP_UNDER_WINE(c.wine_cannot);
  if (std::string_view(c.name) == "DirectoryMovedOutOfTheTreeFromBelow") {
    SKIP_ON_A_MOUNT("a move out of a mount is a copy");
  }
  Write("config/a.txt", "a");
  Write("config/sub/a", "a");
  Write("config/sub/b", "abc");
  Write("config/sub/deep/a", "a");
  Write("config/z.txt", "a");
  Write("config/md5.txt", "old\r\n");
  Write("outside/b", "secret");
  Write("outside/c", "secret");
  Write("outside/deep/a", "secret");
  fs::create_directories(At("away"));
  std::vector<std::string> env = {"SHIM_DO=" + WithBase(c.action), "SHIM_LOG=" + At("log").string()};
  env.push_back(c.on_read ? std::string("SHIM_ON_READ=") + c.on_read
                          : std::string("SHIM_ON_LISTED=") + c.on_listed);

  const Outcome got = Run({"./config"}, {.shim = true, .env = env});

  ASSERT_TRUE(fs::is_symlink(At("config/sub")) || fs::is_symlink(At("config/z.txt")) ||
              fs::exists(At("away/sub")))
      << "nothing was swapped";
  EXPECT_EQ(Read("log").find(At("outside").string()), std::string::npos)
      << "listed outside the tree:\n" << Read("log");
  if (c.list == nullptr) {
    ExpectOutcome(got, kWalkFailed, 1, Why(Sep(c.err), "遍历期间被移走或替换"));
    EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
  } else {
    ExpectOutcome(got, kDone, 0, c.said);
    EXPECT_EQ(Read("config/md5.txt"), c.list);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwapTest,
    testing::Values(
        // Entering sub by its name finds a link: sub cannot be listed.
        SwapCase{"DirectoryAfterItsParentWasListed", nullptr, "/config",
                 "swap {base}/config/sub {base}/outside", nullptr, "sub",
                 "Wine reads a listing's entries after the shim has swapped one"},
        // The walk is in sub already. On Linux every path from the root meets the link and
        // goes no further, so deep is not entered; on Windows the way back up from deep, by
        // path, leads through the link.
        SwapCase{"DirectoryWhileItsFilesAreRead", "/config/sub/a", nullptr,
                 "swap {base}/config/sub {base}/outside", nullptr, "sub{/}deep"},
        // sub moves out of the tree under the walk: deep is not where the walk found it.
        SwapCase{"DirectoryMovedOutOfTheTreeFromBelow", "/config/sub/deep/a", nullptr,
                 "move {base}/config/sub {base}/away/sub", nullptr, "sub{/}deep"},
        // A file listed as a file is not read through a link that took its place.
        SwapCase{"FileAfterItsDirectoryWasListed", nullptr, "/config",
                 "link {base}/config/z.txt {base}/outside/b",
                 "a.txt|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "sub/a|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "sub/b|900150983cd24fb0d6963f7d28e17f72\r\n"
                 "sub/deep/a|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "z.txt|\r\n",
                 nullptr, "Wine opens a Unix link as what it leads to, where Windows opens the link",
                 "1 个链接或特殊文件不是普通文件，清单中没有校验值\n"}),
    [](const testing::TestParamInfo<SwapCase>& p) { return p.param.name; });

struct RaceCase {
  const char* name;
  const char* action;  // {f} is the file that stops being a regular file
  bool look_ahead;     // met by the look-ahead on a cold tree, else by the walk
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class TypeRaceTest : public E2eTest, public testing::WithParamInterface<RaceCase> {};

// A regular file that becomes a FIFO (a writer waiting for a reader) or a device after its
// directory was listed and before its turn is never opened, by the walk or the look-ahead.
TEST_P(TypeRaceTest, NeverOpened) {
  SKIP_UNDER_WINE("FIFOs and device nodes are Linux's");
  const RaceCase& c = GetParam();
  if (c.look_ahead && config.mount == "fuse") GTEST_SKIP() << "no look-ahead through FUSE";
  ASSERT_EQ(::geteuid(), 0u) << "run as root: only root makes device nodes and cold trees";
  for (int i = 0; i < 300; ++i) Write("config/a/" + Numbered('f', 1000 + i), std::string(i % 4000, 'x'));
  for (int i = 0; i < 20; ++i) Write("config/b/" + Numbered('f', 1000 + i), "abc");
  const std::string f = At("config/b/f1010").string();
  std::string action = WithBase(c.action);
  action.replace(action.find("{f}"), 3, f);
  // The look-ahead meets it once it has listed b ahead of the walk; the walk, once it has
  // listed b itself and read its first file.
  std::vector<std::string> env = {"SHIM_DO=" + action, "SHIM_LOG=" + At("log").string(),
                                  c.look_ahead ? "SHIM_ON_LISTED=/config/b"
                                               : "SHIM_ON_READ=/config/b/f1000"};
  if (c.look_ahead) {
    MakeCold();
    ASSERT_FALSE(HasFatalFailure());
  }

  ExpectOutcome(Run({"./config"}, {.shim = true, .env = env}), kDone, 0,
                "1 个链接或特殊文件不是普通文件，清单中没有校验值\n");
  // The writer is killed however the test ends, once it was checked below.
  struct KillWriter {
    fs::path pid_file;
    ~KillWriter() {
      std::ifstream pid(pid_file);
      if (int writer = 0; pid >> writer) ::kill(writer, SIGKILL);
    }
  } kill_writer{At("writer")};

  const std::string log = Read("log");
  if (c.look_ahead) {  // the walk lists it too
    ASSERT_EQ(Count(log, "listed " + At("config/b").string() + " from "), 2u)
        << "b was not listed ahead of the walk: no fault for the look-ahead\n" << log;
  }
  ASSERT_FALSE(fs::is_regular_file(f)) << "no fault";
  // Asked for ahead of the walk it may have been, while it was a regular file.
  EXPECT_EQ(log.find("opened " + f + "\n", log.find("acted\n")), std::string::npos) << log;
  EXPECT_NE(Read("config/md5.txt").find(Line({"b", "f1010"}, "")), std::string::npos);
  if (fs::exists(At("writer"))) {
    const pid_t writer = std::stoi(Read("writer"));
    EXPECT_TRUE(WaitsInSystemCall(writer, SYS_openat)) << "the writer was released";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypeRaceTest,
    testing::Values(RaceCase{"FifoForTheWalk", "fifo-writer {f} {base}/writer", false},
                    RaceCase{"DeviceForTheWalk", "device {f}", false},
                    RaceCase{"FifoForTheLookAhead", "fifo-writer {f} {base}/writer", true},
                    RaceCase{"DeviceForTheLookAhead", "device {f}", true}),
    [](const testing::TestParamInfo<RaceCase>& p) { return p.param.name; });

// A process that writes a file version after version (1, 2, ...), each version whole, as the
// test asks: it rests between versions until it is told to write more, so that a test waits
// for it instead of timing it. It dies with the test.
class Writer {
 public:
  // write(k, flush) writes version k in the writer's process, and with flush also makes it
  // the file's own before it rests (a mapping's pages written back); false when it failed.
  explicit Writer(std::function<bool(long, bool)> write) {
    void* memory = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    state_ = new (memory) State;
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      // Rests once it has written what it was asked. It stops saying so before it looks
      // again: a test that finds it resting, and asks for nothing more, gets no more versions.
      if (state_->written.load() >= state_->until.load()) {
        state_->resting.store(true);
        ::usleep(50);
        continue;
      }
      state_->resting.store(false);
      const long next = state_->written.load() + 1;
      if (next > state_->until.load()) continue;
      if (!write(next, next == state_->until.load() && state_->flush.load())) ::_exit(1);
      state_->written.store(next);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (state_) ::munmap(state_, sizeof(State));
  }

  // The versions written so far.
  long written() const { return state_->written.load(); }

  // Writes n more versions (the last flushed, if asked) and rests; "" once it did, else why not.
  std::string WriteMore(long n, bool flush = false) {
    if (pid_ <= 0) return "no writer";
    const long target = state_->written.load() + n;
    state_->flush.store(flush);
    state_->until.store(target);
    for (int i = 0; i < 60000; ++i) {
      if (state_->written.load() >= target && state_->resting.load()) return "";
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return "the writer failed";
      }
      ::usleep(1000);
    }
    return "the writer did not write " + std::to_string(n) + " versions within a minute";
  }

 private:
  struct State {
    std::atomic<long> written{0};
    std::atomic<long> until{0};  // it writes while it has written fewer
    std::atomic<bool> resting{false};
    std::atomic<bool> flush{false};
  };
  State* state_ = nullptr;
  pid_t pid_ = -1;
};

// Tests of a file rewritten while it is read: each run is held after its first read of
// config/f, and the file is rewritten before it reads on.
class RewrittenTest : public E2eTest {
 protected:
  // Runs sumwalk on ./config, held after its first read of config/f until `meanwhile` is done.
  Outcome RunHeldInTheRead(const std::function<void()>& meanwhile) {
    fs::remove(At("reading"));
    fs::remove(At("go"));
    Child child = Start({"./config"}, {.shim = true,
                                      .env = {"SHIM_ON_READ=/config/f",
                                              "SHIM_DO=create " + At("reading").string() + ";await " + At("go").string()},
                                      .warm = true});
    const bool read = WaitFor(At("reading"));
    EXPECT_TRUE(read) << "the program never read config/f";
    if (read) meanwhile();
    std::ofstream(At("go")).close();
    return Finish(std::move(child));
  }

  // The digest config/f is listed with.
  std::string Listed() {
    const std::string list = "\n" + Read("config/md5.txt");
    const std::size_t at = list.find("\nf|");
    if (at == std::string::npos) return "not listed";
    return list.substr(at + 3, list.find("\r\n", at) - at - 3);
  }

  // Rounds of a run while the writer rests and one held in the read while it writes; more of
  // them under the stress label.
  static int Rounds() { return config.stress ? 10 : 2; }
};

struct WriterCase {
  const char* name;
  bool mapped;  // writes through a shared mapping, else with pwrite
  bool behind = false;  // writes the file below a FUSE mount, where the mount's cache never hears of it
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class WriterTest : public RewrittenTest, public testing::WithParamInterface<WriterCase> {};

// A file held open for writing by a writer that rewrites it now and then, through the mount
// where the test has one, or below a FUSE mount, behind its back: a run while the writer rests
// lists what the file holds; a run that meets a rewrite between two pieces of its reading
// lists the digest of one whole version or none. A single write is passed on in pieces by a
// FUSE mount, whose size and times come from the kernel's cache unless asked of the file
// system itself (below the mount the cache never hears of a write); a write through a shared
// mapping changes the file's times only when it dirties a clean page.
TEST_P(WriterTest, FileRewrittenWhileReadNeverGetsTheDigestOfAMix) {
  const WriterCase& c = GetParam();
  if (c.mapped) SKIP_UNDER_WINE("the writer maps the file with Linux's mmap: Wine's reads are not this case");
  if (c.behind && config.mount != "fuse") GTEST_SKIP() << "only a FUSE mount has a file below it to write behind it";
  constexpr std::size_t kSize = 1 << 20;  // two pieces of a reading
  constexpr int kVersions = 26;
  std::vector<std::string> digests;  // of version k at k % kVersions
  for (int k = 0; k < kVersions; ++k) {
    Write("version", std::string(kSize, static_cast<char>('A' + k)));
    digests.push_back(Md5sum(At("version")));
  }
  const std::set<std::string> whole(digests.begin(), digests.end());
  Write("config/f", std::string(kSize, 'A'));
  const int fd = ::open(At(c.behind ? ".layer/lower/f" : "config/f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char* map = nullptr;
  if (c.mapped) {
    map = static_cast<char*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(map, MAP_FAILED);
  }
  // The writer's own copies of the descriptor and the mapping: the only writer.
  Writer writer([&](long k, bool flush) {
    const char version = static_cast<char>('A' + k % kVersions);
    if (c.mapped) {
      std::memset(map, version, kSize);
      return !flush || ::msync(map, kSize, MS_SYNC) == 0;
    }
    const std::string bytes(kSize, version);
    return ::pwrite(fd, bytes.data(), kSize, 0) == static_cast<ssize_t>(kSize);
  });
  if (map) ::munmap(map, kSize);
  ::close(fd);

  for (int round = 0; round < Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Through FUSE the pages of a mapping reach the file when the kernel writes them back,
    // which changes its times then: a writer that rests has written them back.
    ASSERT_EQ(writer.WriteMore(1, /*flush=*/true), "");
    ExpectOutcome(Run({"./config"}, {.no_check = true, .warm = true}), kDone, 0);
    EXPECT_EQ(Listed(), digests[writer.written() % kVersions]) << "the version the writer rests at";

    // A mapping's pages dirty before the file is opened: writing them again changes no time.
    ASSERT_EQ(writer.WriteMore(1), "");
    std::string wrote;
    const Outcome got = RunHeldInTheRead([&] { wrote = writer.WriteMore(2); });
    ASSERT_EQ(wrote, "");
    const std::string digest = Listed();
    EXPECT_TRUE(digest.empty() || whole.contains(digest)) << "listed a mix: " << digest;
    // Listed without a digest: named, and why.
    ExpectOutcome(got, kDone, 0, digest.empty() ? Why("f", "读取期间被改动") : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterTest,
                         testing::Values(WriterCase{"Written", false}, WriterCase{"WrittenThroughAMapping", true},
                                         WriterCase{"WrittenBehindTheMount", false, true}),
                         [](const testing::TestParamInfo<WriterCase>& p) { return p.param.name; });

struct CoarseCase {
  const char* name;
  int others;  // files before and after it, read in the lanes beside it
};

void PrintTo(const CoarseCase& c, std::ostream* os) { *os << c.name; }

// config is ext4 with 128-byte inodes, on a loop device: its times are whole seconds.
class CoarseClockTest : public RewrittenTest, public testing::WithParamInterface<CoarseCase> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    SKIP_ON_A_MOUNT("the test mounts a file system of its own at config");
    ASSERT_EQ(::geteuid(), 0u) << "run as root: only root mounts";
    const fs::path image = At("ext4.img");
    std::ofstream(image).close();
    fs::resize_file(image, 64 << 20);
    const std::string make = "mkfs.ext4 -q -F -I 128 " + image.string();
    ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0) << "cannot: " << make;
    const std::string mount = "mount -o loop " + image.string() + " " + At("config").string();
    ASSERT_EQ(std::system((mount + " 2>&1").c_str()), 0) << "cannot: " << mount;
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) std::system(("umount " + At("config").string()).c_str());
    E2eTest::TearDown();
  }
  bool mounted_ = false;
};

// Where the clock stamps times in whole seconds, a file rewritten in place within the second
// keeps its size and times, so no check of them sees a write between two of its pieces: a
// file whose times lie within the clock's tick of its opening is read twice. A run while the
// writer rests lists what the file holds; a run that meets a rewrite within the second lists
// the digest of one whole version or none, alone and among other files.
TEST_P(CoarseClockTest, FileRewrittenInPlaceNeverGetsTheDigestOfAMix) {
  const CoarseCase& c = GetParam();
  constexpr std::size_t kSize = 8 << 20;
  constexpr int kVersions = 26;
  std::string others;  // their lines
  for (int i = 0; i < c.others; ++i) {
    const std::string name = Numbered(i < c.others / 2 ? 'a' : 'z', 100 + i);
    Write("config/" + name, std::string(200000 + 1000 * static_cast<std::size_t>(i), static_cast<char>('a' + i % 26)));
    others += Line({name}, Md5sum(At("config/" + name)));
  }
  Write("config/f", std::string(kSize, 'A'));
  struct stat st;
  ASSERT_EQ(::stat(At("config/f").c_str(), &st), 0);
  ASSERT_TRUE(st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) << "the file system keeps finer times than seconds";
  std::vector<std::string> digests;
  for (int k = 0; k < kVersions; ++k) {
    Write("version", std::string(kSize, static_cast<char>('A' + k)));
    digests.push_back(Md5sum(At("version")));
  }
  const std::set<std::string> whole(digests.begin(), digests.end());
  // Open only while it writes, as a program that saves a file is: a file open for writing is
  // read twice anyway (a mapping could write it unseen).
  const std::string f = At("config/f").string();
  Writer writer([&f](long k, bool) {
    const std::string bytes(kSize, static_cast<char>('A' + k % kVersions));
    const int fd = ::open(f.c_str(), O_WRONLY);
    const bool wrote = fd >= 0 && ::pwrite(fd, bytes.data(), kSize, 0) == static_cast<ssize_t>(kSize);
    if (fd >= 0) ::close(fd);
    return wrote;
  });
  const auto times = [&f] {
    struct stat now = {};
    ::stat(f.c_str(), &now);
    return std::pair(now.st_mtim.tv_sec, now.st_ctim.tv_sec);
  };
  // The list but for f's line.
  const auto rest = [](const std::string& list) {
    std::string text = "\n" + list;
    const std::size_t at = text.find("\nf|");
    return at == std::string::npos ? text : text.erase(at + 1, text.find("\r\n", at) + 2 - at - 1);
  };

  // A rewrite that lands in the next second shows in the times: such a round is made again.
  int unseen = 0;
  for (int round = 0; unseen < Rounds() && round < 3 * Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(writer.WriteMore(1), "");
    ExpectOutcome(Run({"./config"}, {.no_check = true, .warm = true}), kDone, 0);
    EXPECT_EQ(Listed(), digests[writer.written() % kVersions]) << "the version the writer rests at";
    EXPECT_EQ(rest(Read("config/md5.txt")), "\n" + others);

    ASSERT_EQ(writer.WriteMore(1), "");
    const auto before = times();
    std::string wrote;
    bool same_times = false;
    const Outcome got = RunHeldInTheRead([&] {
      wrote = writer.WriteMore(1);
      same_times = times() == before;
    });
    ASSERT_EQ(wrote, "");
    unseen += same_times;
    const std::string digest = Listed();
    EXPECT_TRUE(digest.empty() || whole.contains(digest)) << "listed a mix: " << digest;
    // Listed without a digest: named, and why.
    ExpectOutcome(got, kDone, 0, digest.empty() ? Why("f", "读取期间被改动") : "");
    EXPECT_EQ(rest(Read("config/md5.txt")), "\n" + others);
  }
  EXPECT_EQ(unseen, Rounds()) << "the rewrites kept landing in another second than the file's times";
}

// A writer held up halfway through a version leaves the same bytes for two readings in a row.
// So the second waits until a write under way at the first would show in the times: one
// that goes on meanwhile (here, as the program starts to wait) is seen, and the file is
// listed without a digest, never with that of the halfway bytes.
TEST_P(CoarseClockTest, AWriteThatGoesOnBetweenTheTwoReadingsIsSeen) {
  SKIP_UNDER_WINE("the shim sees the Windows program's waits as Wine's own");
  const CoarseCase& c = GetParam();
  // The others after it in walk order: the first to wait is its.
  for (int i = 0; i < c.others; ++i) Write("config/" + Numbered('z', 100 + i), std::string(1000, 'o'));
  // At the start of a second, so that the file's times lie within the tick throughout.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::this_thread::sleep_for(std::chrono::seconds(1) - now % std::chrono::seconds(1) + std::chrono::milliseconds(20));
  Write("config/f", std::string(100000, 'M'));  // the halfway bytes
  const Outcome got = Run({"./config"}, {.shim = true,
                                         .env = {"SHIM_ON_SLEEP=1", "SHIM_DO=rewrite " + At("config/f").string(),
                                                 "SHIM_LOG=" + At("log").string()},
                                         .no_check = true,
                                         .warm = true});
  ExpectOutcome(got, kDone, 0, Why("f", "读取期间被改动"));
  ASSERT_TRUE(Read("log").contains("acted")) << "the program never waited between the readings";
  const std::string list = "\n" + Read("config/md5.txt");
  EXPECT_TRUE(list.contains("\nf|\r\n")) << list;
}

// Times ahead of the clock (a camera's, an archive's from a machine whose clock was wrong)
// change with any write now: such a file is read once, without waiting for its time.
TEST_P(CoarseClockTest, AFileDatedInTheFutureIsReadWithoutWaitingForItsTime) {
  const CoarseCase& c = GetParam();
  for (int i = 0; i < c.others; ++i) Write("config/" + Numbered('z', 100 + i), std::string(1000, 'o'));
  Write("config/f", "future");
  const timespec tomorrow = {::time(nullptr) + 86400, 0};
  const timespec times[2] = {tomorrow, tomorrow};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("config/f").c_str(), times, 0), 0);
  ExpectOutcome(Run({"./config"}, {.warm = true}), kDone, 0);  // and checked clean
  EXPECT_TRUE(Read("config/md5.txt").starts_with(Line({"f"}, Md5sum(At("config/f")))));
}

// A modification time kept ahead of the clock tells nothing of a write now where the file
// system keeps a change time: that one moves. A file dated ahead, rewritten in place between
// its pieces with its modification time set ahead again, in the very second its change time
// lies in, is read twice, and listed without a digest rather than with that of a mix.
TEST_P(CoarseClockTest, AFileDatedAheadRewrittenInPlaceGetsNoDigestOfAMix) {
  SKIP_UNDER_WINE("the shim rewrites the file as the Linux program reads it");
  const CoarseCase& c = GetParam();
  for (int i = 0; i < c.others; ++i) Write("config/" + Numbered('z', 100 + i), std::string(1000, 'o'));
  Write("config/f", std::string(3 << 20, 'M'));  // in pieces
  // At the start of a second, so that the rewrite falls in the second of the change time.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::this_thread::sleep_for(std::chrono::seconds(1) - now % std::chrono::seconds(1) + std::chrono::milliseconds(20));
  const timespec ahead = {::time(nullptr) + 3600, 0};
  const timespec times[2] = {ahead, ahead};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("config/f").c_str(), times, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(At("config/f").c_str(), &before), 0);
  const Outcome got = Run({"./config"}, {.shim = true,
                                         .env = {"SHIM_ON_OPEN=/config/f:2", "SHIM_DO=rewrite-back " + At("config/f").string(),
                                                 "SHIM_LOG=" + At("log").string()},
                                         .no_check = true,
                                         .warm = true});
  ExpectOutcome(got, kDone, 0, Why("f", "读取期间被改动"));
  ASSERT_TRUE(Read("log").contains("acted")) << "the file was never rewritten";
  struct stat after;
  ASSERT_EQ(::stat(At("config/f").c_str(), &after), 0);
  if (after.st_ctim.tv_sec != before.st_ctim.tv_sec) {
    GTEST_SKIP() << "the rewrite fell in the next second, where its change time tells it (a loaded machine)";
  }
  const std::string list = "\n" + Read("config/md5.txt");
  EXPECT_TRUE(list.contains("\nf|\r\n")) << list;
}

INSTANTIATE_TEST_SUITE_P(Table, CoarseClockTest,
                         testing::Values(CoarseCase{"Alone", 0}, CoarseCase{"AmongOtherFiles", 30}),
                         [](const testing::TestParamInfo<CoarseCase>& p) { return p.param.name; });

// A file just written and still open for writing, as a log or a database is, but not written
// while it is read, gets its digest: read twice where a mapping could hide a write.
TEST_F(E2eTest, FileHeldOpenForWritingButStillIsDigested) {
  Write("config/big", std::string(100000, 'x'));
  Write("config/small", "abc");
  const int big = ::open(At("config/big").c_str(), O_RDWR);
  const int small = ::open(At("config/small").c_str(), O_RDWR);
  ASSERT_TRUE(big >= 0 && small >= 0);
  const std::string expected = Line({"big"}, Md5sum(At("config/big"))) + Line({"small"}, kAbc);

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), expected);
  ::close(big);
  ::close(small);
}

// The walk's directory w moves out of the tree while the look-ahead asks for the files of the
// directory after it, right between its look at x/f1006 and its open: nothing is opened out
// there, where a directory of the same name waits with files of the same names.
TEST_F(E2eTest, LookAheadOpensNothingOutsideTheTreeWhenTheWalksDirectoryMovesAway) {
  SKIP_UNDER_WINE("the look-ahead is Linux's");
  SKIP_ON_A_MOUNT("a move out of a mount is a copy");
  ASSERT_EQ(::geteuid(), 0u) << "run as root: only root empties the page cache";
  for (int i = 0; i < 10; ++i) Write("config/w/" + Numbered('f', 1000 + i), "abc");
  for (int i = 0; i < 100; ++i) {
    Write("config/x/" + Numbered('f', 1000 + i), std::string(100, 'x'));
    Write("outside/x/" + Numbered('f', 1000 + i), std::string(100, 'x'));
  }
  MakeCold();
  ASSERT_FALSE(HasFatalFailure());

  // The look-ahead starts at w's second file, having missed at its first, and asks for x's
  // files while the walk is still in w.
  const Outcome got = Run({"./config"}, {.shim = true,
                                         .env = {"SHIM_ON_STAT=/x/f1006",
                                                 "SHIM_DO=" + WithBase("move {base}/config/w {base}/outside/w"),
                                                 "SHIM_LOG=" + At("log").string()},
                                         .strace = At("trace").string()});

  ASSERT_TRUE(fs::exists(At("outside/w"))) << "w did not move\n" << Read("log");
  const std::string trace = Read("trace");
  ASSERT_NE(trace.find(At("config/x/f1006").string() + ">"), std::string::npos)
      << "x/f1006 was never opened: no fault\n" << trace;
  EXPECT_EQ(trace.find(At("outside/x").string()), std::string::npos) << trace;
  ExpectOutcome(got, kWalkFailed, 1, Why("w", "遍历期间被移走或替换"));  // w is not where the walk found it
}

// A directory moved out of the tree while the walk reads its files, on a cold tree where the
// look-ahead asks for them too: nothing is opened where it went.
TEST_F(E2eTest, NothingIsOpenedInADirectoryMovedOutOfTheTree) {
  SKIP_UNDER_WINE("strace traces the Linux program");
  SKIP_ON_A_MOUNT("a move out of a mount is a copy");
  ASSERT_EQ(::geteuid(), 0u) << "run as root: only root empties the page cache";
  for (int i = 0; i < 100; ++i) Write("config/p/s/" + Numbered('f', 1000 + i), std::string(100 + i, 's'));
  for (int i = 0; i < 20; ++i) Write("config/p/t/" + Numbered('f', 1000 + i), "abc");
  fs::create_directories(At("away"));
  MakeCold();
  ASSERT_FALSE(HasFatalFailure());

  const Outcome got = Run({"./config"}, {.shim = true,
                                         .env = {"SHIM_ON_READ=/config/p/s/f1001",
                                                 "SHIM_DO=" + WithBase("move {base}/config/p/s {base}/away/s")},
                                         .strace = At("trace").string()});

  ASSERT_TRUE(fs::exists(At("away/s"))) << "s did not move";
  // The file being read as s moved is closed there.
  std::istringstream trace(Read("trace"));
  for (std::string line; std::getline(trace, line);) {
    EXPECT_TRUE(line.find(" close(") != std::string::npos || line.find(At("away").string()) == std::string::npos)
        << line;
  }
  ExpectOutcome(got, kWalkFailed, 1, Why("p/s", "遍历期间被移走或替换"));
}

struct WindowCase {
  const char* name;
  std::size_t size;
  bool check;  // sumwalk-check against a list made before, else sumwalk
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class DeviceInTheWindowTest : public E2eTest, public testing::WithParamInterface<WindowCase> {};

// /dev/zero swapped in between the check of the file's type by its name and the open: it is
// opened, and read no further than the size the file had, so the run ends and the file
// counts as changed.
TEST_P(DeviceInTheWindowTest, EndsAndTheFileCountsAsChanged) {
  SKIP_UNDER_WINE("device nodes are Linux's");
  const WindowCase& c = GetParam();
  ASSERT_EQ(::geteuid(), 0u) << "run as root: only root makes device nodes";
  Write("config/a.txt", "a");
  Write("config/f", std::string(c.size, 'x'));
  Write("config/z.txt", "abc");
  if (c.check) ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::string f = At("config/f").string();
  const RunOptions options = {.shim = true,
                              .env = {"SHIM_ON_STAT=/config/f", "SHIM_DO=device " + f + " 1 5",
                                      "SHIM_LOG=" + At("log").string()}};

  const Outcome got = c.check ? Check({"./config"}, options) : Run({"./config"}, options);

  ASSERT_TRUE(fs::is_character_file(At("config/f"))) << "no device was swapped in";
  ASSERT_NE(Read("log").find("opened " + f + "\n"), std::string::npos)
      << "the device was not opened: no fault in the window\n" << Read("log");
  if (c.check) {
    ExpectOutcome(got, "无法读取：f：读取期间被改动\n" + Summary(2, 0, 1, 0, 0, 0), 1);
  } else {
    ExpectOutcome(got, kDone, 0, Why("f", "读取期间被改动"));
    EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"f"}, "") + Line({"z.txt"}, kAbc));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceInTheWindowTest,
    testing::Values(WindowCase{"EmptyFile", 0, false}, WindowCase{"SmallFile", 100, false},
                    WindowCase{"LargeFile", 100000, false}, WindowCase{"SmallFileChecked", 100, true},
                    WindowCase{"LargeFileChecked", 100000, true}),
    [](const testing::TestParamInfo<WindowCase>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
