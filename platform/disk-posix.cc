#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/disk.h"

namespace platform {

const char kPathSeparator = '/';

Error LastError() { return Error(errno, std::system_category()); }

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; the descriptor is gone either way.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class PosixReplacement final : public ReplacementFile {
 public:
  PosixReplacement(std::string target, std::string temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  ~PosixReplacement() override {
    if (fd_.get() >= 0) fd_.Close();
    if (!committed_) ::unlink(temp_.c_str());
  }

  Status Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(LastError());
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Status Sync() override {
    if (::fsync(fd_.get()) != 0) return Fail(LastError());
    return {};
  }

  Status Close() override {
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (fd_.Close() != 0) return Fail(LastError());
    return {};
  }

  Status Commit() override {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(LastError());
    committed_ = true;
    return {};
  }

 private:
  std::string target_;
  std::string temp_;
  Fd fd_;
  bool committed_ = false;
};

class PosixDisk final : public Disk {
 public:
  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return Fail(LastError());
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) return Fail(LastError());
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      entries.push_back({std::string(name), is_dir});
    }
    return entries;
  }

  Status HashFile(const std::string& path, Md5& md5) override {
    // Non-blocking, so that a FIFO or a device cannot stall the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(LastError());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
    if (!S_ISREG(st.st_mode)) return Fail(std::make_error_code(std::errc::invalid_argument));

    // Stopping at the size that fstat gave saves the read of nothing at the end, a fifth of the
    // system calls per small file. A file that says it is empty (those of /proc, say) is read
    // until a read returns nothing.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd.get(), buffer_.data(), buffer_.size())) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(LastError());
      }
      md5.Update(std::span(buffer_).first(static_cast<std::size_t>(n)));
      total += static_cast<std::uint64_t>(n);
      if (total == size && size != 0) break;
    }
    return {};
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path) override {
    return CreateBeside(path, [&path](std::string temp, bool& taken)
                                  -> Result<std::unique_ptr<ReplacementFile>> {
      // O_EXCL: never through a link or into a file that someone else made.
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) return std::make_unique<PosixReplacement>(path, std::move(temp), fd);
      taken = errno == EEXIST;
      return Fail(LastError());
    });
  }

 private:
  std::array<std::byte, 32768> buffer_;
};

}  // namespace

Disk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace platform
