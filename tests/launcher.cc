// Starts the program on its command line as Explorer starts a console program: alone in a
// console. Here that is the launcher's own console, which it leaves before the program runs;
// the tests copy it to explorer.exe and to other names, since the program asks who started
// it. Ends with the program's exit status.
//
// launcher.exe --no-window FILE COMMAND gives the program a console of its own without a
// window instead, as Task Scheduler's hidden tasks and script hosts do (CREATE_NO_WINDOW). No
// one sees that console: once FILE exists (the program has looked at its console by then, and
// found itself alone in it), the launcher joins it and shows its screen on the launcher's own
// output each time it changes, and types on it what comes on the launcher's own input. Of a
// program that ends before that it says so on its output, so that there is always output.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The text of the console's screen, row by row, without the spaces that fill each row.
std::string ScreenOf(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(screen, &info)) return {};
  std::string text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD n = 0;
    ::ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), {0, row}, &n);
    line.resize(line.find_last_not_of(L' ') + 1);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
    text += bytes + "\n";
  }
  return text;
}

struct Typing {
  HANDLE from;  // a pipe
  HANDLE to;    // the console's input
};

// Each byte that comes, typed on the console as a key.
DWORD WINAPI Type(void* typing) {
  const auto [from, to] = *static_cast<Typing*>(typing);
  char c;
  DWORD n = 0;
  while (::ReadFile(from, &c, 1, &n, nullptr) && n == 1) {
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
      keys[i].EventType = KEY_EVENT;
      keys[i].Event.KeyEvent.bKeyDown = i == 0;
      keys[i].Event.KeyEvent.wRepeatCount = 1;
      keys[i].Event.KeyEvent.uChar.UnicodeChar = static_cast<unsigned char>(c);
    }
    DWORD written = 0;
    ::WriteConsoleInputW(to, keys, 2, &written);
  }
  return 0;
}

bool Ended(HANDLE process, DWORD milliseconds) { return ::WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0; }

// Shows the screen of the console that `process` runs in, as described above, until it ends.
void Show(HANDLE process, DWORD id, const std::wstring& when) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const auto unseen = [out] {
    constexpr char kUnseen[] = "launcher: the program ended before its console was shown\n";
    DWORD written = 0;
    ::WriteFile(out, kUnseen, sizeof kUnseen - 1, &written, nullptr);
  };
  while (::GetFileAttributesW(when.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (Ended(process, 10)) return unseen();
  }
  if (!::AttachConsole(id)) return unseen();  // it ended, and its console with it
  const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  static Typing typing;
  typing = {in, ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)};
  if (const HANDLE typist = ::CreateThread(nullptr, 0, Type, &typing, 0, nullptr)) ::CloseHandle(typist);
  std::string shown;
  for (bool ended = false; !ended;) {
    ended = Ended(process, 20);
    const std::string now = ScreenOf(screen);
    if (now == shown) continue;
    shown = now;
    DWORD written = 0;
    ::WriteFile(out, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
  }
}

}  // namespace

int main() {
  // The command line after the launcher's own name, as written.
  std::wstring line = ::GetCommandLineW();
  std::size_t at = line.starts_with(L'"') ? line.find(L'"', 1) + 1 : line.find(L' ');
  at = at == std::wstring::npos ? line.size() : line.find_first_not_of(L' ', at);
  std::wstring command = at == std::wstring::npos ? std::wstring() : line.substr(at);
  std::wstring when;
  constexpr std::wstring_view kNoWindow = L"--no-window ";
  if (command.starts_with(kNoWindow)) {
    const std::size_t end = command.find(L' ', kNoWindow.size());
    when = command.substr(kNoWindow.size(), end - kNoWindow.size());
    command.erase(0, end == std::wstring::npos ? command.size() : end + 1);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  // Suspended: it joins the console when it is made, and runs once the launcher has left it.
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | (when.empty() ? 0 : CREATE_NO_WINDOW), nullptr, nullptr, &startup,
                        &started)) {
    std::fprintf(stderr, "launcher: cannot start %ls (error %lu)\n", command.c_str(), ::GetLastError());
    return 120;
  }
  ::FreeConsole();
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  if (!when.empty()) Show(started.hProcess, started.dwProcessId, when);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 121;
  ::GetExitCodeProcess(started.hProcess, &status);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(status);
}
