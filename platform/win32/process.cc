#include <windows.h>
#include <shellapi.h>

#include "platform/process.h"
#include "platform/win32/process.h"
#include "text/wtf8.h"

namespace platform {

std::vector<std::string> ArgsOf(const wchar_t* command_line) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(command_line, &argc);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (i > 0 && !arg.empty() && arg.back() == L'"') arg.back() = L'\\';
    args.push_back(text::Wtf8(arg));
  }
  ::LocalFree(argv);
  return args;
}

// The narrow argv holds the arguments in the ANSI code page, which loses most Chinese text,
// so they are taken from the UTF-16 command line instead.
std::vector<std::string> ProcessArgs(int, char**) { return ArgsOf(::GetCommandLineW()); }

// Writes already fail with an error here. A drive without a disk fails the walk instead of
// asking the user in a dialog box.
void SetUpProcess() { ::SetErrorMode(SEM_FAILCRITICALERRORS); }

}  // namespace platform
