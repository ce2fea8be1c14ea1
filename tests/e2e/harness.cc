/*
 * Runs the programs under test as child processes and gives the tests what they need around them:
 * temporary trees, disk images, an ssh server, open-file watches and a model of a terminal screen.
 * main reads the flags into the global config, puts copies of the programs where an unprivileged
 * user can reach them, and only then runs the tests. Each test works in a directory that SetUp
 * makes and TearDown removes. A run goes through Start, which forks and wires up pipes or a
 * terminal, and Reap, which reads the output to its end and collects the exit status. Helpers that
 * set up disks report failure as text, with an empty string for success, so that a test can assert
 * on it directly.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace e2e {

// Filled by main before the first test runs. By then the program paths in it name the copies in
// bin_dir, not the paths given on the command line.
Config config;

namespace {

// A full path, because Start uses execv, which does not search PATH.
constexpr char kStrace[] = "/usr/bin/strace";

constexpr char kUsage[] =
    "--sumwalk=PATH [--check=PATH] [--update=PATH] [--emulator=PATH] [--separator=C] [--program-name=TEXT]\n"
    "    [--windows] [--native-sumwalk=PATH --native-check=PATH] [--console-probe=PATH]\n"
    "    [--seams=PATH] [--launcher=PATH] [--holder=PATH] [--golden=DIR] [--shim=PATH] [--cold]\n"
    "    [--mount=overlay|fuse] [--stress] [--seekdisk=PATH]";

// For the forked child only. _exit leaves out the exit handlers and the buffered output copied
// from the parent, which would otherwise run or appear twice; the 126 reaches the test as the
// outcome's status.
[[noreturn]] void ChildFail(const char* what) {
  std::string text = std::string("e2e child: ") + what + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(126);
}

// Lets the tool meet permissions even when the tests run as root.
void DropToNobody() {
  // Without root there is nothing to drop: the run goes on as the current user.
  if (::geteuid() != 0) return;
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) ChildFail("no user nobody to drop to");
  // The user goes last: once setuid has given up root, the groups could no longer be changed.
  if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
    ChildFail("cannot drop to nobody");
  }
  if (::geteuid() == 0) ChildFail("still root");
  // Set only for runs through an emulator as root. Changing the environment here touches the child
  // alone and lasts through its exec.
  if (!config.nobody_prefix.empty()) {
    ::setenv("SUMWALK_WINEPREFIX", (config.nobody_prefix / "prefix").c_str(), 1);
    ::setenv("TMPDIR", config.nobody_prefix.c_str(), 1);  // where Wine keeps its server's socket
  }
}

}  // namespace

std::string Numbered(char letter, int i) { return letter + std::to_string(i); }

// A relative TMPDIR is passed over, since a child that has changed its directory would look for it
// somewhere else.
fs::path TemporaryRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir == '/' ? fs::path(dir) : fs::path("/var/tmp");
}

namespace {

// A new directory below TemporaryRoot(), named prefix and six random characters.
fs::path MakeTemporary(const std::string& prefix) {
  // mkdtemp writes the six characters into name itself and makes the directory for its owner alone
  // (0700); callers that need others to get in widen it. A failure comes back as an empty path.
  std::string name = (TemporaryRoot() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  return name;
}

}  // namespace

// The separator goes in once out holds something, so {"a", "b"} with '/' gives "a/b", and an empty
// list gives "".
std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back(sep);
    out += part;
  }
  return out;
}

// Looks every 10 ms, so 10 seconds are 1000 looks. It tells that the path exists, not that its
// content is complete.
bool WaitFor(const fs::path& path, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (fs::exists(path)) return true;
    ::usleep(10000);
  }
  return false;
}

std::vector<std::string> TemporaryLists(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with("md5.txt.sumwalk-") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// Read from standard input, the digest comes without the file's name or the escaping that md5sum
// adds for unusual names. A file that cannot be read yields fewer than 32 characters and so "".
// The path must hold no single quote.
std::string Md5sum(const fs::path& path) {
  std::string command = "md5sum < '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char out[64] = {};
  const std::size_t n = std::fread(out, 1, 32, pipe);
  ::pclose(pipe);
  return n == 32 ? std::string(out, 32) : "";
}

// True once the process is asleep and inside the given system call in the same look. The loop runs
// one time more than the waits, so that zero seconds still means one look.
bool WaitsInSystemCall(pid_t pid, long number, int seconds) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i <= seconds * 100; ++i) {
    if (i > 0) ::usleep(10000);
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one that ends it: in "12 (a) b) S 1" the state is the S two characters further on.
    const std::size_t end = line.rfind(')');
    const bool asleep = end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
    std::ifstream call(proc + "/syscall");
    long in = -1;
    call >> in;
    if (asleep && in == number) return true;
  }
  return false;
}

// Counts without overlap: "aa" is found twice in "aaaa". The search moves on by the length of
// what, which therefore must not be empty.
std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string_view::npos; at += what.size()) ++count;
  return count;
}

// Replays an strace log, keeping a table of the open descriptors and the largest size it reached.
// PIDs are not told apart: the log is read as that of one process whose threads share their
// descriptors.
int MostOpenAtOnce(const std::string& trace, std::string* which) {
  std::map<std::string, std::string> open;  // descriptor: what it is
  std::size_t most = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // "PID call(args) = N<path>", or "PID close(N<path>) = 0".
    const std::size_t call = line.find(' ') + 1;
    const std::size_t result = line.rfind(" = ");
    // Lines without a result, such as those about signals, open and close nothing.
    if (call == 0 || result == std::string::npos) continue;
    const std::string name = line.substr(call, line.find('(', call) - call);
    if (name == "close") {
      // With strace's -y a descriptor is followed by its path: from "close(5</tmp/a>)" this takes
      // "5".
      const std::size_t at = line.find('(', call) + 1;
      open.erase(line.substr(at, line.find_first_of("<)", at) - at));
    } else if (line[result + 3] != '-') {
      const std::size_t at = result + 3;
      const std::string fd = line.substr(at, line.find('<', at) - at);
      // For "= 5</tmp/a>" the key is "5" and the value "5</tmp/a>". The standard streams, 0 to 2,
      // are not counted, and a result starting with '-' is a failed call.
      if (std::stoi(fd) > 2) open[fd] = line.substr(at);
    }
    // Only a new record is noted, so which lists what was open when the maximum was first reached.
    if (open.size() > most) {
      most = open.size();
      if (which) {
        which->clear();
        for (const auto& [fd, what] : open) which->append(what).push_back('\n');
      }
    }
  }
  return static_cast<int>(most);
}

// Returns the exit status, 128 plus the signal's number, or -1 where no shell could be started.
// The redirection is added at the end of the line, so in a command of several parts it covers only
// the last.
int Shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// "" where the command succeeds, else what it said.
std::string Must(const std::string& command) {
  // Turns a command into the "empty means success" form that the disk and ssh helpers pass on to
  // the tests.
  std::string said;
  const int status = Shell(command, &said);
  return status == 0 ? "" : command + " (status " + std::to_string(status) + "): " + said;
}

// Keeps spaces and other special characters from the shell; the path must hold no single quote of
// its own.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

// The mount goes first, because it keeps the loop device in use. Both calls do nothing where there
// is nothing left to undo.
DiskImage::~DiskImage() {
  Unmount();
  Detach();
}

// Comes before Attach and Mount, which use the image and kind kept here. An image left at that
// path is removed first, so the file system is made on nothing but zeros; truncate sets the size
// without writing the blocks.
std::string DiskImage::Make(Kind kind, const fs::path& image, int megabytes) {
  kind_ = kind;
  image_ = image;
  std::error_code ec;
  fs::remove(image, ec);
  if (auto made = Must("truncate -s " + std::to_string(megabytes) + "M " + Quoted(image)); !made.empty()) return made;
  switch (kind) {
    case Kind::kExfat: return Must("mkfs.exfat " + Quoted(image));
    case Kind::kFat: return Must("mkfs.fat " + Quoted(image));
    // -F lets mkfs.ext4 work on a plain file, which it would otherwise question.
    case Kind::kExt4: return Must("mkfs.ext4 -q -F " + Quoted(image));
  }
  return "no such kind";
}

// With a device named, takes that one or fails, so that a second image can follow the first
// through the same device. With none, losetup picks a free one and prints its name.
std::string DiskImage::Attach(const std::string& device) {
  std::string said;
  if (!device.empty()) {
    if (auto attached = Must("losetup " + device + " " + Quoted(image_)); !attached.empty()) return attached;
    device_ = device;
    return "";
  }
  if (Shell("losetup -f --show " + Quoted(image_), &said) != 0 || !said.starts_with("/dev/loop")) {
    return "no loop device for " + image_.string() + ": " + said;
  }
  device_ = said.substr(0, said.find('\n'));
  return "";
}

// Tries /dev/loop256 to /dev/loop511, starting at a place that depends on the process: PID 1000
// starts at 256 + 1000 % 256 = 488 and, after 511, goes on at 256. A device that is taken makes
// Attach fail, and the next is tried.
std::string DiskImage::AttachAside() {
  constexpr int kFirst = 256, kCount = 256;
  std::string said;
  for (int i = 0; i < kCount; ++i) {
    // Tests that run side by side start apart.
    const std::string device = "/dev/loop" + std::to_string(kFirst + (::getpid() + i) % kCount);
    if (Attach(device).empty()) return "";
  }
  return "no free loop device from /dev/loop" + std::to_string(kFirst);
}

// Needs an attached device. mounted_ is set only after success, so Unmount never tries to take
// down a mount that was not made.
std::string DiskImage::Mount(const fs::path& dir) {
  fs::create_directories(dir);
  std::string command;
  switch (kind_) {
    case Kind::kExfat: command = "mount.exfat-fuse " + device_ + " " + Quoted(dir); break;
    case Kind::kFat: command = "fusefat -o rw+ " + device_ + " " + Quoted(dir); break;
    case Kind::kExt4: command = "mount -t ext4 " + device_ + " " + Quoted(dir); break;
  }
  if (auto mounted = Must(command); !mounted.empty()) return mounted;
  mounted_ = dir;
  return "";
}

std::string DiskImage::Unmount() {
  if (mounted_.empty()) return "";
  const std::string unmounted = Must("umount " + Quoted(mounted_));
  // A failed unmount keeps the path, so that a later call, at the latest the destructor, tries
  // again; Detach treats its device the same way.
  if (unmounted.empty()) mounted_.clear();
  return unmounted;
}

std::string DiskImage::Detach() {
  if (device_.empty()) return "";
  const std::string detached = Must("losetup -d " + device_);
  if (detached.empty()) device_.clear();
  return detached;
}

namespace {

// An ssh server for this process alone, with keys, settings and log in a folder of its own. A
// non-empty failed is the reason that every later mount reports.
struct Sshd {
  fs::path dir;
  int port = 0;
  pid_t pid = -1;
  std::string failed;  // why it could not be started

  ~Sshd() {
    // Gone before its folder is.
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // Each step that fails leaves its reason in failed and ends the start. In turn: a port, the
  // settings, the keys, the server, and a first login as proof.
  void Start() {
    dir = MakeTemporary("sumwalk-e2e-ssh-");
    if (dir.empty()) {
      failed = "no folder for the ssh server";
      return;
    }
    // A free port: the system picks one for a socket that lets it go at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the system to choose; getsockname then tells which one it
    // chose.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      failed = "no free port";
      ::close(probe);
      return;
    }
    port = ntohs(address.sin_port);
    ::close(probe);
    const std::string d = dir.string();
    // StrictModes is off because sshd would otherwise refuse a key file below a directory that
    // others may write to, as temporary roots usually are. The PidFile is what the start waits for
    // further down.
    std::ofstream(dir / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                       << "/host\nAuthorizedKeysFile " << d
                                       << "/authorized_keys\nPasswordAuthentication no\n"
                                          "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile "
                                       << d << "/pid\nSubsystem sftp internal-sftp\n";
    // sshd wants its privilege separation folder, which only a booted system has made.
    for (const std::string& step :
         {"ssh-keygen -q -t ed25519 -N '' -f " + d + "/host", "ssh-keygen -q -t ed25519 -N '' -f " + d + "/user",
          "cp " + d + "/user.pub " + d + "/authorized_keys", std::string("mkdir -p /run/sshd")}) {
      // failed is set by every step, and is empty again after each one that succeeds.
      if (failed = Must(step); !failed.empty()) return;
    }
    // In the foreground, a child that ends with the tests however they end; named by its full
    // path, by which it starts itself again for each connection.
    const std::string config_file = d + "/sshd_config", log = d + "/log";
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The server must not hold the tests' own output open: whoever reads that to its end would
      // wait for the server too.
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config_file.c_str(), "-E", log.c_str(), nullptr);
      ::_exit(127);
    }
    if (pid < 0) {
      failed = "cannot start sshd";
      return;
    }
    if (!WaitFor(dir / "pid", 10)) {
      failed = "sshd never started: " + Must("cat " + d + "/log");
      return;
    }
    // Logs in once with the new key, so that a server that runs but refuses the user is reported
    // here and not as a failed sshfs mount.
    failed = Must("ssh " + Options() + " -o BatchMode=yes " + User() + "@127.0.0.1 true");
  }

  // The host key is new with each server, so it is neither checked against known hosts nor
  // recorded there.
  std::string Options() const {
    return "-i " + (dir / "user").string() + " -p " + std::to_string(port) +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
  }
  // The server is reached as the user that the tests run as, by way of the key made for it.
  static std::string User() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
  }
};

// Started at the first use and shared by all mounts of the process; the static object's destructor
// stops it at exit. A start that failed after making its folder is not repeated, since dir is then
// set.
Sshd& TheSshd() {
  static Sshd sshd;
  if (sshd.dir.empty()) sshd.Start();
  return sshd;
}

}  // namespace

// The options form one list split at commas, so the key's path must hold none.
std::string SshServer::Mount(const fs::path& remote, const fs::path& dir) {
  Sshd& sshd = TheSshd();
  if (!sshd.failed.empty()) return "no ssh server: " + sshd.failed;
  fs::create_directories(dir);
  return Must("sshfs -o IdentityFile=" + (sshd.dir / "user").string() + ",port=" + std::to_string(sshd.port) +
              ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes " + Sshd::User() +
              "@127.0.0.1:" + Quoted(remote) + " " + Quoted(dir));
}

std::string SshServer::Unmount(const fs::path& dir) { return Must("umount " + Quoted(dir)); }

// An inotify watch covers one directory and not those below it, so each gets its own. Directories
// made after this are not watched.
OpenWatch::OpenWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << "inotify: " << std::strerror(errno);
  EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0) << dir;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory() && !e.is_symlink()) {
      EXPECT_GE(::inotify_add_watch(fd_, e.path().c_str(), IN_OPEN), 0) << e.path();
    }
  }
}

OpenWatch::~OpenWatch() { ::close(fd_); }

// Empties the queue, so a second call gives only what was opened since. The descriptor does not
// block: read fails once nothing is left, which ends the loop. The kernel may merge equal events
// that follow each other, so the names tell what was opened, not how often.
std::vector<std::string> OpenWatch::Opened() {
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
    for (const char* at = buffer; at < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      const std::string name = e->len > 0 ? e->name : "";
      // Leaves out directories, which the constructor's own walk opens too, and the list with its
      // temporary forms, so that only the tree's files remain.
      if (!(e->mask & IN_ISDIR) && !name.empty() && name != "md5.txt" && !name.starts_with("md5.txt.sumwalk-")) {
        names.push_back(name);
      }
      // Events vary in length: len counts the name with its padding and is 0 for an event without
      // a name.
      at += sizeof(inotify_event) + e->len;
    }
  }
  return names;
}

void E2eTest::SetUp() {
  base_ = MakeTemporary("sumwalk-e2e-");
  ASSERT_FALSE(base_.empty()) << "cannot make a directory in " << TemporaryRoot();
  // mkdtemp's 0700 would keep nobody out of the whole tree.
  fs::permissions(base_, fs::perms(0755));
  fs::create_directory(base_ / "config");
  if (config.mount.empty()) return;
  // The tree is seen through a mount of the test's own, over a directory beside it.
  const fs::path layer = base_ / ".layer";
  fs::create_directories(layer / "lower");
  fs::permissions(layer / "lower", fs::perms(0777));
  std::string command;
  if (config.mount == "overlay") {
    fs::create_directories(layer / "upper");
    fs::create_directories(layer / "work");
    // The root of an overlay shows the rights of its upper directory, so this one is opened to all
    // as well.
    fs::permissions(layer / "upper", fs::perms(0777));
    command = "mount -t overlay overlay -o lowerdir=" + (layer / "lower").string() + ",upperdir=" +
              (layer / "upper").string() + ",workdir=" + (layer / "work").string() + " " +
              (base_ / "config").string();
  } else {
    command = "bindfs -o allow_other,dev " + (layer / "lower").string() + " " + (base_ / "config").string();
  }
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << "cannot mount: " << command;
  fs::permissions(base_ / "config", fs::perms(0777));
}

// The mount goes first, or the removal would run into it. The lazy form lets go of the name even
// while something still uses the mount.
void E2eTest::TearDown() {
  if (!config.mount.empty()) {
    std::system(("umount -l " + (base_ / "config").string() + " 2>/dev/null").c_str());
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    // Tests take rights away, and a directory with mode 0 could be neither listed nor emptied. The
    // iterator enters a directory at the next increment, after its rights are back. Links are left
    // out because the change would land on their target.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(base_, ec);
}

// Makes the missing parent directories and replaces a file that exists. Bytes are written as
// given, "\r\n" included.
void E2eTest::Write(const std::string& rel, const std::string& content) {
  fs::create_directories(At(rel).parent_path());
  std::ofstream(At(rel), std::ios::binary) << content;
}

// A missing file reads as "", the same as an empty one.
std::string E2eTest::Read(const std::string& rel) const {
  std::ifstream in(At(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted, because a directory gives its entries in no fixed order.
std::vector<std::string> E2eTest::Names(const std::string& rel) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(At(rel))) names.push_back(e.path().filename());
  std::ranges::sort(names);
  return names;
}

std::string E2eTest::WithBase(std::string text) const {
  for (std::size_t at; (at = text.find("{base}")) != std::string::npos;) {
    text.replace(at, 6, base_.string());
  }
  return text;
}

std::string E2eTest::Golden(const std::string& name) {
  const fs::path path = config.golden_dir / (name + (config.windows ? ".windows.txt" : ".posix.txt"));
  std::ifstream in(path, std::ios::binary);
  // Fails the test but goes on, so a missing golden file also shows up as a comparison with "".
  EXPECT_TRUE(in.good()) << "no golden file " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops the tree's files from the page cache and checks that they are gone. Its assertions end
// this function only, so the caller has to ask HasFatalFailure. The sync before the walk matters
// because pages not yet written to disk cannot be dropped.
void E2eTest::MakeCold(const std::string& rel) {
  const fs::path dir = rel.empty() ? base_ : At(rel);
  ::sync();
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;
    // symlink_status does not follow links, so only regular files of the tree itself are opened,
    // and no pipe or device.
    if (!fs::is_regular_file(e.symlink_status(ec)) || ec) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << e.path();
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    // An empty file has no pages, and a mapping of length zero is an error.
    if (st.st_size == 0) {
      ::close(fd);
      continue;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // The mapping only serves mincore. Its memory is never read, as that would bring the pages
    // back in.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED) << e.path();
    // One byte for each page, rounded up: 4097 bytes in pages of 4096 need (4097 + 4095) / 4096 =
    // 2.
    std::vector<unsigned char> resident((size + page - 1) / page);
    // A page still being read in for a run before (the look-ahead's requests outlive it) is
    // locked, and kept: asked again once those reads are done.
    bool cold = false;
    for (int tries = 0; tries < 100 && !cold; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ASSERT_EQ(::mincore(map, size, resident.data()), 0);
      // The lowest bit tells whether the page is in memory; the other bits are not defined.
      cold = std::ranges::none_of(resident, [](unsigned char r) { return r & 1; });
    }
    ::munmap(map, size);
    ::close(fd);
    ASSERT_TRUE(cold) << "pages of " << e.path() << " stay in the page cache: no cold tree can be made here";
  }
}

Child E2eTest::Start(const std::vector<std::string>& args, const RunOptions& options) {
  // A run started while another reads the tree cannot start cold.
  if (config.cold && running_ == 0 && !options.warm) {
    MakeCold();
    // MakeCold's assertion returned from MakeCold alone; without this the program would run on a
    // tree that is not cold.
    if (HasFatalFailure()) return {};
  }
  std::vector<std::string> argv;
  if (!options.strace.empty()) {
    if (!fs::exists(kStrace)) {
      ADD_FAILURE() << "no " << kStrace << ": the test cannot watch the program's opens";
      return {};
    }
    // -f follows threads and child processes, and -y adds the path to each descriptor, the form
    // that MostOpenAtOnce reads.
    argv = {kStrace, "-f", "-qq", "-y", "-o", options.strace,
            "-e", "trace=open,openat,openat2,creat,close,dup,dup2,dup3"};
    // The shim goes into the program, not into strace.
    if (options.shim) argv.insert(argv.end(), {"-E", "LD_PRELOAD=" + config.shim});
  }
  if (!config.emulator.empty() && !options.native) argv.push_back(config.emulator);
  argv.push_back(options.program.empty() ? config.sumwalk : options.program);
  argv.insert(argv.end(), args.begin(), args.end());
  // execv wants an array of pointers that ends in null. They point into argv's strings, so argv
  // must not change from here on.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  // Close-on-exec keeps these ends out of other children started meanwhile. A writing end held by
  // one of them would keep Reap waiting after this program has ended. The copies that dup2 makes
  // for the child do not carry the flag.
  int in[2] = {-1, -1}, out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || (options.input && ::pipe2(in, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  int terminal = -1;
  winsize size = {};
  size.ws_row = 24;
  size.ws_col = options.columns;
  // forkpty makes the terminal the child's standard input, output and error, so everything it
  // prints arrives on one descriptor.
  const pid_t pid = options.terminal ? ::forkpty(&terminal, nullptr, nullptr, &size) : ::fork();
  if (pid == 0) {
    if (!options.terminal) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // A pipe comes before a file; with neither, the program reads the end of input at once.
      const int input = options.input                ? in[0]
                        : !options.input_file.empty() ? ::open((base_ / options.input_file).c_str(), O_RDONLY)
                                                      : ::open("/dev/null", O_RDONLY);
      if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) ChildFail("standard input");
    }
    // With the reading end closed here and in the parent, a write to standard output meets a
    // broken pipe. stdout_not_open below is another case: there the program has no descriptor 1 at
    // all.
    if (options.stdout_closed) ::close(out[0]);  // the child's copy of the reading end
    if (!options.stdout_file.empty()) {
      const int fd = ::open(options.stdout_file.c_str(), O_WRONLY);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ChildFail("open the standard output");
      ::close(fd);
    }
    if (options.stdout_not_open) ::close(STDOUT_FILENO);
    // Done before the drop to nobody, while the child still has the rights of the tests' user.
    if (::chdir((base_ / options.cwd).c_str()) != 0) ChildFail("chdir");
    if (options.as_nobody) DropToNobody();
    // Every signal as a new program gets it from a shell, so that a case about signals
    // can fail.
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    if (options.sigint_ignored) ::signal(SIGINT, SIG_IGN);
    // Under Wine the limit stands for a full disk; the signal Linux adds is Wine's, and
    // no Windows program can take it.
    if (config.windows) ::signal(SIGXFSZ, SIG_IGN);
    // Blocked signals stay blocked across exec, so the mask is cleared as well as the handlers.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit) {
      const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFail("setrlimit");
    }
    // Set as late as this because the child's own steps need memory too; from here the limit
    // covers the exec and the program.
    if (options.memory_limit) {
      const rlimit limit = {*options.memory_limit, *options.memory_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ChildFail("setrlimit");
    }
    if (options.shim && config.shim.empty()) ChildFail("no --shim given");
    // Under strace the shim was already passed with -E.
    if (options.shim && options.strace.empty()) ::setenv("LD_PRELOAD", config.shim.c_str(), 1);
    // putenv keeps the pointer and not a copy; the strings live in options, which lasts until the
    // exec.
    for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
    ::alarm(300);  // a hang fails the test instead of stalling it
    ::execv(cargv[0], cargv.data());
    ChildFail("exec");
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only its own ends. With a writing end still open here, reading the output
  // would never reach its end.
  if (options.input) ::close(in[0]);
  if (options.stdout_closed) {
    ::close(out[0]);
    out[0] = -1;
  }
  if (options.terminal) {
    ::close(out[0]);
    out[0] = terminal;  // a terminal's reads end with EIO once the program is gone
    ::close(err[0]);
    // poll passes over a negative descriptor, so Reap then reads from the terminal alone.
    err[0] = -1;
  }
  // Counts the children not yet reaped; while there are some, Start does not try for a cold cache.
  ++running_;
  return {.pid = pid,
          .in = in[1],
          .out = out[0],
          .err = err[0],
          .args = args,
          .options = options,
          .under_wine = !config.emulator.empty() && !options.native};
}

// Allows one more start where Wine ended with an error and without a word. Output of any kind,
// success, or an end by signal (128 and up) counts as the program's own doing. The flag again
// keeps a second silent failure from starting a third run.
bool E2eTest::StartedAgain(Child& child, const Outcome& ended) {
  if (!child.under_wine || child.again || !ended.out.empty() || !ended.err.empty() || ended.status == 0 ||
      ended.status >= 128) {
    return false;
  }
  std::cerr << "Wine did not start the program (status " << ended.status << ", no output): once more\n";
  Child again = Start(child.args, child.options);
  again.again = true;
  child = std::move(again);
  return child.pid >= 0;
}

// Gives up after 3000 rounds, about 30 seconds if nothing comes. The search covers all that was
// read so far, so a text split between two reads is still found; Reap later puts what was read
// here in front of the rest.
bool E2eTest::WaitForOutput(Child& child, std::string_view text) {
  for (int i = 0; i < 3000 && child.out_so_far.find(text) == std::string::npos; ++i) {
    pollfd fd = {child.out, POLLIN, 0};
    if (::poll(&fd, 1, 10) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) {
      // The output has ended. A program that had printed something did start, so it is not started
      // again.
      if (!child.out_so_far.empty()) break;
      // Not Finish, which would wait for the start made again to end.
      const Outcome ended = Reap(child);
      if (!StartedAgain(child, ended)) {
        // Reap has already closed and collected this child, so the caller is left with an empty
        // one.
        child = {};
        break;
      }
      continue;
    }
    child.out_so_far.append(buf, static_cast<std::size_t>(n));
  }
  return child.out_so_far.find(text) != std::string::npos;
}

// Returns only once the program, and the one that may be started in its place, has ended.
Outcome E2eTest::Finish(Child child) {
  Outcome outcome = Reap(child);
  while (StartedAgain(child, outcome)) outcome = Reap(child);
  return outcome;
}

// Collects one child: output to the end first, then the status. The other order could hang, since
// a program with a full pipe waits for a reader and never exits.
Outcome E2eTest::Reap(Child& child) {
  Outcome outcome;
  if (child.pid < 0) return outcome;
  outcome.out = child.out_so_far;
  --running_;
  // Closed before reading, so that a program that reads its input to the end can finish.
  if (child.in >= 0) ::close(child.in);
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_pipes = (child.out >= 0) + (child.err >= 0);
  // Both pipes are served together: reading one to its end first would block a program that has
  // filled the other.
  while (open_pipes > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      // Zero is the end of a pipe, and an error is how a terminal ends; both close the descriptor
      // and take it out of the poll.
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
  rusage usage = {};
  ::wait4(child.pid, &wstatus, 0, &usage);
  // An end by signal is given as a shell gives it: SIGTERM, 15, becomes 143.
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.peak_kib = usage.ru_maxrss;
  // A second Reap of this child sees the negative pid and returns an empty outcome.
  child.pid = child.in = child.out = child.err = -1;
  return outcome;
}

// Runs to the end and, after a plain run that succeeded, has the checker go over the list just
// made. Thus each such test also proves that the list agrees with its tree.
Outcome E2eTest::Run(const std::vector<std::string>& args, const RunOptions& options) {
  Outcome outcome = Finish(Start(args, options));
  // Runs under a shim, a terminal, a limit or a changed environment are left out, as are those
  // that ask for no check.
  const bool plain = options.program.empty() && !options.shim && options.env.empty() &&
                     !options.terminal && !options.file_size_limit && !options.no_check;
  if (config.check.empty() || !plain || outcome.status != 0 || outcome.out != kDone || args.empty()) {
    return outcome;
  }
  // The directory is the first argument, or the second where "--" comes first.
  const std::string& dir = args[0] == "--" ? args.at(1) : args[0];
  const Outcome checked = Check({"--", dir}, {.as_nobody = options.as_nobody, .cwd = options.cwd, .warm = options.warm});
  EXPECT_EQ(checked.status, 0) << "sumwalk-check " << dir << ":\n" << checked.out << checked.err;
  EXPECT_TRUE(checked.out.starts_with("检查完成：") &&
              checked.out.find("，已更改 0，无法读取 0，缺失 0，新增 0，已移动 0，") != std::string::npos)
      << "sumwalk-check " << dir << ":\n" << checked.out;
  return outcome;
}

namespace {

// A simple measure: one column for ASCII, none for the combining accent, two for everything else,
// as Chinese characters are drawn.
std::size_t Width(std::string_view character) {
  const auto c = static_cast<unsigned char>(character[0]);
  if (c < 0x80) return 1;
  if (character == "\xcc\x81") return 0;  // U+0301
  return 2;
}

// The length of a UTF-8 character from its first byte: 0xe6 begins one of three. The byte must be
// a first byte, so callers move by whole characters.
std::size_t Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4; }

}  // namespace

// "a检" takes 1 + 2 = 3 columns, though it is 1 + 3 = 4 bytes long.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size(); at += Length(static_cast<unsigned char>(text[at]))) {
    columns += Width(text.substr(at, Length(static_cast<unsigned char>(text[at]))));
  }
  return columns;
}

// Plays the bytes into rows of cells as a terminal of that width would, and returns what is left
// to see. A carriage return lets later text overwrite a row; a newline also goes back to the first
// column.
std::vector<std::string> Screen(std::string_view bytes, std::size_t width) {
  std::vector<std::vector<std::string>> lines(1);
  std::size_t row = 0, column = 0;
  auto next_row = [&] {
    if (++row == lines.size()) lines.emplace_back();
  };
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c == '\033' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      // Erases from the cursor to the end of the row. Other escape sequences are skipped without
      // effect.
      if (end < bytes.size() && bytes[end] == 'K') lines[row].resize(std::min(lines[row].size(), column));
      at = end + 1;
      continue;
    }
    if (c == '\r' || c == '\n') {
      column = 0;
      if (c == '\n') next_row();
      ++at;
      continue;
    }
    const std::string character(bytes.substr(at, Length(c)));
    at += character.size();
    const std::size_t cells = Width(character);
    if (cells == 0) {  // joins the character before
      if (column > 0) lines[row][column - 1] += character;
      continue;
    }
    // The wrap waits for the next character: a row filled to its last column can still be returned
    // to with '\r'. A wide character is not split, so at column 79 of 80 it moves to the next row,
    // as 79 + 2 is more than 80.
    if (column + cells > width) {
      next_row();
      column = 0;
    }
    if (lines[row].size() < column + cells) lines[row].resize(column + cells, " ");
    lines[row][column] = character;
    // The second cell of a wide character is empty, not a space, so joining the cells gives the
    // character once.
    if (cells == 2) lines[row][column + 1] = "";
    column += cells;
  }
  std::vector<std::string> screen;
  for (const auto& cells : lines) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    // For a blank row the search finds nothing, and npos + 1 is 0, so the whole row is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    screen.push_back(line);
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

// Unlike Screen, keeps the order of the bytes: a move to the right becomes spaces, an erase stays
// as it is, and other sequences go.
std::string Plain(std::string_view drawn) {
  std::string text;
  for (std::size_t at = 0; at < drawn.size(); ++at) {
    if (drawn[at] != '\033' || at + 1 >= drawn.size() || drawn[at + 1] != '[') {
      text.push_back(drawn[at]);
      continue;
    }
    std::size_t end = at + 2;
    while (end < drawn.size() && !std::isalpha(static_cast<unsigned char>(drawn[end]))) ++end;
    if (end < drawn.size() && drawn[end] == 'C') {
      const std::string count(drawn.substr(at + 2, end - at - 2));
      // "\033[3C" gives three spaces, and "\033[C", without a number, gives one.
      text.append(count.empty() ? 1 : std::stoul(count), ' ');
    } else if (end < drawn.size() && drawn[end] == 'K') {
      text.append(drawn.substr(at, end + 1 - at));
    }
    at = end;
  }
  return text;
}

std::string Sep(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.substr(at, 3) == "{/}") {
      out.push_back(config.separator);
      // With the loop's own step this passes over the three characters of "{/}".
      at += 2;
    } else {
      out.push_back(text[at]);
    }
  }
  return out;
}

std::string Summary(int same, int changed, int unreadable, int missing, int added, int moved, int unverified) {
  return "检查完成：一致 " + std::to_string(same) + "，已更改 " + std::to_string(changed) + "，无法读取 " +
         std::to_string(unreadable) + "，缺失 " + std::to_string(missing) + "，新增 " +
         std::to_string(added) + "，已移动 " + std::to_string(moved) + "，未校验 " +
         std::to_string(unverified) + "\n";
}

// Returns with the program still running, stopped where it syncs its list. The mark must not exist
// beforehand, or the wait would end at once.
Child E2eTest::StartHeldAtSync(const std::string& release, const RunOptions& more) {
  RunOptions options = more;
  options.shim = true;
  options.env.push_back("SHIM_SYNC_MARK=" + At("syncing").string());
  options.env.push_back("SHIM_SYNC_RELEASE=" + At(release).string());
  Child child = Start({"./config"}, options);
  EXPECT_TRUE(WaitFor(At("syncing"))) << "the list was never synced";
  EXPECT_EQ(TemporaryLists(At("config")).size(), 1u) << "no temporary list while syncing";
  return child;
}

// Expectations rather than assertions, so one failing run shows output, messages and status
// together.
void E2eTest::ExpectOutcome(const Outcome& got, const std::string& out, int status,
                            const std::string& err) {
  EXPECT_EQ(got.out, out);
  EXPECT_EQ(got.err, err);
  EXPECT_EQ(got.status, status);
}

}  // namespace e2e

int main(int argc, char** argv) {
  using namespace e2e;
  testing::InitGoogleTest(&argc, argv);
  // Before the arguments are checked, so the cases can be listed without naming a program.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // ctest asks for the cases
  bool separator_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes "--flag=value" into *to.
    auto take = [&](const char* flag, auto* to) {
      const std::string prefix = std::string(flag) + "=";
      // The '=' is part of the prefix, so one flag is not taken for a longer one that begins
      // alike.
      if (!arg.starts_with(prefix)) return false;
      *to = arg.substr(prefix.size());
      return true;
    };
    std::string separator;
    if (take("--sumwalk", &config.sumwalk) || take("--check", &config.check) || take("--update", &config.update) ||
        take("--native-sumwalk", &config.native_sumwalk) ||
        take("--native-check", &config.native_check) || take("--emulator", &config.emulator) ||
        take("--console-probe", &config.console_probe) || take("--seams", &config.seams) ||
        take("--launcher", &config.launcher) || take("--holder", &config.holder) ||
        take("--shim", &config.shim) || take("--golden", &config.golden_dir) ||
        take("--program-name", &config.program_name) || take("--seekdisk", &config.seekdisk)) {
      continue;
    }
    // A separator that is not exactly one character falls through to the error below.
    if (take("--separator", &separator) && separator.size() == 1) {
      config.separator = separator[0];
      separator_given = true;
    } else if (arg == "--windows") {
      config.windows = true;
      // A separator given by hand wins, whichever of the two flags comes first.
      if (!separator_given) config.separator = '\\';
    } else if (arg == "--cold") {
      config.cold = true;
    } else if (arg == "--stress") {
      config.stress = true;
    } else if (take("--mount", &config.mount) && (config.mount == "overlay" || config.mount == "fuse")) {
      continue;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (config.sumwalk.empty()) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], kUsage);
    return 2;
  }
  // The unprivileged user may not reach the build tree (a clone under /root, say), and must
  // reach the tests' directories, where root drops to it.
  for (fs::path dir = TemporaryRoot(); ::geteuid() == 0; dir = dir.parent_path()) {
    struct stat st;
    // Passing through a directory takes only the right to execute; every level up to the root
    // needs it.
    if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
      std::fprintf(stderr, "%s: other users cannot reach %s (TMPDIR): the tests that drop to nobody need to\n",
                   argv[0], dir.c_str());
      return 2;
    }
    if (dir == dir.root_path()) break;
  }
  config.bin_dir = MakeTemporary("sumwalk-e2e-bin-");
  if (config.bin_dir.empty()) return 2;
  fs::permissions(config.bin_dir, fs::perms(0755));
  auto copy = [](std::string& program) {
    const fs::path to = config.bin_dir / fs::path(program).filename();
    // All copies share one folder under their own file names, so the names must differ: copy_file
    // throws where the target exists.
    fs::copy_file(program, to);
    fs::permissions(to, fs::perms(0755));
    // From here on config names the copy, and that is what every test starts.
    program = to;
  };
  copy(config.sumwalk);
  for (std::string* other : {&config.check, &config.update, &config.native_sumwalk, &config.native_check,
                             &config.console_probe, &config.seams, &config.launcher, &config.holder, &config.emulator}) {
    if (!other->empty()) copy(*other);
  }
  if (!config.shim.empty()) copy(config.shim);
  if (config.program_name.empty()) {
    // Taken after the copying, so it is the path that the program is really started by.
    config.program_name = config.sumwalk;
    if (config.windows) {  // as Wine hands it over: the Unix root is drive Z:
      std::ranges::replace(config.program_name, '/', '\\');
      // /var/tmp/x/sumwalk becomes Z:\var\tmp\x\sumwalk.
      config.program_name.insert(0, "Z:");
    }
  }
  if (!config.emulator.empty() && ::geteuid() == 0) {
    // Wine takes only a prefix of the user's own: runs as nobody have one of this build's in a
    // folder of nobody's, where nobody reaches it (not below the build tree).
    const char* build = std::getenv("SUMWALK_WINEPREFIX");
    char key[17];
    // The key comes from the build's own path, so two builds do not share a prefix, and a later
    // run of the same build finds its prefix again. 16 hexadecimal digits and the final null make
    // 17.
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(build ? build : config.sumwalk));
    config.nobody_prefix = TemporaryRoot() / ("sumwalk-wineprefix-nobody-" + std::string(key));
    const passwd* pw = ::getpwnam("nobody");
    std::error_code ec;
    // An error is not looked at here, since the folder may well exist from an earlier run; if it
    // is truly missing, chown fails next.
    fs::create_directory(config.nobody_prefix, ec);
    if (pw == nullptr || ::chown(config.nobody_prefix.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        ::chmod(config.nobody_prefix.c_str(), 0700) != 0) {
      std::fprintf(stderr, "%s: no Wine prefix for nobody at %s\n", argv[0], config.nobody_prefix.c_str());
      return 2;
    }
  }
  if (!config.emulator.empty()) {
    // Starts the emulator's own helpers now, outside any limit that a test sets.
    std::system((config.emulator + " " + config.sumwalk + " -h >/dev/null 2>&1").c_str());
  }
  ::setenv("SUMWALK_TEST_MIN_AGE_MS", std::to_string(kMinimumAgeMs).c_str(), 1);
  const int status = RUN_ALL_TESTS();
  // Only after the last test, since every run starts its program from this folder.
  fs::remove_all(config.bin_dir);
  return status;
}
