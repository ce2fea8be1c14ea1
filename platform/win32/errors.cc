/*
 * Sorts Windows error codes into the causes the program tells apart, and turns an error into text.
 * SystemCause sees only the number, so its caller must know that it is a system code; SystemText
 * checks the category itself.
 */
#include <windows.h>

#include "platform/errors.h"
#include "text/wtf8.h"

namespace platform {
namespace {

// Not in mingw's headers.
constexpr DWORD kDiskQuotaExceeded = 1295;

}  // namespace

Cause SystemCause(int value) {
  switch (static_cast<DWORD>(value)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return Cause::kMissing;
    case ERROR_ACCESS_DENIED:
      return Cause::kDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Cause::kInUse;
    case ERROR_DIRECTORY:
      return Cause::kNotAFolder;
    case ERROR_CANT_RESOLVE_FILENAME:
      return Cause::kLinkLoop;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return Cause::kFull;
    case ERROR_WRITE_PROTECT:
      return Cause::kReadOnly;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
      return Cause::kClosed;
    default:
      return Cause::kOther;
  }
}

std::string SystemText(const Error& error) {
  // A std::errc code has numbers of its own, which FormatMessageW would look up as unrelated
  // Windows errors.
  if (error.category() != std::system_category()) return error.message();
  wchar_t* text = nullptr;
  // No arguments are passed, so a message holding "%1" must be taken with its inserts left as they
  // are.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                   nullptr);
  if (n == 0 || text == nullptr) return "Windows error " + std::to_string(error.value());
  std::wstring message(text, n);
  ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied", which can stand inside a longer line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  return text::Wtf8(message);
}

}  // namespace platform
