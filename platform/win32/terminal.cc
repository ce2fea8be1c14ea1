#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/terminal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/terminal.h"
#include "text/wtf8.h"

namespace platform {

const text::Cells kConsoleCells = text::Cells::kUtf16Units;

namespace {

constexpr std::string_view kRed = "\033[31m";

// The modes of standard output and error as they were before the tool changed either: they
// often share one screen buffer, so both are read before the first change.
struct SavedMode {
  HANDLE handle = nullptr;
  DWORD mode = 0;
  bool saved = false;
};
SavedMode saved_modes[2];
bool modes_read = false;

// Held by every write and every change of a mode, and by Ctrl+C's handler, which runs on a
// thread of its own.
SRWLOCK output_lock = SRWLOCK_INIT;
bool output_ended = false;

class OutputLock {
 public:
  OutputLock() { ::AcquireSRWLockExclusive(&output_lock); }
  ~OutputLock() { ::ReleaseSRWLockExclusive(&output_lock); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
};

void RestoreModes() {
  if (!modes_read) return;
  for (int i = 1; i >= 0; --i) {
    if (saved_modes[i].saved) ::SetConsoleMode(saved_modes[i].handle, saved_modes[i].mode);
  }
}

void ReadModes() {
  if (modes_read) return;
  modes_read = true;
  const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    SavedMode& saved = saved_modes[i];
    saved.handle = ::GetStdHandle(which[i]);
    saved.saved = saved.handle != nullptr && saved.handle != INVALID_HANDLE_VALUE &&
                  ::GetConsoleMode(saved.handle, &saved.mode);
  }
  std::atexit(RestoreConsoleModes);
}

// Turns on escape sequences for console h, mode being its mode now.
bool EnableEscapes(HANDLE h, DWORD mode) {
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  ReadModes();
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// Calls write(data, size, &written) until the whole text is out or a write fails.
template <class Char, class Write>
bool WriteAll(std::basic_string_view<Char> text, Write write) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!write(text.data(), static_cast<DWORD>(text.size()), &written) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool WriteConsole(HANDLE h, std::string_view text) {
  const std::wstring wide = text::Utf16(text);
  return WriteAll(std::wstring_view(wide), [h](const wchar_t* data, DWORD size, DWORD* written) {
    return ::WriteConsoleW(h, data, size, written, nullptr);
  });
}

// A console gets UTF-16, so that Chinese shows whatever the code page; a pipe or a file gets
// the UTF-8 bytes as they are, without the CR that text-mode stdio would add.
bool WriteUnlocked(Stream stream, std::string_view text) {
  HANDLE h = ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!::GetConsoleMode(h, &mode)) {
    return WriteAll(text, [h](const char* data, DWORD size, DWORD* written) {
      return ::WriteFile(h, data, size, written, nullptr);
    });
  }
  if (EnableEscapes(h, mode)) return WriteConsole(h, text);
  // A console without escape sequences gets the red through its text attributes, and, as a
  // terminal would, stays red.
  for (std::size_t at; (at = text.find(kRed)) != std::string_view::npos;) {
    WriteConsole(h, text.substr(0, at));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(h, &info)) {
      const WORD colours = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
      ::SetConsoleTextAttribute(h, static_cast<WORD>((info.wAttributes & ~colours) | FOREGROUND_RED));
    }
    text.remove_prefix(at + kRed.size());
  }
  return WriteConsole(h, text);
}

}  // namespace

Status WriteStream(Stream stream, std::string_view text) {
  OutputLock lock;
  if (output_ended) return Fail(Error(ERROR_OPERATION_ABORTED, std::system_category()));
  ::SetLastError(ERROR_SUCCESS);
  if (WriteUnlocked(stream, text)) return {};
  // A handle that is none, or a write that took nothing without saying why.
  const DWORD error = ::GetLastError();
  return Fail(Error(static_cast<int>(error == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : error), std::system_category()));
}

void RestoreConsoleModes() {
  OutputLock lock;
  RestoreModes();
}

void EndOutput(std::string_view last) {
  OutputLock lock;
  if (output_ended) return;
  output_ended = true;
  if (!last.empty()) WriteUnlocked(Stream::kErr, last);
  RestoreModes();
}

Terminal ErrorTerminal() {
  OutputLock lock;
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode) ||
      !::GetConsoleScreenBufferInfo(h, &info)) {
    return {};
  }
  const bool escapes = EnableEscapes(h, mode);
  const auto columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  return {columns, escapes};
}

}  // namespace platform
