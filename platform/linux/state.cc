/*
 * Keeps named state files in one folder under the user's cache directory and hands them out only
 * after checking owner, mode and type. OpenStateFolder picks the base directory, and
 * OpenStateFolderIn checks the folder once, after making what is missing if asked, before
 * returning an object for it. Operations on that object begin with Folder, which gives a checked
 * descriptor, and then name files relative to it, so a path that changes meanwhile cannot lead
 * them elsewhere. Replace and Remove work together through a file lock: the first holds it on its
 * temporary while writing, the second deletes only what it can lock.
 */
#include "platform/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/linux/files.h"
#include "platform/linux/io.h"
#include "platform/linux/last_error.h"

namespace platform {
namespace {

// Makes dir and those above it that are missing, for the user alone.
PathResult<void> MakeFolders(const std::string& dir) {
  // Cuts the path at each slash and at its end, parents first: "/a/b" gives "/a" at 2 and "/a/b"
  // at 4. Starting at 1 keeps the leading slash from giving an empty part.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    // EEXIST also covers a plain file of that name; Folder's O_DIRECTORY open refuses it later.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(LastError(), part);
  }
  return {};
}

// Whether what st describes may be trusted: the user's own, and written by no one else.
Status Trusted(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return Fail(NotOwnError());
  // Others may read but not write: 0644 passes, while 0620 leaves the group write bit and is
  // refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Fail(OpenToOthersError());
  return {};
}

// The error of an open without following a link that met one, or met a folder.
Error OpenError(int dir, const char* name) {
  // Taken first, since the fstatat below may overwrite errno.
  const Error error = LastError();
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return LinkError();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  }
  return error;
}

FileId IdOf(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }

class PosixStateFile final : public StateFile {
 public:
  // The size is the one at opening; bytes appended later do not change it.
  PosixStateFile(Fd fd, const struct stat& st)
      : fd_(std::move(fd)), size_(static_cast<std::uint64_t>(st.st_size)), id_(IdOf(st)) {}
  std::uint64_t size() const override { return size_; }
  FileId id() const override { return id_; }
  Result<std::size_t> Read(std::span<char> into) override {
    // Reads on from where the last call stopped and may give fewer bytes than asked for; 0 means
    // the end of the file.
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd_.get(), into.data(), into.size()); });
    if (n < 0) return Fail(LastError());
    return static_cast<std::size_t>(n);
  }

 private:
  Fd fd_;
  std::uint64_t size_;
  FileId id_;
};

// The folder is found anew, and checked, for each thing done in it: it holds no descriptor
// between them, so that a walk's one descriptor at a time holds.
class PosixStateFolder final : public StateFolder {
 public:
  // path_ is built from the members, as the parameters are already moved from; this needs base_
  // and name_ declared before it.
  PosixStateFolder(std::string base, std::string name)
      : base_(std::move(base)), name_(std::move(name)), path_(PathIn(base_, name_)) {}

  const std::string& path() const override { return path_; }

  // The cache folder (a link to it followed: the user's own choice), then the tool's folder
  // in it, through no link; each the user's own and written by no one else.
  PathResult<Fd> Folder(bool make) const {
    Fd base(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (base.get() < 0 || ::fstat(base.get(), &st) != 0) return Fail(LastError(), base_);
    if (auto trusted = Trusted(st); !trusted) return Fail(trusted.error(), base_);
    // A folder that is already there is accepted here, because the open and the checks below apply
    // to it just the same.
    if (make && ::mkdirat(base.get(), name_.c_str(), 0700) != 0 && errno != EEXIST) return Fail(LastError(), path_);
    Fd dir(::openat(base.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return Fail(OpenError(base.get(), name_.c_str()), path_);
    if (::fstat(dir.get(), &st) != 0) return Fail(LastError(), path_);
    if (auto trusted = Trusted(st); !trusted) return Fail(trusted.error(), path_);
    return dir;
  }

  Result<std::unique_ptr<StateFile>> Open(std::string_view name) override {
    auto dir = Folder(false);
    if (!dir) return Fail(dir.error().cause);
    const std::string file(name);
    Fd fd(::openat(dir->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      // A missing file is a success holding null, so callers must test the pointer too; a missing
      // folder has already failed above.
      if (errno == ENOENT) return nullptr;
      return Fail(OpenError(dir->get(), file.c_str()));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
    // Opening a folder for reading succeeds, so it is told here and not by OpenError.
    if (S_ISDIR(st.st_mode)) return Fail(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return Fail(NotRegularError());
    if (auto trusted = Trusted(st); !trusted) return Fail(trusted.error());
    return std::make_unique<PosixStateFile>(std::move(fd), st);
  }

  Result<FileId> Append(std::string_view name, std::string_view bytes, bool sync) override {
    auto dir = Folder(false);
    if (!dir) return Fail(dir.error().cause);
    const std::string file(name);
    Fd fd(::openat(dir->get(), file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Fail(OpenError(dir->get(), file.c_str()));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(LastError());
    if (!S_ISREG(st.st_mode)) return Fail(NotRegularError());
    if (auto written = WriteAll(fd.get(), bytes); !written) return Fail(written.error());
    if (sync && ::fsync(fd.get()) != 0) return Fail(LastError());
    if (fd.Close() != 0) return Fail(LastError());
    // Writing changes neither device nor inode, so the id taken before it still names this file.
    return IdOf(st);
  }

  Result<FileId> Replace(std::string_view name, std::initializer_list<std::string_view> pieces,
                         const NameSource& temporary) override {
    auto dir = Folder(false);
    if (!dir) return Fail(dir.error().cause);
    std::string temp;
    Fd fd;
    // O_EXCL refuses a name already in use, and another is then asked for, up to 100 times; any
    // other error ends the attempt at once.
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
      temp = temporary();
      fd = Fd(::openat(dir->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.get() < 0 && errno != EEXIST) return Fail(LastError());
    }
    if (fd.get() < 0) return Fail(std::make_error_code(std::errc::file_exists));
    // Held while it is written: no other run takes it for one a killed run left.
    ::flock(fd.get(), LOCK_EX);
    Status done;
    for (const std::string_view bytes : pieces) {
      if (done) done = WriteAll(fd.get(), bytes);
    }
    struct stat st;
    // The bytes must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file. st is filled here for the id returned at the end.
    if (done && (::fsync(fd.get()) != 0 || ::fstat(fd.get(), &st) != 0)) done = Fail(LastError());
    const std::string target(name);
    // The rename swaps the name in one step: whoever opens it gets the old file or the whole new
    // one.
    if (done && ::renameat(dir->get(), temp.c_str(), dir->get(), target.c_str()) != 0) done = Fail(OpenError(dir->get(), target.c_str()));
    if (!done) {
      ::unlinkat(dir->get(), temp.c_str(), 0);
      return Fail(done.error());
    }
    if (fd.Close() != 0) return Fail(LastError());
    ::fsync(dir->get());
    return IdOf(st);
  }

  Result<std::vector<Entry>> List() override {
    auto dir = Folder(false);
    if (!dir) return Fail(dir.error().cause);
    // A second descriptor, because fdopendir takes over the one it is given while dir is still
    // needed for fstatat.
    const int listed = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
    if (d == nullptr) {
      const Error error = LastError();
      if (listed >= 0) ::close(listed);
      return Fail(error);
    }
    std::vector<Entry> entries;
    for (const dirent* e; (e = ::readdir(d)) != nullptr;) {
      struct stat st;
      // Leaves out "." and "..", folders and links, and files that vanished since readdir named
      // them.
      if (::fstatat(dir->get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      // Modification time in nanoseconds: 2 s and 5 ns become 2000000005.
      entries.push_back({e->d_name, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    ::closedir(d);
    return entries;
  }

  Status Remove(std::string_view name) override {
    auto dir = Folder(false);
    if (!dir) return Fail(dir.error().cause);
    const std::string file(name);
    Fd fd(::openat(dir->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Fail(LastError());
    if (!S_ISREG(st.st_mode)) return Fail(NotRegularError());
    // Does not wait: while Replace holds its lock on a temporary, this fails at once and the file
    // stays. The lock must come before the unlink.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Fail(LastError());
    if (::unlinkat(dir->get(), file.c_str(), 0) != 0) return Fail(LastError());
    return {};
  }

 private:
  std::string base_;
  std::string name_;
  std::string path_;
};

}  // namespace

PathResult<std::unique_ptr<StateFolder>> OpenStateFolder(bool make) {
  std::string base;
  // Unset, empty or relative values are passed over; with HOME as "/h" the base becomes
  // "/h/.cache".
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return Fail(std::make_error_code(std::errc::no_such_file_or_directory), "缓存文件夹");
  }
  return OpenStateFolderIn(base, "sumwalk", make);
}

PathResult<std::unique_ptr<StateFolder>> OpenStateFolderIn(const std::string& base, std::string_view name, bool make) {
  if (make) {
    if (auto made = MakeFolders(base); !made) return std::unexpected(made.error());
  }
  auto folder = std::make_unique<PosixStateFolder>(base, std::string(name));
  // Only the check matters here, and the descriptor is closed again. Later operations pass false,
  // so a folder deleted in the meantime is an error and is not made anew.
  if (auto dir = folder->Folder(make); !dir) return std::unexpected(dir.error());
  return folder;
}

}  // namespace platform
