#include "platform/linux/writers.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>

namespace platform {
namespace {

long Centiseconds(const char* path) {
  long value = -1;
  std::ifstream(path) >> value;
  return value;
}

// How long after its times last changed a file can still be written through a mapping
// unseen: twice the time in which the kernel writes dirty pages back, a minute at least.
std::optional<std::int64_t> window_seconds;

}  // namespace

void LearnUnseenWindow() {
  if (window_seconds) return;
  const long expire = Centiseconds("/proc/sys/vm/dirty_expire_centisecs");
  const long every = Centiseconds("/proc/sys/vm/dirty_writeback_centisecs");
  // Pages written back only when memory runs short: any time.
  window_seconds = expire < 0 || every <= 0 ? std::numeric_limits<std::int64_t>::max()
                                             : std::max<std::int64_t>(60, 2 * (expire + every) / 100);
}

namespace {

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The file system's clock lags this one by up to a scheduler tick: a margin for it.
constexpr std::int64_t kLag = 100'000'000;
// Between two readings of a file that a writer may be halfway through.
constexpr std::int64_t kApart = 100'000'000;

}  // namespace

std::int64_t RealTime() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

std::int64_t TimesShowWritesAfter(const FileState& state, std::int64_t tick, bool change_time) {
  if (tick <= 0) return 0;
  const std::int64_t times =
      change_time ? Nanoseconds(state.ctime) : std::max(Nanoseconds(state.mtime), Nanoseconds(state.ctime));
  // Times ahead of the clock (a camera's, another machine's) change with any write now.
  if (times > RealTime() + kLag) return 0;
  return times + tick + kLag;
}

std::int64_t ReadingsApart(std::int64_t settled, bool written) { return written || settled > 0 ? kApart : 0; }

void SleepUntil(std::int64_t time) {
  // The longest wait there is: FAT's two seconds, the margin, and the readings apart.
  constexpr std::int64_t kLongest = 3'000'000'000;
  const std::int64_t left = std::min(time - RealTime(), kLongest);
  if (left <= 0) return;
  timespec wait = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
  }
}

bool MayBeWrittenUnseen(int fd, const FileState& state, std::int64_t settled, bool untimed, bool blind, bool* writing,
                        bool* leased) {
  const std::int64_t now = RealTime();
  if (now < settled) return true;
  if (!untimed && now / 1'000'000'000 - state.ctime.tv_sec > window_seconds.value_or(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  if (blind) return true;
  // A read lease is refused while the file is open for writing anywhere, a shared writable
  // mapping included (EAGAIN), and to whoever neither owns the file nor may lease any
  // (EACCES): then it cannot be told. One granted is let go when fd is closed.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    if (writing) *writing = errno == EAGAIN;
    return true;
  }
  if (leased) {
    *leased = true;
  } else {
    LetGo(fd);
  }
  return false;
}

void LetGo(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

}  // namespace platform
