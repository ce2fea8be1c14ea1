// The seam of the test build of sumwalk.exe. SUMWALK_SEAM=POINT:stop:MARK creates the file
// MARK when the program reaches POINT and waits there until it is killed; POINT:mark:MARK
// creates it and goes on; SUMWALK_SEAM=POINT:fail makes the step at POINT fail, access denied.
#include <windows.h>

#include <string>

#include "platform/win32/seam.h"

namespace platform {

bool SeamFails(const char* point) {
  wchar_t value[4096];
  const DWORD n = ::GetEnvironmentVariableW(L"SUMWALK_SEAM", value, 4096);
  if (n == 0 || n >= 4096) return false;
  const std::wstring seam(value, n);
  const std::wstring here(point, point + std::char_traits<char>::length(point));
  if (seam.rfind(here + L":", 0) != 0) return false;
  const std::wstring action = seam.substr(here.size() + 1);
  if (action == L"fail") {
    ::SetLastError(ERROR_ACCESS_DENIED);  // as the system would say why
    return true;
  }
  const bool stop = action.rfind(L"stop:", 0) == 0;
  if (stop || action.rfind(L"mark:", 0) == 0) {
    const HANDLE mark = ::CreateFileW(action.substr(5).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(mark);
    if (stop) ::Sleep(INFINITE);
  }
  return false;
}

}  // namespace platform
