#include "platform/win32/refusal.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace platform {

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Error WhyNotReplaced(const std::wstring& target, const Error& refused) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return refused;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  if (refused != Error(ERROR_ACCESS_DENIED, std::system_category()) || (attributes & FILE_ATTRIBUTE_READONLY)) {
    return refused;
  }
  // Deleting the file is all the rename needs of it. Where that is allowed, only another
  // program holding the file can have stood in the way.
  Handle file = Own(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  if (file || ::GetLastError() == ERROR_SHARING_VIOLATION) return Error(ERROR_SHARING_VIOLATION, std::system_category());
  return refused;
}

}  // namespace platform
