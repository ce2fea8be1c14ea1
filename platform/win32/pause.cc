#include "platform/win32/pause.h"

#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/win32/handle.h"
#include "platform/win32/seam.h"
#include "platform/win32/terminal.h"

namespace platform {
namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

ULONGLONG CreatedAt(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return ~0ULL;
  return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// Whether the process that started this one is explorer.exe, by its image name, as widely
// used console programs tell it. The parent may have ended and its ID gone to a process made
// after this one: that one is not the parent.
bool StartedByExplorer() {
  PROCESS_BASIC_INFORMATION basic;
  if (::NtQueryInformationProcess(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) {
    return false;
  }
  Handle parent(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                              static_cast<DWORD>(basic.InheritedFromUniqueProcessId)));
  if (!parent || CreatedAt(parent.get()) > CreatedAt(::GetCurrentProcess())) return false;
  std::wstring image(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(image.size());
    if (::QueryFullProcessImageNameW(parent.get(), 0, image.data(), &size)) {
      image.resize(size);
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || image.size() >= 32768) return false;
    image.resize(image.size() * 2);
  }
  const std::wstring name = image.substr(image.find_last_of(L"\\/") + 1);
  return ::CompareStringOrdinal(name.c_str(), -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
}

ConsoleFacts Facts() {
  ConsoleFacts facts;
  DWORD ids[2];
  facts.processes = ::GetConsoleProcessList(ids, 2);
  facts.input_is_console = IsConsole(STD_INPUT_HANDLE);
  facts.output_is_console = IsConsole(STD_OUTPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE);
  facts.started_by_explorer = StartedByExplorer();
  facts.has_a_window = ::GetConsoleWindow() != nullptr;
  // Under Wine the console is the terminal the program was started from, which stays. The
  // test build is told otherwise, to show the wait.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  facts.outlives_the_tool = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr &&
                            !SeamFails("console-outlives");
  return facts;
}

void WaitForAKey() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(input);  // keys pressed during the run do not count; those after the line do
  PrintError("按任意键关闭窗口……\n");
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &n) || n == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  RestoreConsoleModes();  // the line above was written after they were given back
}

}  // namespace

bool WaitsForAKey(const ConsoleFacts& facts) {
  return facts.started_by_explorer && facts.processes == 1 && facts.has_a_window && facts.input_is_console &&
         facts.output_is_console && !facts.outlives_the_tool;
}

void WaitForAKeyAtExitIfStartedFromExplorer() {
  // Asked now, at the start: who started the tool and what the console is do not change, and
  // a wait is set up once.
  if (WaitsForAKey(Facts())) std::atexit(WaitForAKey);
}

}  // namespace platform
