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
Status MakeFolders(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(LastError());
  }
  return {};
}

}  // namespace

Result<std::string> StateFolder() {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return Fail(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::string folder = base + "/sumwalk";
  if (auto made = MakeFolders(folder); !made) return Fail(made.error());
  return folder;
}

Result<std::string> ReadState(const std::string& folder, std::string_view name) {
  const std::string path = folder + "/" + std::string(name);
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::string();
    return Fail(LastError());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularError());
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = RetryOnInterrupt(
        [&] { return ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got)); });
    if (n < 0) return Fail(LastError());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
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
  if (fd.get() < 0) return Fail(LastError());
  Status done;
  for (const std::string_view bytes : pieces) {
    if (done) done = WriteAll(fd.get(), bytes);
  }
  if (done && ::fsync(fd.get()) != 0) done = Fail(LastError());
  if (fd.Close() != 0 && done) done = Fail(LastError());
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = Fail(LastError());
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace platform
