#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/utf8-win32.h"

namespace platform {

// A console gets UTF-16, so that Chinese shows whatever the code page; a pipe or a file gets
// the UTF-8 bytes as they are, without the CR that text-mode stdio would add.
void WriteStream(Stream stream, std::string_view text) {
  HANDLE h = ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // Lets the console show the red of the usage hint; written the same way if it cannot.
    if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    std::wstring wide = Wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!::WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        return;
      }
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace platform
