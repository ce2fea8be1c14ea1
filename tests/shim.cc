// Preloaded into the tool by the end-to-end tests to make faults happen at chosen moments:
//
//   SHIM_ON_READ=SUFFIX      after the first read of a file whose path ends with SUFFIX,
//   SHIM_ON_LISTED=SUFFIX    or once a directory whose path ends with SUFFIX is listed,
//   SHIM_ON_STAT=SUFFIX      or right after a statx by name of a path that ends with SUFFIX
//                            (between the check of a file's type and its open),
//   SHIM_ON_FADVISE=SUFFIX   or right after a file whose path ends with SUFFIX is asked for
//                            ahead of the walk,
//   SHIM_ON_OPEN=SUFFIX:N    or right after the N-th open of a file whose path ends with
//                            SUFFIX (a file read in pieces is opened again for each),
//   SHIM_ON_SLEEP=1          or right as the program first sleeps until a time
//                            (clock_nanosleep), as between two readings of a file,
//   SHIM_DO=ACTIONS          do these, once; actions separated by ";", each one of
//                              truncate PATH SIZE | rewrite PATH | append PATH |
//                              rewrite-back PATH (rewritten, its times then put back) |
//                              swap DIR TARGET (DIR moves to DIR.moved, a link takes its place)
//                              move PATH TO | remove PATH | fifo PATH | chmod PATH OCTAL |
//                              link PATH TARGET (PATH becomes a link to TARGET) |
//                              fifo-writer PATH PIDFILE (PATH becomes a FIFO, and a writer
//                                waits in opening it; its pid goes to PIDFILE) |
//                              device PATH [MAJOR MINOR] (PATH becomes that character
//                                device, 1:3 by default: /dev/null; 1 5 is /dev/zero) |
//                              create PATH (a new file that holds "abc") |
//                              await PATH (until PATH exists, at most a minute) |
//                              replace PATH (another file of the same size and times
//                                takes its place) |
//                              refill DIR (everything in DIR is removed, and "other" made
//                                in it: the same directory, other names)
//   SHIM_SYNC_MARK=PATH      when the new list is synced, create PATH first,
//   SHIM_SYNC_RELEASE=PATH   then wait until PATH exists (at most a minute)
//   SHIM_SYNC_WHERE=TEXT     the file synced that SHIM_SYNC_MARK waits at is one whose path
//                            holds TEXT, not the new list
//   SHIM_READ_DELAY_US=N     every read of a file waits N microseconds first
//   SHIM_READ_FLIP=SUFFIX    every read of a file whose path ends with SUFFIX gives its first
//                            byte with every bit flipped: the program digests other bytes
//                            than the file holds, and nothing about the file tells
//   SHIM_LOG=PATH            append "fsync PATH", "rename FROM TO", "listed DIR from CWD",
//                            "fadvise PATH ADVICE", "opened PATH" and "read PATH" (a positioned
//                            read from a file's start) lines, and "acted" once SHIM_DO is done
//   SHIM_INTERRUPT_AFTER=TEXT  a write to standard error that holds TEXT raises SIGINT as
//                            soon as it is done
//   SHIM_DIR_SYNC_FAILS=1    an fsync of a directory fails with EIO
//   SHIM_CLOCK_AHEAD_MS=N    the system's clock (CLOCK_REALTIME) reads N milliseconds ahead,
//                            in clock_gettime and in the times clock_nanosleep sleeps until:
//                            every file looks that much older
//
// A failed action ends the process with status 99, so that a test cannot pass without its
// fault.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fstream>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string PathOf(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool EndsWith(const std::string& path, const char* env) {
  const char* suffix = std::getenv(env);
  return suffix != nullptr && *suffix != 0 && std::string_view(path).ends_with(suffix);
}

[[noreturn]] void Die(const std::string& what) {
  const std::string text = "shim: " + what + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(99);
}

void Check(bool ok, const std::string& what) {
  if (!ok) Die(what + ": " + std::strerror(errno));
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

void Act(const std::vector<std::string>& w) {
  const std::string& op = w.at(0);
  if (op == "truncate") {
    Check(::truncate(w.at(1).c_str(), std::stol(w.at(2))) == 0, "truncate " + w[1]);
  } else if (op == "rewrite" || op == "rewrite-back" || op == "append") {
    const int fd = ::open(w.at(1).c_str(), O_WRONLY | (op == "append" ? O_APPEND : 0));
    Check(fd >= 0, "open " + w[1]);
    struct stat st;
    Check(::fstat(fd, &st) == 0, "fstat " + w[1]);
    // Other bytes than any the tests write: "\xa5" in every place.
    const std::string bytes(op == "append" ? 100 : static_cast<std::size_t>(st.st_size), '\xa5');
    Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          op + " " + w[1]);
    ::close(fd);
    if (op == "rewrite-back") {
      const timespec times[2] = {st.st_atim, st.st_mtim};
      Check(::utimensat(AT_FDCWD, w[1].c_str(), times, 0) == 0, "utimensat " + w[1]);
    }
  } else if (op == "swap") {
    Check(::rename(w.at(1).c_str(), (w[1] + ".moved").c_str()) == 0, "rename " + w[1]);
    Check(::symlink(w.at(2).c_str(), w[1].c_str()) == 0, "symlink " + w[1]);
  } else if (op == "link") {
    Check(::unlink(w.at(1).c_str()) == 0, "unlink " + w[1]);
    Check(::symlink(w.at(2).c_str(), w[1].c_str()) == 0, "symlink " + w[1]);
  } else if (op == "move") {
    Check(::rename(w.at(1).c_str(), w.at(2).c_str()) == 0, "rename " + w[1]);
  } else if (op == "remove") {
    Check(::unlink(w.at(1).c_str()) == 0, "unlink " + w[1]);
  } else if (op == "fifo") {
    Check(::unlink(w.at(1).c_str()) == 0 && ::mkfifo(w[1].c_str(), 0644) == 0, "fifo " + w[1]);
  } else if (op == "fifo-writer") {
    Check(::unlink(w.at(1).c_str()) == 0 && ::mkfifo(w[1].c_str(), 0644) == 0, "fifo " + w[1]);
    const pid_t writer = ::fork();
    Check(writer >= 0, "fork");
    if (writer == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::syscall(SYS_close_range, 3, ~0u, 0);
      const int fd = ::open(w[1].c_str(), O_WRONLY);  // waits for a reader
      if (fd >= 0) (void)!::write(fd, "payload", 7);
      ::_exit(0);
    }
    // Until it waits in the open.
    const std::string proc = "/proc/" + std::to_string(writer);
    for (int i = 0;; ++i) {
      Check(i < 3000, "the writer never waited");
      std::string stat;
      std::getline(std::ifstream(proc + "/stat"), stat);
      long call = -1;
      std::ifstream(proc + "/syscall") >> call;
      const std::size_t end = stat.rfind(')');
      if (call == SYS_openat && end != std::string::npos && stat.substr(end + 2, 1) == "S") break;
      ::usleep(1000);
    }
    std::ofstream(w.at(2)) << writer;
  } else if (op == "device") {
    const unsigned minor = w.size() > 3 ? static_cast<unsigned>(std::stoul(w[3])) : 3;
    const unsigned major = w.size() > 2 ? static_cast<unsigned>(std::stoul(w[2])) : 1;
    Check(::unlink(w.at(1).c_str()) == 0 && ::mknod(w[1].c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0,
          "device " + w[1]);
  } else if (op == "replace") {
    struct stat st;
    Check(::stat(w.at(1).c_str(), &st) == 0, "stat " + w[1]);
    const std::string other = w[1] + ".other";
    const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Check(fd >= 0, "open " + other);
    const std::string bytes(static_cast<std::size_t>(st.st_size), '\xa5');
    Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write " + other);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    Check(::futimens(fd, times) == 0, "futimens " + other);
    ::close(fd);
    Check(::rename(other.c_str(), w[1].c_str()) == 0, "rename " + other);
  } else if (op == "create") {
    std::ofstream(w.at(1)) << "abc";
    Check(::access(w[1].c_str(), F_OK) == 0, "create " + w[1]);
  } else if (op == "await") {
    int i = 0;
    for (; i < 6000 && ::access(w.at(1).c_str(), F_OK) != 0; ++i) ::usleep(10000);
    if (i == 6000) Die("never came: " + w[1]);
  } else if (op == "refill") {
    Check(::nftw(w.at(1).c_str(), [](const char* path, const struct stat*, int, FTW* at) {
            return at->level == 0 ? 0 : ::remove(path);
          }, 16, FTW_DEPTH | FTW_PHYS) == 0, "empty " + w[1]);
    std::ofstream(w[1] + "/other") << "abc";
    Check(::access((w[1] + "/other").c_str(), F_OK) == 0, "refill " + w[1]);
  } else if (op == "chmod") {
    Check(::chmod(w.at(1).c_str(), static_cast<mode_t>(std::stol(w.at(2), nullptr, 8))) == 0,
          "chmod " + w[1]);
  } else {
    Die("unknown action " + op);
  }
}

void Log(const std::string& line) {
  const char* log = std::getenv("SHIM_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  Check(fd >= 0, std::string("open ") + log);
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void ActOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* actions = std::getenv("SHIM_DO");
  if (actions == nullptr) Die("SHIM_DO is not set");
  std::string all = actions;
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    const std::vector<std::string> words = Words(all.substr(at, end - at));
    if (!words.empty()) Act(words);
    at = end + 1;
  }
  Log("acted");
}

void DelayRead() {
  if (const char* us = std::getenv("SHIM_READ_DELAY_US")) ::usleep(static_cast<useconds_t>(std::atol(us)));
}

void AfterRead(int fd, ssize_t n, void* first) {
  if (n > 0 && std::getenv("SHIM_READ_FLIP") != nullptr && EndsWith(PathOf(fd), "SHIM_READ_FLIP")) {
    *static_cast<unsigned char*>(first) ^= 0xff;
  }
  if (n <= 0 || std::getenv("SHIM_ON_READ") == nullptr) return;
  const std::string path = PathOf(fd);
  if (EndsWith(path, "SHIM_ON_READ")) ActOnce();
}

void AfterOpen(int fd) {
  if (fd < 0) return;
  if (std::getenv("SHIM_LOG")) Log("opened " + PathOf(fd));
  if (const char* on = std::getenv("SHIM_ON_OPEN"); on != nullptr) {
    const std::string_view wanted = on;
    const std::size_t colon = wanted.rfind(':');
    static int opens = 0;
    if (std::string_view(PathOf(fd)).ends_with(wanted.substr(0, colon)) &&
        ++opens == std::atoi(std::string(wanted.substr(colon + 1)).c_str())) {
      ActOnce();
    }
  }
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  DelayRead();
  const ssize_t n = real(fd, buf, count);
  AfterRead(fd, n, buf);
  return n;
}

ssize_t preadv2(int fd, const struct iovec* iov, int iovcnt, off_t offset, int flags) {
  static auto real = Next<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("preadv2");
  DelayRead();
  const ssize_t n = real(fd, iov, iovcnt, offset, flags);
  if (offset == 0 && n >= 0 && std::getenv("SHIM_LOG")) {
    const int saved = errno;
    Log("read " + PathOf(fd));
    errno = saved;
  }
  AfterRead(fd, n, iovcnt > 0 ? iov[0].iov_base : nullptr);
  return n;
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  static auto real = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  const int result = real(dir, path, flags, mask, out);
  if (std::getenv("SHIM_ON_STAT") != nullptr && *path != 0) {
    char cwd[4096];
    const std::string full =
        path[0] == '/' ? std::string(path) : std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
    if (EndsWith(full, "SHIM_ON_STAT")) ActOnce();
  }
  return result;
}

int closedir(DIR* d) {
  static auto real = Next<int (*)(DIR*)>("closedir");
  const std::string path = PathOf(::dirfd(d));
  char cwd[4096];
  Log("listed " + path + " from " + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
  const bool listed = EndsWith(path, "SHIM_ON_LISTED");
  const int result = real(d);
  if (listed) ActOnce();
  return result;
}


int openat(int dir, const char* path, int flags, ...) {
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int fd = real(dir, path, flags, mode);
  AfterOpen(fd);
  return fd;
}

// openat2, which glibc 2.36 calls only through syscall().
long syscall(long number, ...) {
  static auto real = Next<long (*)(long, ...)>("syscall");
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  const long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (number == SYS_openat2) {
    const int saved = errno;
    AfterOpen(static_cast<int>(result));
    errno = saved;
  }
  return result;
}

ssize_t write(int fd, const void* buf, size_t count) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t n = real(fd, buf, count);
  const char* text = std::getenv("SHIM_INTERRUPT_AFTER");
  if (fd == STDERR_FILENO && text != nullptr &&
      std::string_view(static_cast<const char*>(buf), count).find(text) != std::string_view::npos) {
    ::raise(SIGINT);
  }
  return n;
}

int posix_fadvise(int fd, off_t offset, off_t len, int advice) {
  static auto real = Next<int (*)(int, off_t, off_t, int)>("posix_fadvise");
  const std::string path = PathOf(fd);
  Log("fadvise " + path + " " + std::to_string(advice));
  const int result = real(fd, offset, len, advice);
  if (EndsWith(path, "SHIM_ON_FADVISE")) ActOnce();
  return result;
}

// SHIM_CLOCK_AHEAD_MS in nanoseconds, for the system's clock.
long long ClockAhead(clockid_t clock) {
  const char* ms = std::getenv("SHIM_CLOCK_AHEAD_MS");
  return clock == CLOCK_REALTIME && ms != nullptr ? std::atoll(ms) * 1'000'000LL : 0;
}

timespec Moved(timespec t, long long ns) {
  long long at = static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec + ns;
  t.tv_sec = static_cast<time_t>(at / 1'000'000'000LL);
  t.tv_nsec = static_cast<long>(at % 1'000'000'000LL);
  return t;
}

int clock_gettime(clockid_t clock, timespec* now) {
  static auto real = Next<int (*)(clockid_t, timespec*)>("clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && ClockAhead(clock) != 0) *now = Moved(*now, ClockAhead(clock));
  return result;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
  static auto real = Next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  Log("sleep");
  if (std::getenv("SHIM_ON_SLEEP") != nullptr) ActOnce();
  if ((flags & TIMER_ABSTIME) && ClockAhead(clock) != 0) {
    const timespec until = Moved(*request, -ClockAhead(clock));
    return real(clock, flags, &until, remain);
  }
  return real(clock, flags, request, remain);
}

int rename(const char* from, const char* to) {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  Log(std::string("rename ") + from + " " + to);
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  Log(std::string("rename ") + from + " " + to);
  return real(from_dir, from, to_dir, to);
}

int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  Log("fsync " + PathOf(fd));
  struct stat st;
  if (std::getenv("SHIM_DIR_SYNC_FAILS") && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  const char* mark = std::getenv("SHIM_SYNC_MARK");
  const char* where = std::getenv("SHIM_SYNC_WHERE");
  if (mark != nullptr && PathOf(fd).find(where != nullptr ? where : "md5.txt.sumwalk-") != std::string::npos) {
    const int m = ::open(mark, O_WRONLY | O_CREAT, 0644);
    Check(m >= 0, std::string("create ") + mark);
    ::close(m);
    if (const char* release = std::getenv("SHIM_SYNC_RELEASE")) {
      for (int i = 0; i < 6000 && ::access(release, F_OK) != 0; ++i) ::usleep(10000);
    }
  }
  return real(fd);
}

}  // extern "C"
