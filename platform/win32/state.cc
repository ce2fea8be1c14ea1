#include <windows.h>

#include <random>

#include "platform/state.h"
#include "platform/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "text/wtf8.h"

namespace platform {
namespace {

std::wstring PathOf(const std::string& folder, std::string_view name) {
  return text::Utf16(folder) + L"\\" + text::Utf16(name);
}

Status WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return Fail(LastError());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Result<std::string> StateFolder() {
  wchar_t base[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::wstring folder = std::wstring(base, n) + L"\\sumwalk";
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return Fail(LastError());
    // Something is there already: a file there is no folder.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(std::make_error_code(std::errc::not_a_directory));
  }
  return text::Wtf8(folder);
}

Result<std::string> ReadState(const std::string& folder, std::string_view name) {
  Handle file = Own(::CreateFileW(PathOf(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::string();
    return Fail(LastError());
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Fail(NotRegularError());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return Fail(LastError());
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) {
      return Fail(LastError());
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

Status AppendState(const std::string& folder, std::string_view name, std::string_view bytes, bool sync) {
  Handle file = Own(::CreateFileW(PathOf(folder, name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(LastError());
  if (auto written = WriteAll(file.get(), bytes); !written) return written;
  if (sync && !::FlushFileBuffers(file.get())) return Fail(LastError());
  return {};
}

Status ReplaceState(const std::string& folder, std::string_view name, std::initializer_list<std::string_view> pieces) {
  static std::minstd_rand pick(std::random_device{}());
  const std::wstring path = PathOf(folder, name);
  const std::wstring temp = path + L".tmp-" + std::to_wstring(pick());
  {
    Handle file = Own(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Fail(LastError());
    Status done;
    for (const std::string_view bytes : pieces) {
      if (done) done = WriteAll(file.get(), bytes);
    }
    if (done && !::FlushFileBuffers(file.get())) done = Fail(LastError());
    if (!done) {
      file.reset();
      ::DeleteFileW(temp.c_str());
      return done;
    }
  }
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const Error error = LastError();
    ::DeleteFileW(temp.c_str());
    return Fail(error);
  }
  return {};
}

}  // namespace platform
