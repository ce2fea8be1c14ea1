// The tool's own files, kept outside any tree in the user's cache folder: the record of what
// sumwalk-update read. Each is read as it comes, appended to durably, or replaced whole.
//
// Only the user's own are read, as ssh treats ~/.ssh: a folder or file that belongs to
// another user, or that others may write to, is refused (NotOwnError, OpenToOthersError).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The folder for the tool's own files ($XDG_CACHE_HOME/sumwalk, else ~/.cache/sumwalk on
// Linux; %LOCALAPPDATA%\sumwalk on Windows), made if it is not there and `make` says so. A
// failure names the folder that failed, or "缓存文件夹" where there is no place for one.
PathResult<std::string> StateFolder(bool make = true);

// A file of that folder, open for reading; closed when destroyed.
class StateFile {
 public:
  virtual ~StateFile() = default;
  // Its size when it was opened.
  virtual std::uint64_t size() const = 0;
  // Up to into.size() bytes from where the last read ended; 0 at its end.
  virtual Result<std::size_t> Read(std::span<char> into) = 0;
};

// The file `name` in that folder, open for reading; none when there is none.
Result<std::unique_ptr<StateFile>> OpenState(const std::string& folder, std::string_view name);

// Adds bytes at its end, in one write; made if it is not there. With `sync`, the file is
// synced to the disk too.
Status AppendState(const std::string& folder, std::string_view name, std::string_view bytes, bool sync);

// Replaces it whole with the pieces one after the other, durably: written beside it under a
// name of its own, synced, renamed.
Status ReplaceState(const std::string& folder, std::string_view name, std::initializer_list<std::string_view> pieces);

}  // namespace platform
