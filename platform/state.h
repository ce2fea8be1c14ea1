// The tool's own files, kept outside any tree in the user's cache folder: the record of what
// sumwalk-update read. Each is read whole, appended to durably, or replaced whole.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The folder for the tool's own files ($XDG_CACHE_HOME/sumwalk, else ~/.cache/sumwalk on
// Linux; %LOCALAPPDATA%\sumwalk on Windows), made if it is not there.
Result<std::string> StateFolder();

// The file `name` in that folder, whole; empty when there is none.
Result<std::string> ReadState(const std::string& folder, std::string_view name);

// Adds bytes at its end, in one write; made if it is not there. With `sync`, the file is
// synced to the disk too.
Status AppendState(const std::string& folder, std::string_view name, std::string_view bytes, bool sync);

// Replaces it whole with the pieces one after the other, durably: written beside it under a
// name of its own, synced, renamed.
Status ReplaceState(const std::string& folder, std::string_view name, std::initializer_list<std::string_view> pieces);

}  // namespace platform
