/*
 * Rewrites Windows paths into the extended-length form and joins names to folders. ExtendedPath
 * lets GetFullPathNameW resolve a path and hands the result to ExtendedForm, which adds the prefix
 * and trims. ExtendedFilePath sends just the folder that way and puts the name back with
 * ChildPath. Input that already has the prefix skips the resolving.
 */
#include "platform/win32/path.h"

#include <windows.h>

#include "platform/disk.h"
#include "platform/win32/last_error.h"

namespace platform {
namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
constexpr std::size_t kMaxPath = 32767;  // UTF-16 units, the file system's limit

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the root of an extended path ends: after "\\?\C:\", after "\\?\UNC\server\share\",
// after the first component's separator otherwise ("\\?\Volume{...}\").
std::size_t RootSize(std::wstring_view path) {
  // For "\\?\C:\data" the search starts at 4, finds the separator at 6 and returns 7; for
  // "\\?\UNC\server\share\" it starts at 8, passes 14 and 20 and returns 21.
  std::size_t at = path.starts_with(kUnc) ? kUnc.size() : kExtended.size();
  const int components = path.starts_with(kUnc) ? 2 : 1;
  for (int i = 0; i < components; ++i) {
    at = path.find(L'\\', at);
    if (at == std::wstring_view::npos) return path.size() + 1;  // the separator is missing
    ++at;
  }
  return at;
}

std::wstring TrimSeparators(std::wstring path) {
  const std::size_t root = RootSize(path);
  while (path.size() > root && path.back() == L'\\') path.pop_back();
  // RootSize answered one past the end, as for "\\?\C:" (size 6, root 7): the root gets the
  // separator it needs.
  if (path.size() + 1 == root) path.push_back(L'\\');
  return path;
}

}  // namespace

std::wstring ExtendedForm(std::wstring_view full) {
  if (full.starts_with(kExtended)) return TrimSeparators(std::wstring(full));
  // This test and the one above come before the next, which would take both prefixes for a UNC
  // path.
  if (full.starts_with(L"\\\\.\\")) return std::wstring(full);
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    return TrimSeparators(std::wstring(kUnc).append(full.substr(2)));
  }
  return TrimSeparators(std::wstring(kExtended).append(full));
}

Result<std::wstring> ExtendedPath(std::wstring_view dir) {
  if (dir.starts_with(kExtended)) return ExtendedForm(dir);
  const std::wstring given(dir);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()),
                                       full.data(), nullptr);
    if (n == 0) return Fail(LastError());
    // On success n leaves out the terminating null, so a result that fits is less than the
    // buffer's size.
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n is the size needed, with the terminating null
  }
  std::wstring extended = ExtendedForm(full);
  if (extended.size() > kMaxPath) return Fail(Error(ERROR_FILENAME_EXCED_RANGE, std::system_category()));
  return extended;
}

Result<std::wstring> ExtendedFilePath(std::wstring_view path) {
  if (path.starts_with(kExtended)) return ExtendedForm(path);
  std::size_t name_at = path.find_last_of(L"\\/");
  if (name_at == std::wstring_view::npos && path.size() >= 2 && path[1] == L':') name_at = 1;  // "C:name"
  const std::wstring_view name = name_at == std::wstring_view::npos ? path : path.substr(name_at + 1);
  // "a\.." ends in a step to resolve, not in a file's name.
  if (name.empty() || name == L"." || name == L"..") return ExtendedPath(path);
  // The folder keeps its separator: "C:\list.txt" must give "C:\", since "C:" means the drive's
  // current folder.
  std::wstring folder(name_at == std::wstring_view::npos ? std::wstring_view(L".") : path.substr(0, name_at + 1));
  auto full = ExtendedPath(folder);
  if (!full) return full;
  return ChildPath(*full, name);
}

std::string PathIn(std::string_view dir, std::string_view name) {
  std::string path(dir);
  const bool drive = path.size() == 2 && path[1] == ':';
  if (!path.empty() && !drive && !IsSeparator(path.back())) path.push_back(kPathSeparator);
  return path.append(name);
}

bool IsFullPath(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && separator(path[2]);
}

std::wstring ChildPath(std::wstring_view dir, std::wstring_view name) {
  std::wstring path(dir);
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  return path.append(name);
}

}  // namespace platform
