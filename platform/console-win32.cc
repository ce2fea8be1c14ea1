#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/utf8-win32.h"

namespace platform {
namespace {

// Calls write(data, size, &written) until the whole text is out or a write fails.
template <class Char, class Write>
void WriteAll(std::basic_string_view<Char> text, Write write) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!write(text.data(), static_cast<DWORD>(text.size()), &written) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

// A console gets UTF-16, so that Chinese shows whatever the code page; a pipe or a file gets
// the UTF-8 bytes as they are, without the CR that text-mode stdio would add.
void WriteStream(Stream stream, std::string_view text) {
  HANDLE h = ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (!::GetConsoleMode(h, &mode)) {
    WriteAll(text, [h](const char* data, DWORD size, DWORD* written) {
      return ::WriteFile(h, data, size, written, nullptr);
    });
    return;
  }
  // Lets the console show the red of the usage hint; written the same way if it cannot.
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  const std::wstring wide = Wide(text);
  WriteAll(std::wstring_view(wide), [h](const wchar_t* data, DWORD size, DWORD* written) {
    return ::WriteConsoleW(h, data, size, written, nullptr);
  });
}

}  // namespace platform
