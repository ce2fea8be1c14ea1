// What the POSIX disk and its look-ahead share: descriptors and listed directories.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/disk.h"

namespace platform {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result; the descriptor is gone either way.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// A listed directory.
struct Level {
  std::vector<DirEntry> entries;  // in the order of a Listing
  dev_t dev = 0;
  ino_t ino = 0;
  // Whether the walk made it the current directory. One that may be read but not searched
  // is listed without being entered: its files cannot be opened, its directories not entered.
  bool entered = false;
  // Subdirectories listed ahead of the walk, by entry.
  std::map<std::size_t, std::unique_ptr<Level>> early;
  // For each entry the look-ahead asked the kernel to read: its number in that order.
  std::vector<std::uint64_t> fetched;
};

// Lists the directory open at fd, which it closes.
Result<std::unique_ptr<Level>> ListDirectory(int fd);

}  // namespace platform
