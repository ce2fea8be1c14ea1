// The names the tool writes and the names it leaves out of a list.
#pragma once

#include <string>
#include <string_view>

namespace Util {

inline constexpr std::string_view kListFileName = "md5.txt";
inline constexpr std::string_view kToolName = "sumwalk";

// A new name for the list while it is written, different on every call:
// "md5.txt.sumwalk-<12 of [0-9a-z]>.tmp".
std::string TemporaryName();

// Whether name has the form of TemporaryName(), whoever made it. The tool makes them in
// lower case only, so only that case is theirs, on Windows too.
bool IsTemporaryName(std::string_view name);

// Whether the walk leaves a file of this name out: the list (on Windows in any ASCII case,
// since MD5.TXT is the same file there), a list being written by this or another run, and the
// tool itself.
bool IsLeftOut(std::string_view name);

}  // namespace Util
