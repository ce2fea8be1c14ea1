// What every end-to-end test shares: the programs under test, a fresh directory per test, and
// runs of a program with its whole output, exit status, and the faults a run can meet
// (another user, a terminal, a file-size limit, the fault shim, a closed pipe, signals).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

struct Config {
  fs::path bin_dir;  // copies of the programs under test, reachable by every user
  std::string sumwalk;
  std::string check;     // sumwalk-check; once given, every run that lists a tree is checked
  std::string update;    // sumwalk-update
  std::string emulator;  // e.g. a Wine wrapper; empty to run the programs directly
  fs::path nobody_prefix;  // the Wine prefix of runs as nobody, which must be nobody's own
  // The Linux builds, when the programs under test are the Windows ones: lists cross over.
  std::string native_sumwalk;
  std::string native_check;
  std::string console_probe;  // a Windows program that prints the console's modes
  std::string seams;          // sumwalk.exe built to stop or fail where SUMWALK_SEAM says
  std::string launcher;       // a Windows program that starts another alone in its console
  std::string holder;         // a Windows program that holds a file open, not sharing its deletion
  char separator = '/';
  std::string program_name;  // argv[0] as sumwalk sees it
  bool windows = false;      // a Windows build under Wine
  fs::path golden_dir;       // expected lists, "<case>.posix.txt" and "<case>.windows.txt"
  std::string shim;          // the fault shim to preload
  bool cold = false;         // every run starts with the tree out of the page cache
  bool stress = false;       // tests that race a writer make many more rounds
  std::string mount;         // "overlay" or "fuse": config/ of every test is such a mount
  std::string seekdisk;      // the seek model of a spinning disk, where it was built
};
extern Config config;

#define SKIP_UNDER_WINE(why) \
  if (::e2e::config.windows) GTEST_SKIP() << "not under Wine: " << why
#define SKIP_ON_A_MOUNT(why) \
  if (!::e2e::config.mount.empty()) GTEST_SKIP() << "not on a " << ::e2e::config.mount << " mount: " << why

inline constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";
inline constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";    // "a"
inline constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";  // "abc"

inline constexpr char kDone[] = "写入md5文件完成 ：）\n";
inline constexpr unsigned short kTerminalColumns = 60;  // of the terminals the tests make
inline constexpr char kWalkFailed[] = "指定路径错误\n";

// The programs run with this minimum age (SUMWALK_TEST_MIN_AGE_MS): a file read within it of
// its last change is not proved unchanged by the record of that reading, which it is 4 s
// outside the tests. Long enough for a later change to show in the times of any file system
// the tests make but FAT's and exFAT's, short enough to wait for.
inline constexpr int kMinimumAgeMs = 100;
// Trees are made, then left alone past the minimum age, before a run whose record is to prove
// them unchanged.
inline void LetTheTreeSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(kMinimumAgeMs + 50)); }

// The line on standard error that says why.
inline std::string Why(const std::string& path, const std::string& reason) { return path + "：" + reason + "\n"; }
inline constexpr char kWriteFailed[] = "写入md5文件失败:(\n";
inline constexpr char kHint[] = "\033[31m 请指定路径,例如：sumwalk  ./config\n";
// What sumwalk-check says on standard error after a summary that counted n unverified.
inline std::string Unverified(int n) {
  return "未校验 " + std::to_string(n) + "：清单中这些文件没有校验值（写清单时未能读取）\n";
}
// The line on standard error that counts the links and special files listed without a digest.
inline std::string NotRegular(int n) { return std::to_string(n) + " 个链接或特殊文件不是普通文件，清单中没有校验值\n"; }
// The last line of a check, with its counts.
std::string Summary(int same, int changed, int unreadable, int missing, int added, int moved, int unverified = 0);

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  long peak_kib = 0;  // the most memory the process held at once (its peak resident set)
};

struct RunOptions {
  bool as_nobody = false;
  bool terminal = false;  // standard output and error on a terminal, read together
  bool input = false;     // standard input a pipe the test writes to (Child::in), else nothing
  std::string input_file; // or this file below the test's directory, opened for reading
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> memory_limit;  // of its address space
  bool shim = false;                // preload the fault shim
  std::vector<std::string> env;     // more of the environment, "NAME=value"
  bool stdout_closed = false;       // standard output a pipe whose reader is gone
  std::string stdout_file;          // standard output this file (/dev/full, say), opened to write
  bool stdout_not_open = false;     // no standard output at all (">&-")
  bool sigint_ignored = false;      // started as a shell starts a background job
  std::string cwd;                  // where the program starts, below the test's directory
  std::string program;              // another program than sumwalk: config.check, say
  bool native = false;              // a Linux program, also when the others run under Wine
  bool no_check = false;            // no sumwalk-check after a run that wrote its list
  unsigned short columns = kTerminalColumns;  // of the terminal
  // Started as it finds the page cache, in a cold run of the suite too: a tree that is being
  // written cannot be made cold.
  bool warm = false;
  // Under strace, which writes the program's opens and closes, with the paths of their
  // descriptors, to this file.
  std::string strace;
};

// A started program, until Finish.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
  std::string out_so_far;  // what WaitForOutput read
  // How it was started, for a start that Wine failed (about one in a thousand: an exit before
  // any output), which is made once more, and only that.
  std::vector<std::string> args;
  RunOptions options;
  bool under_wine = false;
  bool again = false;
};

// "f12" for ('f', 12).
std::string Numbered(char letter, int i);
std::string Join(const std::vector<std::string>& parts, char sep);
// The columns a Chinese console gives the characters of these tests, known without the
// tool's table: ASCII one, a combining accent none, everything else here two (CJK, full-width
// forms, "…", emoji).
std::size_t Columns(std::string_view text);
// The lines a terminal `width` columns wide shows after these bytes. It knows CR, LF, erasing
// to the end of the line and colours, which is all the tool sends, and wraps a line that does
// not fit, as a terminal does: a status line too wide leaves a row behind.
std::vector<std::string> Screen(std::string_view bytes, std::size_t width = kTerminalColumns);
// What Wine's console draws, as text for Screen: it draws a space by moving the cursor on;
// erasing to the end of the line stays.
std::string Plain(std::string_view drawn);

// Where the tests make their directories: $TMPDIR, else /var/tmp (a file system with a page
// cache to evict, where /tmp may be tmpfs).
fs::path TemporaryRoot();

// The text with every "{/}" replaced by the separator of the tool under test, known only once
// the tests run.
std::string Sep(std::string_view text);
// A path joined by the tool's separator.
inline std::string P(const std::vector<std::string>& parts) { return Join(parts, config.separator); }
// Whether path exists within `seconds`.
bool WaitFor(const fs::path& path, int seconds = 60);
// Names in dir that a run writes its new list under.
std::vector<std::string> TemporaryLists(const fs::path& dir);
// How often `what` occurs in text.
std::size_t Count(std::string_view text, std::string_view what);
// What md5sum says of a file, or "" when it cannot.
std::string Md5sum(const fs::path& path);
// Whether process pid is asleep in the system call `number` (it waits there): now, or within
// `seconds`.
bool WaitsInSystemCall(pid_t pid, long number, int seconds = 0);

// The most descriptors a program held at once, besides standard input, output and error, as a
// trace of its opens and closes (RunOptions::strace) shows; and what they were then.
int MostOpenAtOnce(const std::string& trace, std::string* which = nullptr);

// Runs a shell command; its exit status, and in *output what it wrote to standard output and
// error.
int Shell(const std::string& command, std::string* output = nullptr);

// A disk of the kind users carry, as an image on a loop device: made, mounted, taken out and
// put in again (in the same slot, or another image in its place). Every step says why it
// failed, or nothing; the destructor lets go of whatever is left.
class DiskImage {
 public:
  enum class Kind { kExfat, kFat, kExt4 };
  DiskImage() = default;
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;
  ~DiskImage();

  // A new image file of `megabytes` with a file system of `kind`.
  std::string Make(Kind kind, const fs::path& image, int megabytes = 32);
  // Onto a loop device: a free one, or `device`.
  std::string Attach(const std::string& device = "");
  // Onto a free loop device numbered high, which `losetup -f` hands out only once every lower
  // one is taken: between a Detach and another Attach of it, no other test takes it.
  std::string AttachAside();
  // Mounts it at dir, through exfat-fuse, fusefat, or the kernel's ext4.
  std::string Mount(const fs::path& dir);
  std::string Unmount();
  std::string Detach();
  const std::string& device() const { return device_; }
  const fs::path& image() const { return image_; }

 private:
  Kind kind_ = Kind::kExt4;
  fs::path image_;
  std::string device_;
  fs::path mounted_;
};

// An ssh server on 127.0.0.1 with a key made for it, the one sshfs mounts talk to; started
// once, on its first use, and stopped when the tests end.
class SshServer {
 public:
  // Mounts `remote` (a directory of this machine) at `dir` through sshfs.
  static std::string Mount(const fs::path& remote, const fs::path& dir);
  static std::string Unmount(const fs::path& dir);
};

// The files below a directory that any process opens while it watches (inotify): a count
// that holds for a program under Wine too, whose opens its server makes.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& dir);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // The names of the files opened so far, once per opening, but for lists ("md5.txt" and
  // temporary ones).
  std::vector<std::string> Opened();

 private:
  int fd_;
};

class E2eTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path At(const std::string& rel) const { return base_ / rel; }
  void Write(const std::string& rel, const std::string& content);
  std::string Read(const std::string& rel) const;
  std::vector<std::string> Names(const std::string& rel) const;
  void Chmod(const std::string& rel, int mode) { fs::permissions(At(rel), fs::perms(mode)); }
  // text with every "{base}" replaced by the test's directory.
  std::string WithBase(std::string text) const;

  // A line of the list file: components joined by the tool's separator.
  static std::string Line(const std::vector<std::string>& parts, const std::string& digest) {
    return Join(parts, config.separator) + "|" + digest + "\r\n";
  }
  static std::string Usage() { return "Usage of " + config.program_name + ":\n"; }
  // The expected list of a case on this platform.
  static std::string Golden(const std::string& name);

  // Takes every file below the test's directory (or `rel` below it) out of the page cache,
  // and checks with mincore that its pages are gone: a test that needs a cold tree fails
  // where one cannot be made (tmpfs, say).
  void MakeCold(const std::string& rel = "");

  // Runs sumwalk. A run that wrote its list is checked at once with sumwalk-check, which
  // must find the tree as listed.
  Outcome Run(const std::vector<std::string>& args, const RunOptions& options = {});
  // Runs sumwalk-check.
  Outcome Check(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.program.empty()) options.program = config.check;
    return Finish(Start(args, options));
  }
  Child Start(const std::vector<std::string>& args, const RunOptions& options = {});
  // Reads the child's standard output until it holds text; false after 30 seconds.
  bool WaitForOutput(Child& child, std::string_view text);
  // Whether the child is a program that Wine failed to start: it ended before any output.
  // Then it is started again in its place, once.
  bool StartedAgain(Child& child, const Outcome& ended);
  // Waits for the child to end (or, Wine having failed to start it, for the start made again).
  Outcome Finish(Child child);
  // Waits for the child to end, and only that.
  Outcome Reap(Child& child);

  // Starts sumwalk on ./config held where it syncs its new list, until `release` (below
  // the test's directory) exists; the temporary list is on disk then.
  Child StartHeldAtSync(const std::string& release, const RunOptions& more = {});

  void ExpectOutcome(const Outcome& got, const std::string& out, int status,
                     const std::string& err = "");

  fs::path base_;
  int running_ = 0;  // runs started and not finished
};

}  // namespace e2e
