/*
 * Finds or makes a per-user cache folder and reads, appends to or replaces the state files in it.
 * StateFolder yields the path that the other functions take. Reading checks owner and mode again
 * on open descriptors, then hands the file over as a StateFile; appending grows a file in place,
 * while replacing builds a new one beside it and renames that over the old.
 */
#include "platform/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/errors.h"
#include "platform/linux/files.h"
#include "platform/linux/io.h"
#include "platform/linux/last_error.h"

namespace platform {
namespace {

// Makes dir and those above it that are missing, for the user alone.
PathResult<void> MakeFolders(const std::string& dir) {
  // For "/a/b" this makes "/a" at 2 and "/a/b" at 4; starting at 1 keeps the leading slash from
  // giving an empty path.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    // EEXIST passes even if a plain file has the name: the next mkdir, or StateFolder's directory
    // check, fails then.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(LastError(), part);
  }
  return {};
}

// Whether what st describes may be trusted: the user's own, and written by no one else.
Status Trusted(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return Fail(NotOwnError());
  // Mode 0620 is refused for its group write bit; 0644 passes, since others may read.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Fail(OpenToOthersError());
  return {};
}

// Owns the descriptor. The size is the one seen at opening, and each Read goes on from where the
// last ended, giving 0 at the end.
class PosixStateFile final : public StateFile {
 public:
  PosixStateFile(Fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> Read(std::span<char> into) override {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd_.get(), into.data(), into.size()); });
    if (n < 0) return Fail(LastError());
    return static_cast<std::size_t>(n);
  }

 private:
  Fd fd_;
  std::uint64_t size_;
};

}  // namespace

PathResult<std::string> StateFolder(bool make) {
  std::string base;
  // An empty or relative value is passed over, so HOME is tried next.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return Fail(std::make_error_code(std::errc::no_such_file_or_directory), "缓存文件夹");
  }
  const std::string folder = base + "/sumwalk";
  if (make) {
    if (auto made = MakeFolders(folder); !made) return std::unexpected(made.error());
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return Fail(LastError(), folder);
  if (!S_ISDIR(st.st_mode)) return Fail(std::make_error_code(std::errc::not_a_directory), folder);
  if (auto trusted = Trusted(st); !trusted) return Fail(trusted.error(), folder);
  return folder;
}

Result<std::unique_ptr<StateFile>> OpenState(const std::string& folder, std::string_view name) {
  // The folder is checked on the descriptor the file is opened through: whatever its path
  // leads to by then, no one else can have put the file there.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Fail(LastError());
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return Fail(LastError());
  if (auto trusted = Trusted(st); !trusted) return Fail(trusted.error());
  const std::string file(name);
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses;
  // O_NOFOLLOW makes a link fail.
  Fd fd(::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is a success holding null, so callers test the pointer as well as the result.
    if (errno == ENOENT) return nullptr;
    return Fail(LastError());
  }
  if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularError());
  if (auto trusted = Trusted(st); !trusted) return Fail(trusted.error());
  return std::make_unique<PosixStateFile>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

Status AppendState(const std::string& folder, std::string_view name, std::string_view bytes, bool sync) {
  const std::string path = folder + "/" + std::string(name);
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(LastError());
  if (auto written = WriteAll(fd.get(), bytes); !written) return written;
  if (sync && ::fsync(fd.get()) != 0) return Fail(LastError());
  if (fd.Close() != 0) return Fail(LastError());
  return {};
}

Status ReplaceState(const std::string& folder, std::string_view name, std::initializer_list<std::string_view> pieces) {
  const std::string path = folder + "/" + std::string(name);
  static std::minstd_rand pick(std::random_device{}());
  const std::string temp = path + ".tmp-" + std::to_string(pick());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Returns before the unlink below, so a file already under this temporary name stays.
  if (fd.get() < 0) return Fail(LastError());
  Status done;
  for (const std::string_view bytes : pieces) {
    if (done) done = WriteAll(fd.get(), bytes);
  }
  // The bytes must be on disk before the rename, or a crash could leave the name on incomplete
  // contents.
  if (done && ::fsync(fd.get()) != 0) done = Fail(LastError());
  // Closes after a failure too, but keeps the first error.
  if (fd.Close() != 0 && done) done = Fail(LastError());
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = Fail(LastError());
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  // Syncing the folder makes the rename itself last; a failure here is not reported, as the new
  // file is already in place.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace platform
