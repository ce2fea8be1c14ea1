#include <windows.h>
#include <shellapi.h>

#include "platform/process.h"
#include "text/wtf8.h"

namespace platform {

// The narrow argv holds the arguments in the ANSI code page, which loses most Chinese text,
// so they are taken from the UTF-16 command line instead.
std::vector<std::string> ProcessArgs(int, char**) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(text::Wtf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

// Writes already fail with an error here. A drive without a disk fails the walk instead of
// asking the user in a dialog box.
void SetUpProcess() { ::SetErrorMode(SEM_FAILCRITICALERRORS); }

}  // namespace platform
