#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/process.h"
#include "platform/win32/pause.h"
#include "platform/win32/terminal.h"
#include "text/command_line.h"
#include "text/wtf8.h"

namespace platform {

const bool kSlashQuestionIsHelp = true;

// The narrow argv holds the arguments in the ANSI code page, which loses most Chinese text,
// so they are taken from the UTF-16 command line instead.
std::vector<std::string> ProcessArgs(int, char**) { return text::SplitCommandLine(text::Wtf8(::GetCommandLineW())); }

// Writes already fail with an error here. A drive without a disk fails the walk instead of
// asking the user in a dialog box.
void SetUpProcess() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  HandleConsoleControl();
  WaitForAKeyAtExitIfStartedFromExplorer();
}

std::uint64_t UsableMemory() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return std::min<std::uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
}

}  // namespace platform
