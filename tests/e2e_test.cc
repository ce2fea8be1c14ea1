// Runs the built sumwalk on real trees and compares its whole output, exit status and list
// file with what a user must see. The faults are real: permissions (as an unprivileged user
// when run as root), a file-size limit, FIFOs, links.
//
//   sumwalk_e2e --sumwalk=PATH [--emulator=PATH] [--separator=C] [--program-name=TEXT]
//               [--windows]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Config {
  fs::path bin_dir;  // copies of the programs under test, reachable by every user
  std::string sumwalk;
  std::string emulator;  // e.g. a Wine wrapper; empty to run sumwalk directly
  char separator = '/';
  std::string program_name;  // argv[0] as the tool sees it
  bool windows = false;      // a Windows build under Wine
  fs::path golden_dir;       // expected lists, "<case>.posix.txt" and "<case>.windows.txt"
  std::string shim;          // the fault shim to preload
  bool cold = false;         // every run starts with the tree out of the page cache
};
Config config;

#define SKIP_UNDER_WINE(why) \
  if (config.windows) GTEST_SKIP() << "not under Wine: " << why

constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";    // "a"
constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";  // "abc"

constexpr char kDone[] = "写入md5文件完成 ：）\n";
constexpr unsigned short kTerminalColumns = 60;  // of the terminals the tests make
constexpr char kWalkFailed[] = "指定路径错误\n";
constexpr char kWriteFailed[] = "写入md5文件失败:(\n";
constexpr char kHint[] = "\033[31m 请指定路径,例如：sumwalk  ./config\n";

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  bool as_nobody = false;
  bool terminal = false;  // standard output and error on a terminal, read together
  std::optional<rlim_t> file_size_limit;
  bool shim = false;                // preload the fault shim
  std::vector<std::string> env;     // more of the environment, "NAME=value"
  bool stdout_closed = false;       // standard output a pipe whose reader is gone
  bool sigint_ignored = false;      // started as a shell starts a background job
  std::string cwd;                  // where the tool starts, below the test's directory
};

// A started tool, until Finish.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string out_so_far;  // what WaitForOutput read
};

[[noreturn]] void ChildFail(const char* what) {
  std::string text = std::string("e2e child: ") + what + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(126);
}

// Lets the tool meet permissions even when the tests run as root.
void DropToNobody() {
  if (::geteuid() != 0) return;
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) ChildFail("no user nobody to drop to");
  if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
    ChildFail("cannot drop to nobody");
  }
  if (::geteuid() == 0) ChildFail("still root");
}

// "f12" for ('f', 12).
std::string Numbered(char letter, int i) { return letter + std::to_string(i); }

// Takes every file below dir out of the page cache, and checks with mincore that its pages
// are gone: a test that needs a cold tree fails where one cannot be made (tmpfs, say).
void MakeCold(const fs::path& dir) {
  ::sync();
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;
    if (!fs::is_regular_file(e.symlink_status(ec)) || ec) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << e.path();
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    if (st.st_size == 0) {
      ::close(fd);
      continue;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED) << e.path();
    std::vector<unsigned char> resident((size + page - 1) / page);
    ASSERT_EQ(::mincore(map, size, resident.data()), 0);
    ::munmap(map, size);
    ::close(fd);
    ASSERT_TRUE(std::ranges::none_of(resident, [](unsigned char r) { return r & 1; }))
        << "pages of " << e.path() << " stay in the page cache: no cold tree can be made here";
  }
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back(sep);
    out += part;
  }
  return out;
}

class E2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // /var/tmp: a file system with a page cache to evict, where /tmp may be tmpfs.
    char tmpl[] = "/var/tmp/sumwalk-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    fs::permissions(base_, fs::perms(0755));
    fs::create_directory(base_ / "config");
  }

  void TearDown() override {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != decltype(it)();
         it.increment(ec)) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(base_, ec);
  }

  fs::path At(const std::string& rel) const { return base_ / rel; }

  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(At(rel).parent_path());
    std::ofstream(At(rel), std::ios::binary) << content;
  }

  std::string Read(const std::string& rel) const {
    std::ifstream in(At(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(At(rel))) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
  }

  void Chmod(const std::string& rel, int mode) { fs::permissions(At(rel), fs::perms(mode)); }

  // A line of the list file: components joined by the tool's separator.
  static std::string Line(const std::vector<std::string>& parts, const std::string& digest) {
    return Join(parts, config.separator) + "|" + digest + "\r\n";
  }

  static std::string Usage() { return "Usage of " + config.program_name + ":\n"; }

  // The expected list of a case on this platform.
  static std::string Golden(const std::string& name) {
    const fs::path path =
        config.golden_dir / (name + (config.windows ? ".windows.txt" : ".posix.txt"));
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "no golden file " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Outcome Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return Finish(Start(args, options));
  }

  Child Start(const std::vector<std::string>& args, const RunOptions& options = {}) {
    // A run started while another reads the tree cannot start cold.
    if (config.cold && running_ == 0) {
      MakeCold(base_);
      if (HasFatalFailure()) return {};
    }
    std::vector<std::string> argv;
    if (!config.emulator.empty()) argv.push_back(config.emulator);
    argv.push_back(config.sumwalk);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return {};
    }
    int terminal = -1;
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = kTerminalColumns;
    const pid_t pid = options.terminal ? ::forkpty(&terminal, nullptr, nullptr, &size) : ::fork();
    if (pid == 0) {
      if (!options.terminal) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
      }
      if (options.stdout_closed) ::close(out[0]);  // the child's copy of the reading end
      if (::chdir((base_ / options.cwd).c_str()) != 0) ChildFail("chdir");
      if (options.as_nobody) DropToNobody();
      // Every signal as a new program gets it from a shell, so that a case about signals
      // can fail.
      for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
      if (options.sigint_ignored) ::signal(SIGINT, SIG_IGN);
      // Under Wine the limit stands for a full disk; the signal Linux adds is Wine's, and
      // no Windows program can take it.
      if (config.windows) ::signal(SIGXFSZ, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (options.file_size_limit) {
        const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFail("setrlimit");
      }
      if (options.shim) {
        if (config.shim.empty()) ChildFail("no --shim given");
        ::setenv("LD_PRELOAD", config.shim.c_str(), 1);
      }
      for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
      ::alarm(300);  // a hang fails the test instead of stalling it
      ::execv(cargv[0], cargv.data());
      ChildFail("exec");
    }
    ::close(out[1]);
    ::close(err[1]);
    if (options.stdout_closed) {
      ::close(out[0]);
      out[0] = -1;
    }
    if (options.terminal) {
      ::close(out[0]);
      out[0] = terminal;  // a terminal's reads end with EIO once the program is gone
      ::close(err[0]);
      err[0] = -1;
    }
    ++running_;
    return {pid, out[0], err[0]};
  }

  // Reads the child's standard output until it holds text; false after 30 seconds.
  bool WaitForOutput(Child& child, std::string_view text) {
    for (int i = 0; i < 3000 && child.out_so_far.find(text) == std::string::npos; ++i) {
      pollfd fd = {child.out, POLLIN, 0};
      if (::poll(&fd, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      child.out_so_far.append(buf, static_cast<std::size_t>(n));
    }
    return child.out_so_far.find(text) != std::string::npos;
  }

  Outcome Finish(Child child) {
    Outcome outcome;
    if (child.pid < 0) return outcome;
    outcome.out = child.out_so_far;
    --running_;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_pipes = (child.out >= 0) + (child.err >= 0);
    while (open_pipes > 0 && ::poll(fds, 2, -1) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_pipes;
        }
      }
    }
    int wstatus = 0;
    ::waitpid(child.pid, &wstatus, 0);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return outcome;
  }

  void ExpectOutcome(const Outcome& got, const std::string& out, int status,
                     const std::string& err = "") {
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, err);
    EXPECT_EQ(got.status, status);
  }

  fs::path base_;
  int running_ = 0;  // runs started and not finished
};

TEST_F(E2eTest, TypicalRun) {
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");

  ExpectOutcome(Run({"./config"}), kDone, 0);

  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"sub", "b.txt"}, kAbc));
  EXPECT_EQ(Names("config"), (std::vector<std::string>{"a.txt", "md5.txt", "sub"}));
}

struct CommandCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;  // "{usage}" stands for the usage line
  int status;
  std::string listed;  // the directory that gets a md5.txt, or "" for none
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << "sumwalk";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class CommandLineTest : public E2eTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineTest, AnswersAndExitStatus) {
  const CommandCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("other/b.txt", "abc");
  Write("-dir/c.txt", "a");

  std::string err = c.err;
  if (auto at = err.find("{usage}"); at != std::string::npos) err.replace(at, 7, Usage());
  ExpectOutcome(Run(c.args), c.out, c.status, err);

  for (const char* dir : {"config", "other", "-dir"}) {
    EXPECT_EQ(fs::exists(At(dir) / "md5.txt"), c.listed == dir) << dir;
  }
  EXPECT_FALSE(fs::exists(At("md5.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    testing::Values(
        CommandCase{{}, kHint, "", 0, ""},
        CommandCase{{""}, kHint, "", 0, ""},
        CommandCase{{"-h"}, "", "{usage}", 0, ""},
        CommandCase{{"-help"}, "", "{usage}", 0, ""},
        CommandCase{{"--h", "./config"}, "", "{usage}", 0, ""},
        CommandCase{{"--help"}, "", "{usage}", 0, ""},
        CommandCase{{"-v"}, "", "flag provided but not defined: -v\n{usage}", 2, ""},
        CommandCase{{"--verbose", "./config"}, "",
                    "flag provided but not defined: -verbose\n{usage}", 2, ""},
        CommandCase{{"---x"}, "", "bad flag syntax: ---x\n{usage}", 2, ""},
        CommandCase{{"./config", "-x"}, kDone, "", 0, "config"},
        CommandCase{{"./config", "./other"}, kDone, "", 0, "config"},
        CommandCase{{"--", "-dir"}, kDone, "", 0, "-dir"},
        CommandCase{{"./missing"}, kWalkFailed, "", 1, ""},
        CommandCase{{"./config/a.txt"}, kWalkFailed, "", 1, ""}));

// The whole list against a golden file per platform: Windows also leaves out the list's
// name in any case. A second run over the same tree gives the same bytes.
TEST_F(E2eTest, OrderExclusionsAndReplacedList) {
  for (const char* name : {"b", "A", "a", "a.txt", "z.txt", "MD5.txt", "md5.TXT", "MD5.TXT",
                           "sumwalk.exe", "sumwalk", "Sumwalk", "\xe4\xb8\xad\xe6\x96\x87.txt",
                           "~", "md5.txt.sumwalk-0123456789ab.tmp",
                           "md5.txt.sumwalk-0123456789ab.tm", "md5.txt.12345678"}) {
    Write(std::string("config/") + name, "a");
  }
  Write("config/md5.txt", "an old list that is longer than the new one will be\r\n");
  Write("config/sub/x", "abc");
  Write("config/sub/md5.txt", "a");
  Write("config/sub/MD5.TXT", "a");
  Write("config/sub/sumwalk", "a");
  Write("config/sub/zero", "");
  Write("config/sub/md5.txt.sumwalk-zzzzzzzzzzzz.tmp", "a");
  Write("config/sub/md5.txt.d/in", "a");
  fs::create_directories(At("config/sub/empty"));

  ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::string first = Read("config/md5.txt");
  EXPECT_EQ(first, Golden("order"));

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), first);
}

TEST_F(E2eTest, ChineseDirectoryAndNamesInUtf8ByteOrder) {
  const std::string dir = "\xe4\xb8\xad\xe6\x96\x87\xe7\x9b\xae\xe5\xbd\x95";  // 中文目录
  const std::string file = "\xe6\x96\x87\xe4\xbb\xb6.txt";                       // 文件.txt
  const std::string wide_a = "\xef\xbc\xa1";       // U+FF21, after the surrogates in UTF-16
  const std::string emoji = "\xf0\x9f\x98\x80";   // U+1F600, a surrogate pair in UTF-16
  Write(dir + "/" + file, "a");
  Write(dir + "/" + emoji, "a");
  Write(dir + "/" + wide_a + "/" + file, "abc");

  ExpectOutcome(Run({"./" + dir}), kDone, 0);

  EXPECT_EQ(Read(dir + "/md5.txt"),
            Line({file}, kA) + Line({wide_a, file}, kAbc) + Line({emoji}, kA));
}

TEST_F(E2eTest, TerminalShowsChineseAndTheRedHint) {
  Write("config/a.txt", "a");
  const Outcome hint = Run({}, {.terminal = true});
  EXPECT_NE(hint.out.find("\033[31m 请指定路径,例如：sumwalk  ./config"), std::string::npos)
      << hint.out;
  EXPECT_EQ(hint.status, 0);

  const Outcome done = Run({"./config"}, {.terminal = true});
  EXPECT_NE(done.out.find("写入md5文件完成 ：）"), std::string::npos) << done.out;
  EXPECT_EQ(done.status, 0);
}

TEST_F(E2eTest, TrailingSeparatorKeepsLinesRelative) {
  Write("config/sub/b.txt", "abc");
  ExpectOutcome(Run({std::string("./config") + config.separator}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"sub", "b.txt"}, kAbc));
}

TEST_F(E2eTest, DirectoryHoldingOnlyTheListGetsEmptyList) {
  Write("config/md5.txt", "old\r\n");
  fs::create_directories(At("config/empty"));
  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), "");
}

TEST_F(E2eTest, UnreadableSubdirectoryFailsTheWalkAndKeepsOldList) {
  Write("config/a.txt", "a");
  Write("config/locked/x", "a");
  Write("config/md5.txt", "old\r\n");
  Chmod("config", 0777);
  Chmod("config/locked", 0);

  ExpectOutcome(Run({"./config"}, {.as_nobody = true}), kWalkFailed, 1);
  EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
}

TEST_F(E2eTest, UnreadableFileIsListedWithEmptyDigest) {
  Write("config/a.txt", "a");
  Write("config/secret", "abc");
  Chmod("config", 0777);
  Chmod("config/secret", 0);

  ExpectOutcome(Run({"./config"}, {.as_nobody = true}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"secret"}, ""));
}

TEST_F(E2eTest, ListThatCannotBeCreated) {
  Write("config/a.txt", "a");
  Chmod("config", 0555);

  ExpectOutcome(Run({"./config"}, {.as_nobody = true}), std::string("文件打开失败\n") + kWriteFailed,
                1);
  EXPECT_EQ(Names("config"), std::vector<std::string>{"a.txt"});
}

TEST_F(E2eTest, WriteFailingPartWayKeepsOldListAndLeavesNoTemporaryFile) {
  for (int i = 0; i < 400; ++i) Write("config/" + Numbered('f', i), "a");
  Write("config/md5.txt", "old\r\n");
  const std::vector<std::string> before = Names("config");

  ExpectOutcome(Run({"./config"}, {.file_size_limit = 8192}),
                std::string("写入md5文件出错\n") + kWriteFailed, 1);
  EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
  EXPECT_EQ(Names("config"), before);
}

TEST_F(E2eTest, ListThatCannotTakeThePlaceOfTheOldOne) {
  Write("config/a.txt", "a");
  Write("config/md5.txt/keep", "a");  // a directory of that name cannot be replaced by a file

  ExpectOutcome(Run({"./config"}), std::string("写入md5文件出错\n") + kWriteFailed, 1);
  EXPECT_EQ(Names("config"), (std::vector<std::string>{"a.txt", "md5.txt"}));
  EXPECT_EQ(Names("config/md5.txt"), std::vector<std::string>{"keep"});
}

TEST_F(E2eTest, LinksAndSpecialFilesNeitherHangNorLoop) {
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");
  fs::create_symlink("nowhere", At("config/dangling"));
  fs::create_symlink("loop", At("config/loop"));
  fs::create_directory_symlink("sub", At("config/dirlink"));
  fs::create_directory_symlink("..", At("config/sub/up"));
  fs::create_symlink("a.txt", At("config/filelink"));
  fs::create_symlink("/proc/self/mem", At("config/unreadable"));  // reads fail with EIO
  fs::create_symlink("/dev/zero", At("config/device"));  // reading it would never end
  if (!config.windows) {
    ASSERT_EQ(::mkfifo(At("config/fifo").c_str(), 0644), 0);
  }

  ExpectOutcome(Run({"./config"}), kDone, 0);

  // Wine does not show links that lead nowhere, and Windows has no FIFOs.
  std::string expected = Line({"a.txt"}, kA);
  if (!config.windows) expected += Line({"dangling"}, "");
  expected += Line({"device"}, "");
  expected += Line({"dirlink"}, "");
  if (!config.windows) expected += Line({"fifo"}, "");
  expected += Line({"filelink"}, kA);
  if (!config.windows) expected += Line({"loop"}, "");
  expected += Line({"sub", "b.txt"}, kAbc) + Line({"sub", "up"}, "") + Line({"unreadable"}, "");
  EXPECT_EQ(Read("config/md5.txt"), expected);
}

TEST_F(E2eTest, LinkPlantedAsListIsReplacedNotWrittenThrough) {
  Write("victim", "precious");
  Write("config/a.txt", "a");
  fs::create_symlink("../victim", At("config/md5.txt"));

  ExpectOutcome(Run({"./config"}), kDone, 0);

  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(At("config/md5.txt")));
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));
}

// --- Windows: every name, long paths, drives ------------------------------------------------

// The list of the entries (components of their paths) in walk order: pre-order, siblings in
// byte order.
std::string SortedList(std::vector<std::pair<std::vector<std::string>, std::string>> entries,
                       char sep) {
  std::ranges::sort(entries);
  std::string list;
  for (const auto& [parts, digest] : entries) list += Join(parts, sep) + "|" + digest + "\r\n";
  return list;
}

// A plain Win32 path opens a device for these names, or drops the trailing dot or space.
TEST_F(E2eTest, NamesThatPlainWindowsPathsCannotReach) {
  std::vector<std::pair<std::vector<std::string>, std::string>> entries;
  for (const char* name : {"tr.", "sp ", "con", "nul.txt", "aux.c", "com1.txt", "CONIN$"}) {
    Write(std::string("config/") + name, "a");
    entries.push_back({{name}, kA});
  }
  Write("config/aux./prn/x", "abc");  // directories of such names are walked too
  entries.push_back({{"aux.", "prn", "x"}, kAbc});

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), SortedList(entries, config.separator));
}

// Deeper than MAX_PATH (260): Wine does not enforce the limit, so this guards the walk of
// deep trees rather than shows the limit.
TEST_F(E2eTest, TreeDeeperThanMaxPath) {
  std::vector<std::string> parts;
  std::string rel = "config";
  for (char c = 'a'; c < 'a' + 12; ++c) {
    parts.push_back(std::string(30, c));
    rel += "/" + parts.back();
  }
  Write(rel + "/leaf.txt", "a");
  parts.push_back("leaf.txt");
  ASSERT_GT(At(rel).string().size(), 300u);

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line(parts, kA));
}

// The Windows path of a directory of the test's, as Wine shows the Unix root: drive Z:.
std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::ranges::replace(text, '/', '\\');
  return text;
}

TEST_F(E2eTest, ExtendedLengthArgumentWithTrailingSeparator) {
  if (!config.windows) GTEST_SKIP() << "a form of Windows paths";
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");
  ExpectOutcome(Run({"\\\\?\\" + WindowsPath(At("config")) + "\\"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"sub", "b.txt"}, kAbc));
}

// "T:" is drive T:'s current directory, as every Windows program takes it, not its root.
TEST_F(E2eTest, DriveRelativeArgumentIsTheDrivesCurrentDirectory) {
  if (!config.windows) GTEST_SKIP() << "drive letters are Windows'";
  // tests/wine-run keeps a prefix per user there; drive T: becomes the test's directory.
  const char* tmp = std::getenv("TMPDIR");
  const fs::path devices = fs::path(tmp ? tmp : "/tmp") /
                           ("sumwalk-wineprefix-" + std::to_string(::getuid())) / "dosdevices";
  ASSERT_TRUE(fs::is_directory(devices)) << "no Wine prefix at " << devices;
  const fs::path drive = devices / "t:";
  fs::remove(drive);
  fs::create_directory_symlink(base_, drive);
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");

  const Outcome got = Run({"T:"}, {.cwd = "config/sub"});
  fs::remove(drive);

  ExpectOutcome(got, kDone, 0);
  EXPECT_EQ(Read("config/sub/md5.txt"), Line({"b.txt"}, kAbc));
  EXPECT_FALSE(fs::exists(At("md5.txt"))) << "the root of the drive was listed";
  EXPECT_FALSE(fs::exists(At("config/md5.txt")));
}

TEST_F(E2eTest, ExeDeclaresLongPathsInItsManifest) {
  if (!config.windows) GTEST_SKIP() << "a Windows program's manifest";
  const std::string exe = Read(config.sumwalk);
  EXPECT_NE(exe.find("<longPathAware"), std::string::npos);
  EXPECT_NE(exe.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

// --- Progress on long runs ---------------------------------------------------------------------

// The lines a terminal shows after these bytes. It knows CR, LF, erasing to the end of the
// line and colours, which is all the tool sends; a character takes one cell.
std::vector<std::string> Screen(std::string_view bytes) {
  std::vector<std::vector<std::string>> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c == '\033' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      if (end < bytes.size() && bytes[end] == 'K') lines[row].resize(std::min(lines[row].size(), column));
      at = end + 1;
      continue;
    }
    if (c == '\r') {
      column = 0;
      ++at;
      continue;
    }
    if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
      ++at;
      continue;
    }
    const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (lines[row].size() <= column) lines[row].resize(column + 1, " ");
    lines[row][column++] = std::string(bytes.substr(at, length));
    at += length;
  }
  std::vector<std::string> screen;
  for (const auto& cells : lines) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    screen.push_back(line);
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

// Columns the way the tool counts them, for the characters of these tests.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    columns += length == 3 && c != 0xe2 ? 2 : 1;  // CJK and full-width forms; "…" is one
    at += length;
  }
  return columns;
}

class ProgressTest : public E2eTest {
 protected:
  // A tree that the shim makes take about two seconds: longer than the tool stays quiet.
  void SlowTree() {
    for (int i = 0; i < 80; ++i) {
      Write("config/" + std::string(40, 'd') + "/\xe6\x96\x87\xe4\xbb\xb6" + Numbered('f', i), "a");
    }
  }
  static constexpr char kSlowReads[] = "SHIM_READ_DELAY_US=25000";
};

TEST_F(ProgressTest, LineOnALongRunFitsAndIsGoneAtTheEnd) {
  SKIP_UNDER_WINE("Wine's console draws the screen its own way");
  SlowTree();
  const Outcome got = Run({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}});

  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find("个文件"), std::string::npos) << "no progress line:\n" << got.out;
  EXPECT_EQ(Screen(got.out), std::vector<std::string>{"写入md5文件完成 ：）"}) << got.out;
  // Every line drawn leaves the last column free, so that it never wraps.
  for (std::size_t at = 0; (at = got.out.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = got.out.find('\033', at);
    if (end == std::string::npos) break;
    EXPECT_LT(Columns(got.out.substr(at + 1, end - at - 1)), std::size_t{kTerminalColumns});
  }
}

TEST_F(ProgressTest, QuickRunOnATerminalLooksAsBefore) {
  Write("config/a.txt", "a");
  const Outcome got = Run({"./config"}, {.terminal = true});
  EXPECT_EQ(got.status, 0);
  if (config.windows) {
    EXPECT_NE(got.out.find("写入md5文件完成 ：）"), std::string::npos) << got.out;
    EXPECT_EQ(got.out.find("个文件"), std::string::npos) << got.out;
  } else {
    EXPECT_EQ(got.out, "写入md5文件完成 ：）\r\n");
  }
}

TEST_F(ProgressTest, NothingOnStandardErrorThatIsAPipe) {
  SlowTree();
  ExpectOutcome(Run({"./config"}, {.shim = true, .env = {kSlowReads}}), kDone, 0);
}

TEST_F(ProgressTest, InterruptErasesTheLine) {
  SKIP_UNDER_WINE("signals are delivered to Wine, not to the program");
  SlowTree();
  Child child = Start({"./config"}, {.terminal = true, .shim = true, .env = {kSlowReads}});
  ASSERT_TRUE(WaitForOutput(child, "个文件")) << "no progress line: " << child.out_so_far;
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  const Outcome got = Finish(child);
  EXPECT_EQ(got.status, 128 + SIGINT);
  EXPECT_EQ(Screen(got.out), std::vector<std::string>{}) << got.out;
}

// --- A list the user can trust: faults at chosen moments ------------------------------------

// What md5sum says of a file, or "" when it cannot.
std::string Md5sum(const fs::path& path) {
  std::string command = "md5sum < '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char out[64] = {};
  const std::size_t n = std::fread(out, 1, 32, pipe);
  ::pclose(pipe);
  return n == 32 ? std::string(out, 32) : "";
}

bool WaitFor(const fs::path& path, int seconds = 60) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (fs::exists(path)) return true;
    ::usleep(10000);
  }
  return false;
}

// Names in dir that a run writes its new list under.
std::vector<std::string> TemporaryLists(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with("md5.txt.sumwalk-") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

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
                kDone, 0);

  ASSERT_NE(Read("config/f"), c.content) << "the file was not changed";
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
  ::usleep(100000);
  ASSERT_EQ(::waitpid(writer, nullptr, WNOHANG), 0) << "the writer did not wait";

  ExpectOutcome(Run({"./config"}), kDone, 0);
  ::usleep(100000);
  EXPECT_EQ(::waitpid(writer, nullptr, WNOHANG), 0) << "the writer was released";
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
TEST_F(E2eTest, WriteFailuresComeBackAsErrorsNotSignals) {
  for (int i = 0; i < 400; ++i) Write("config/" + Numbered('f', i), "a");
  Write("config/md5.txt", "old\r\n");
  const std::vector<std::string> before = Names("config");

  const Outcome got = Run({"./config"}, {.file_size_limit = 8192, .stdout_closed = true});

  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
  EXPECT_EQ(Names("config"), before);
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

  Child child = Start({"./config"}, {.shim = true,
                                     .env = {"SHIM_SYNC_MARK=" + At("syncing").string(),
                                             "SHIM_SYNC_RELEASE=" + At("release").string()},
                                     .sigint_ignored = c.ignored_at_start});
  ASSERT_TRUE(WaitFor(At("syncing"))) << "the list was never synced";
  ASSERT_EQ(TemporaryLists(At("config")).size(), 1u) << "no temporary list while syncing";
  ASSERT_EQ(::kill(child.pid, c.signal), 0);
  if (c.ignored_at_start) {
    ::usleep(200000);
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
  Child child = Start({"./config"}, {.shim = true,
                                     .env = {"SHIM_SYNC_MARK=" + At("syncing").string(),
                                             "SHIM_SYNC_RELEASE=" + At("never").string()}});
  ASSERT_TRUE(WaitFor(At("syncing"))) << "the list was never synced";
  ASSERT_EQ(TemporaryLists(At("config")).size(), 1u) << "no temporary list while syncing";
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
  Child held = Start({"./config"}, {.shim = true,
                                    .env = {"SHIM_SYNC_MARK=" + At("syncing").string(),
                                            "SHIM_SYNC_RELEASE=" + At("release").string()}});
  ASSERT_TRUE(WaitFor(At("syncing"))) << "the first run never synced its list";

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

struct SwapCase {
  const char* name;
  const char* on_read;    // the shim acts after this file's first read,
  const char* on_listed;  // or after this directory's listing
  const char* action;     // {base} is the test's directory
  const char* list;       // the new list, or nullptr when the walk must fail
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapTest : public E2eTest, public testing::WithParamInterface<SwapCase> {};

// Entries swapped for links to the outside of the tree never bring the outside into the
// list: the walk neither lists a directory out there nor reads a file.
TEST_P(SwapTest, WalkStaysInTheTree) {
  SKIP_UNDER_WINE("Wine follows a Unix link even where Windows would not");
  const SwapCase& c = GetParam();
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
  std::string action = c.action;
  for (std::size_t at; (at = action.find("{base}")) != std::string::npos;) {
    action.replace(at, 6, base_.string());
  }
  std::vector<std::string> env = {"SHIM_DO=" + action, "SHIM_LOG=" + At("log").string()};
  env.push_back(c.on_read ? std::string("SHIM_ON_READ=") + c.on_read
                          : std::string("SHIM_ON_LISTED=") + c.on_listed);

  const Outcome got = Run({"./config"}, {.shim = true, .env = env});

  ASSERT_TRUE(fs::is_symlink(At("config/sub")) || fs::is_symlink(At("config/z.txt")) ||
              fs::exists(At("away/sub")))
      << "nothing was swapped";
  EXPECT_EQ(Read("log").find(At("outside").string()), std::string::npos)
      << "listed outside the tree:\n" << Read("log");
  if (c.list == nullptr) {
    ExpectOutcome(got, kWalkFailed, 1);
    EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
  } else {
    ExpectOutcome(got, kDone, 0);
    EXPECT_EQ(Read("config/md5.txt"), c.list);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwapTest,
    testing::Values(
        // Entering sub by its name finds a link: sub cannot be listed.
        SwapCase{"DirectoryAfterItsParentWasListed", nullptr, "/config",
                 "swap {base}/config/sub {base}/outside", nullptr},
        // The walk is in sub already: its other files come from where sub went.
        SwapCase{"DirectoryWhileItsFilesAreRead", "/config/sub/a", nullptr,
                 "swap {base}/config/sub {base}/outside",
                 "a.txt|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "sub/a|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "sub/b|900150983cd24fb0d6963f7d28e17f72\r\n"
                 "sub/deep/a|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "z.txt|0cc175b9c0f1b6a831c399e269772661\r\n"},
        // sub moves out of the tree under the walk: its parent is not config any more.
        SwapCase{"DirectoryMovedOutOfTheTreeFromBelow", "/config/sub/deep/a", nullptr,
                 "move {base}/config/sub {base}/away/sub", nullptr},
        // A file listed as a file is not read through a link that took its place.
        SwapCase{"FileAfterItsDirectoryWasListed", nullptr, "/config",
                 "link {base}/config/z.txt {base}/outside/b",
                 "a.txt|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "sub/a|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "sub/b|900150983cd24fb0d6963f7d28e17f72\r\n"
                 "sub/deep/a|0cc175b9c0f1b6a831c399e269772661\r\n"
                 "z.txt|\r\n"}),
    [](const testing::TestParamInfo<SwapCase>& p) { return p.param.name; });

// --- The first run over a tree that is not in the page cache ---------------------------------

struct ColdCase {
  const char* name;
  const char* action;  // after the first read in config/b, by the walk; {base} is the test's directory
  bool as_nobody;
};

void PrintTo(const ColdCase& c, std::ostream* os) { *os << c.name; }

class ColdTreeTest : public E2eTest, public testing::WithParamInterface<ColdCase> {
 protected:
  // Many small files in config/a, then config/b, whose middle file meets the fault while the
  // walk reads b/big, before the file's turn: by then the walk reads ahead.
  void MakeTree() {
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

  Outcome RunWithFault(const ColdCase& c) {
    std::string action = c.action;
    for (std::size_t at; (at = action.find("{base}")) != std::string::npos;) {
      action.replace(at, 6, base_.string());
    }
    fs::remove(At("logs/log"));
    return Run({"./config"}, {.as_nobody = c.as_nobody, .shim = true,
                              .env = {"SHIM_ON_READ=/config/b/big", "SHIM_DO=" + action,
                                      "SHIM_LOG=" + At("logs/log").string()}});
  }
};

TEST_P(ColdTreeTest, ListsAsAWarmRunDoes) {
  SKIP_UNDER_WINE("the page cache is the Linux kernel's");
  const ColdCase& c = GetParam();
  MakeTree();
  ASSERT_FALSE(HasFatalFailure());
  ExpectOutcome(RunWithFault(c), kDone, 0);
  const std::string warm = Read("config/md5.txt");
  if (!config.cold) {  // the tree was just written: a warm run opens each file once
    for (int i = 0; i < 300; ++i) {
      const std::string opened = "opened " + At("config/a/" + Numbered('f', 1000 + i)).string() + "\n";
      std::size_t count = 0;
      for (std::size_t at = 0; (at = Log().find(opened, at)) != std::string::npos; ++at) ++count;
      ASSERT_EQ(count, 1u) << "a warm tree was read ahead: " << opened;
    }
  }
  ASSERT_NE(warm.find(Line({"b", "f1025"}, "")), std::string::npos) << "no fault: " << warm;

  fs::remove_all(At("config"));
  MakeTree();
  MakeCold(base_);
  ASSERT_FALSE(HasFatalFailure());
  ExpectOutcome(RunWithFault(c), kDone, 0);

  EXPECT_EQ(Read("config/md5.txt"), warm);
  EXPECT_NE(warm.find(Line({"b", "f1025"}, "")), std::string::npos) << warm;
  // Files of b were asked for ahead of the walk: the fault met the look-ahead. (Not every
  // one: a host that answers at once can have a file's data in before it is asked for.)
  EXPECT_NE(Log().find("fadvise " + At("config/b/f").string()), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColdTreeTest,
    testing::Values(ColdCase{"Deleted", "remove {base}/config/b/f1025", false},
                    ColdCase{"ReplacedByAFifo", "fifo {base}/config/b/f1025", false},
                    ColdCase{"MadeUnreadable", "chmod {base}/config/b/f1025 0", true}),
    [](const testing::TestParamInfo<ColdCase>& p) { return p.param.name; });

// Lines of a copy of a real tree against md5sum and a separate walk.
TEST_F(E2eTest, RealTreeMatchesMd5sum) {
  ASSERT_EQ(std::system(("cp -a /usr/include " + At("tree").string()).c_str()), 0);

  ExpectOutcome(Run({"tree"}), kDone, 0);

  std::vector<std::vector<std::string>> entries;  // components of every non-directory
  for (auto it = fs::recursive_directory_iterator(At("tree")); it != decltype(it)(); ++it) {
    if (it->is_directory() && !it->is_symlink()) continue;
    std::vector<std::string> parts;
    for (const auto& part : it->path().lexically_relative(At("tree"))) parts.push_back(part);
    if (parts.back() == "md5.txt") continue;
    if (config.windows && !fs::exists(it->path())) continue;  // Wine hides dangling links
    entries.push_back(parts);
  }
  ASSERT_GT(entries.size(), 1000u);
  std::ranges::sort(entries);  // pre-order with siblings in byte order

  std::string list;
  for (const auto& parts : entries) {
    if (fs::is_regular_file(At("tree") / Join(parts, '/'))) list += Join(parts, '/') + '\0';
  }
  std::ofstream(At("paths"), std::ios::binary) << list;
  ASSERT_EQ(std::system(("cd " + At("tree").string() + " && xargs -0 md5sum < ../paths > ../sums")
                            .c_str()),
            0);
  std::map<std::string, std::string> sums;
  std::istringstream in(Read("sums"));
  for (std::string line; std::getline(in, line);) sums[line.substr(34)] = line.substr(0, 32);

  std::vector<std::string> expected;
  for (const auto& parts : entries) {
    auto it = sums.find(Join(parts, '/'));
    expected.push_back(Line(parts, it == sums.end() ? "" : it->second));
  }
  std::vector<std::string> got;
  std::istringstream listed(Read("tree/md5.txt"));
  for (std::string line; std::getline(listed, line);) got.push_back(line + "\n");
  EXPECT_EQ(got, expected);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes "--flag=value" into *to.
    auto take = [&](const char* flag, auto* to) {
      const std::string prefix = std::string(flag) + "=";
      if (!arg.starts_with(prefix)) return false;
      *to = arg.substr(prefix.size());
      return true;
    };
    std::string separator;
    if (take("--sumwalk", &config.sumwalk) || take("--emulator", &config.emulator) ||
        take("--shim", &config.shim) || take("--golden", &config.golden_dir) ||
        take("--program-name", &config.program_name)) {
      continue;
    }
    if (take("--separator", &separator) && separator.size() == 1) {
      config.separator = separator[0];
    } else if (arg == "--windows") {
      config.windows = true;
    } else if (arg == "--cold") {
      config.cold = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (config.sumwalk.empty()) {
    std::fprintf(stderr, "usage: %s --sumwalk=PATH [--emulator=PATH] [--separator=C] "
                         "[--program-name=TEXT] [--windows]\n", argv[0]);
    return 2;
  }
  // The unprivileged user may not reach the build tree (a clone under /root, say).
  char tmpl[] = "/tmp/sumwalk-e2e-bin-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  config.bin_dir = tmpl;
  fs::permissions(config.bin_dir, fs::perms(0755));
  auto copy = [](std::string& program) {
    const fs::path to = config.bin_dir / fs::path(program).filename();
    fs::copy_file(program, to);
    fs::permissions(to, fs::perms(0755));
    program = to;
  };
  copy(config.sumwalk);
  if (!config.emulator.empty()) copy(config.emulator);
  if (!config.shim.empty()) copy(config.shim);
  if (config.program_name.empty()) {
    config.program_name = config.sumwalk;
    if (config.windows) {  // as Wine hands it over: the Unix root is drive Z:
      std::ranges::replace(config.program_name, '/', '\\');
      config.program_name.insert(0, "Z:");
    }
  }
  if (!config.emulator.empty()) {
    // Starts the emulator's own helpers now, outside any limit that a test sets.
    std::system((config.emulator + " " + config.sumwalk + " -h >/dev/null 2>&1").c_str());
  }
  const int status = RUN_ALL_TESTS();
  fs::remove_all(config.bin_dir);
  return status;
}
