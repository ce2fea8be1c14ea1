// Starts the program on its command line as Explorer starts a console program: alone in a
// console. Here that is the launcher's own console, which it leaves before the program runs;
// the tests copy it to explorer.exe and to other names, since the program asks who started
// it. Ends with the program's exit status.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  // The command line after the launcher's own name, as written.
  std::wstring line = ::GetCommandLineW();
  std::size_t at = line.starts_with(L'"') ? line.find(L'"', 1) + 1 : line.find(L' ');
  at = at == std::wstring::npos ? line.size() : line.find_first_not_of(L' ', at);
  std::wstring command = at == std::wstring::npos ? std::wstring() : line.substr(at);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  // Suspended: it joins the console when it is made, and runs once the launcher has left it.
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &started)) {
    std::fprintf(stderr, "launcher: cannot start %ls (error %lu)\n", command.c_str(), ::GetLastError());
    return 120;
  }
  ::FreeConsole();
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 121;
  ::GetExitCodeProcess(started.hProcess, &status);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(status);
}
