// A spinning disk to read through: serves one file, MOUNTPOINT/disk.img, from the image BACKING
// through FUSE, one request at a time, and holds each request for what a 7,200 rpm disk of
// 1 TB would take, its head where the last request ended: a seek growing with the square root
// of the distance the head moves (none within 1 MiB) and half a turn after it, then the
// transfer at 160 MB/s. Requests are served in the order they arrive (no command queueing).
//
//   seek_model BACKING MOUNTPOINT -f -s
//
// Put a file system on it through a loop device (losetup --direct-io=on) and every read that
// misses the page cache pays for where its bytes lie.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

constexpr std::string_view kName = "/disk.img";

// The disk. A seek settles in 1 ms and crosses the whole platter in 15 ms.
constexpr double kTurn = 60.0 / 7200;
constexpr double kSettle = 1e-3;
constexpr double kStroke = 14e-3;
constexpr double kPlatter = 1e12;
constexpr double kRate = 160e6;
constexpr std::uint64_t kNear = 1 << 20;

// Seconds the disk takes for `bytes` at `offset` with its head at `head`.
double Cost(std::uint64_t head, std::uint64_t offset, std::uint64_t bytes) {
  const std::uint64_t distance = offset > head ? offset - head : head - offset;
  double seconds = static_cast<double>(bytes) / kRate;
  if (distance > kNear) {
    seconds += kSettle + kStroke * std::sqrt(static_cast<double>(distance) / kPlatter) + kTurn / 2;
  }
  return seconds;
}

class Disk {
 public:
  Disk(int fd, off_t size) : fd_(fd), size_(size) {}
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  ~Disk() { ::close(fd_); }

  int Stat(struct stat* st) const { return ::fstat(fd_, st) == 0 ? 0 : -errno; }

  int Read(char* buf, std::size_t size, off_t offset) {
    return Serve(size, offset, [&](std::size_t done, std::size_t left, off_t at) {
      return ::pread(fd_, buf + done, left, at);
    });
  }

  int Write(const char* buf, std::size_t size, off_t offset) {
    if (offset + static_cast<off_t>(size) > size_) return -ENOSPC;
    return Serve(size, offset, [&](std::size_t done, std::size_t left, off_t at) {
      return ::pwrite(fd_, buf + done, left, at);
    });
  }

 private:
  // A request, served alone: its bytes moved by `io`, then the wait until the disk would have
  // done it.
  template <typename Io>
  int Serve(std::size_t size, off_t offset, Io io) {
    if (offset >= size_) return 0;
    size = std::min<std::size_t>(size, static_cast<std::size_t>(size_ - offset));
    const std::lock_guard lock(mutex_);
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Back to back, a request starts when the last one ended, so that late wake-ups do not add up.
    const double start = std::max(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9, free_at_);
    free_at_ = start + Cost(head_, static_cast<std::uint64_t>(offset), size);
    head_ = static_cast<std::uint64_t>(offset) + size;

    std::size_t done = 0;
    while (done < size) {
      const ssize_t moved = io(done, size - done, offset + static_cast<off_t>(done));
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) return -errno;
      if (moved == 0) break;
      done += static_cast<std::size_t>(moved);
    }

    timespec until;
    until.tv_sec = static_cast<time_t>(free_at_);
    until.tv_nsec = static_cast<long>((free_at_ - static_cast<double>(until.tv_sec)) * 1e9);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return static_cast<int>(done);
  }

  const int fd_;
  const off_t size_;  // the image's, fixed
  std::mutex mutex_;
  std::uint64_t head_ = 0;
  double free_at_ = 0;
};

Disk& TheDisk() { return *static_cast<Disk*>(fuse_get_context()->private_data); }

void* Init(fuse_conn_info*, fuse_config* config) {
  // The kernel asks again for every lookup and keeps no pages of the image: each read reaches the disk.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->kernel_cache = 0;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (path == std::string_view("/")) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (path != kName) return -ENOENT;
  struct stat image;
  if (const int error = TheDisk().Stat(&image); error != 0) return error;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = image.st_size;
  st->st_blocks = image.st_blocks;
  st->st_mtim = image.st_mtim;
  st->st_ctim = image.st_ctim;
  st->st_atim = image.st_atim;
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (path != std::string_view("/")) return -ENOENT;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, kName.data() + 1, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (path != kName) return -ENOENT;
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buf, std::size_t size, off_t offset, fuse_file_info*) {
  if (path != kName) return -ENOENT;
  return TheDisk().Read(buf, size, offset);
}

int Write(const char* path, const char* buf, std::size_t size, off_t offset, fuse_file_info*) {
  if (path != kName) return -ENOENT;
  return TheDisk().Write(buf, size, offset);
}

// The image is scratch space: a flush asks nothing of the host's disk.
int Fsync(const char*, int, fuse_file_info*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [-f] [-s] [FUSE options]\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  struct stat image;
  if (::fstat(fd, &image) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    ::close(fd);
    return 1;
  }
  Disk disk(fd, image.st_size);
  // Wake-ups on time, not up to 50 µs late.
  ::prctl(PR_SET_TIMERSLACK, 1UL);

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  // The backing image's name is ours; FUSE gets the rest.
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &ops, &disk);
}
