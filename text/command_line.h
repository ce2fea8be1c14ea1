// A Windows command line split into its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// The arguments of a Windows command line (UTF-8), by the system's rules: blanks between
// arguments; "..." holds blanks; backslashes are themselves but before a '"', where 2n of
// them stand for n and the quote quotes, 2n+1 for n and a '"'; "" within quotes is a '"'. The
// program name, first, runs to its closing quote, or to the first blank.
//
// Not by those rules: no Windows name can hold a '"', yet "D:\My Photos\" would end in a '"'
// and keep the quote open, swallowing a blank and the next argument. A '\"' followed by a
// blank or the end is read as the '\' typed and the end of the argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace text
