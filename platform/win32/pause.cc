#include "platform/win32/pause.h"

#include <windows.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/win32/seam.h"
#include "platform/win32/terminal.h"

namespace platform {
namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

ConsoleFacts Facts() {
  ConsoleFacts facts;
  DWORD ids[2];
  facts.processes = ::GetConsoleProcessList(ids, 2);
  facts.input_is_console = IsConsole(STD_INPUT_HANDLE);
  facts.output_is_console = IsConsole(STD_OUTPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE);
  // Under Wine the console is the terminal the program was started from, which stays. The
  // test build is told otherwise, to show the wait.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  facts.outlives_the_tool = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr &&
                            !SeamFails("console-outlives");
  return facts;
}

void WaitForAKey() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  PrintError("按任意键关闭窗口……\n");
  ::FlushConsoleInputBuffer(input);  // keys pressed during the run do not count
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
  return facts.processes == 1 && facts.input_is_console && facts.output_is_console && !facts.outlives_the_tool;
}

void WaitForAKeyAtExitIfTheConsoleIsOurs() {
  // Asked now, at the start: what the console is does not change, and a wait is set up once.
  if (WaitsForAKey(Facts())) std::atexit(WaitForAKey);
}

}  // namespace platform
