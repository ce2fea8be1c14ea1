// How the Windows side reads its command line.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments of a command line, split by the system's own rules, as UTF-8 (WTF-8). A
// trailing '"' of an argument is read as the '\' it stood for: "D:\My Photos\" reaches a
// program as D:\My Photos" by those rules, and no Windows name can hold a '"'.
std::vector<std::string> ArgsOf(const wchar_t* command_line);

}  // namespace platform
