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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
};
Config config;

constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";    // "a"
constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";  // "abc"

constexpr char kDone[] = "写入md5文件完成 ：）\n";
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
    char tmpl[] = "/tmp/sumwalk-e2e-XXXXXX";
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
    std::vector<std::string> argv;
    if (!config.emulator.empty()) argv.push_back(config.emulator);
    argv.push_back(config.sumwalk);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    int terminal = -1;
    const pid_t pid = options.terminal ? ::forkpty(&terminal, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
      if (!options.terminal) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
      }
      if (::chdir(base_.c_str()) != 0) ChildFail("chdir");
      if (options.as_nobody) DropToNobody();
      if (options.file_size_limit) {
        ::signal(SIGXFSZ, SIG_IGN);  // so that the write fails with EFBIG instead
        const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFail("setrlimit");
      }
      ::alarm(300);  // a hang fails the test instead of stalling it
      ::execv(cargv[0], cargv.data());
      ChildFail("exec");
    }
    ::close(out[1]);
    ::close(err[1]);
    if (options.terminal) {
      ::close(out[0]);
      out[0] = terminal;  // a terminal's reads end with EIO once the program is gone
      ::close(err[0]);
      err[0] = -1;
    }
    Outcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_pipes = err[0] < 0 ? 1 : 2;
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
    ::waitpid(pid, &wstatus, 0);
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
  for (int i = 0; i < 400; ++i) Write("config/f" + std::to_string(i), "a");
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
  if (!config.windows) ASSERT_EQ(::mkfifo(At("config/fifo").c_str(), 0644), 0);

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
    auto value = [&](const char* flag) -> std::optional<std::string> {
      const std::string prefix = std::string(flag) + "=";
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("--sumwalk")) {
      config.sumwalk = *v;
    } else if (auto v = value("--emulator")) {
      config.emulator = *v;
    } else if (auto v = value("--separator"); v && v->size() == 1) {
      config.separator = (*v)[0];
    } else if (auto v = value("--golden")) {
      config.golden_dir = *v;
    } else if (auto v = value("--program-name")) {
      config.program_name = *v;
    } else if (arg == "--windows") {
      config.windows = true;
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
