// Paths in the form that reaches every name the file system holds: the extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\..."), in which Win32 neither cuts paths at MAX_PATH
// nor turns "con" or a trailing dot into something else.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// dir as every Windows program reads it (relative to the current directory, drive-relative,
// "/" for "\", "." and "..", trailing dots and spaces), in the extended-length form.
// An argument already in that form is taken as given.
Result<std::wstring> ExtendedPath(std::wstring_view dir);

// A file's path in the extended-length form: its folder as ExtendedPath reads it, and its
// name as written, so that "nul.txt" or "aux" is a file of that name, not a device.
Result<std::wstring> ExtendedFilePath(std::wstring_view path);

// The extended-length form of a full path, with trailing separators trimmed; a root keeps
// its separator. Paths in a device's namespace ("\\.\") stay as they are.
std::wstring ExtendedForm(std::wstring_view full);

// Whether path names the same place from any current directory: "X:\..." or "\\...".
bool IsFullPath(std::wstring_view path);

// The path of the entry `name` in the directory `dir`.
std::wstring ChildPath(std::wstring_view dir, std::wstring_view name);

}  // namespace platform
