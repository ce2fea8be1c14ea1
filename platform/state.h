// The tool's own files, kept in a folder of the user's cache folder: the records of what
// sumwalk-update read. Each is read as it comes, appended to durably, or replaced whole.
//
// Only what the user alone may change is used, as ssh treats ~/.ssh: the cache folder, the
// tool's folder in it and each file there must be the user's own and writable by no one else
// (NotOwnError, OpenToOthersError); the tool's folder and its files are reached through no
// link (LinkError). The folder is held open while it is used, and every file of it reached
// through it: whatever its path leads to meanwhile, no one else can have put a file there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/result.h"

namespace platform {

// A file of that folder, open for reading; closed when destroyed.
class StateFile {
 public:
  virtual ~StateFile() = default;
  // Its size when it was opened.
  virtual std::uint64_t size() const = 0;
  // Which file it is, as a walk's stamps tell it.
  virtual FileId id() const = 0;
  // Up to into.size() bytes from where the last read ended; 0 at its end.
  virtual Result<std::size_t> Read(std::span<char> into) = 0;
};

class StateFolder {
 public:
  virtual ~StateFolder() = default;
  // Its path, for messages.
  virtual const std::string& path() const = 0;

  // The file `name`, open for reading; none when there is none. A link in its place, or
  // anything else that is not a regular file, is refused (LinkError, a folder's error,
  // NotRegularError), as is a file the user may not trust.
  virtual Result<std::unique_ptr<StateFile>> Open(std::string_view name) = 0;

  // Adds bytes at its end, in one write; made if it is not there. With `sync`, the file is
  // synced to the disk too. Which file it is.
  virtual Result<FileId> Append(std::string_view name, std::string_view bytes, bool sync) = 0;

  // Replaces it whole with the pieces one after the other, durably: written beside it under
  // a name from `temporary`, synced, renamed over it (over a link or another file that is
  // not a folder, not through it). Which file it is now. A temporary being written is held
  // so that Remove leaves it alone.
  virtual Result<FileId> Replace(std::string_view name, std::initializer_list<std::string_view> pieces,
                                 const NameSource& temporary) = 0;

  // The names of the regular files in it, each with the time it was last written (in
  // nanoseconds since 1970).
  struct Entry {
    std::string name;
    std::int64_t modified = 0;
  };
  virtual Result<std::vector<Entry>> List() = 0;

  // Removes the regular file `name`, unless a run is writing it now (Replace's temporary):
  // then, or where it is gone already, it fails.
  virtual Status Remove(std::string_view name) = 0;
};

// The folder for the tool's own files ($XDG_CACHE_HOME/sumwalk, else ~/.cache/sumwalk on
// Linux; %LOCALAPPDATA%\sumwalk on Windows), made if it is not there and `make` says so. A
// failure names the folder that failed, or "缓存文件夹" where there is no place for one.
PathResult<std::unique_ptr<StateFolder>> OpenStateFolder(bool make = true);

// The folder `name` in the folder `base` (an absolute path), opened as OpenStateFolder opens
// the tool's folder in the cache folder.
PathResult<std::unique_ptr<StateFolder>> OpenStateFolderIn(const std::string& base, std::string_view name, bool make);

}  // namespace platform
