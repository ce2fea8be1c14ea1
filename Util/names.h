// The names the tool writes and the names it leaves out of a list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Util {

inline constexpr std::string_view kListFileName = "md5.txt";
inline constexpr std::string_view kToolName = "sumwalk";

// A new name for the list while it is written, different on every call:
// "md5.txt.sumwalk-<12 of [0-9a-z]>.tmp"; or for another file of the tool's own, `target`,
// "<target>.sumwalk-<12 of [0-9a-z]>.tmp".
std::string TemporaryName(std::string_view target = kListFileName);

// The name of sumwalk-update's record of the tree whose binding hashes to `hash`:
// "<16 of [0-9a-f]>.record".
std::string RecordName(std::uint64_t hash);
bool IsRecordName(std::string_view name);

// Whether name has the form of TemporaryName() for the list or for a record, whoever made
// it. The tool makes them in lower case only, so only that case is theirs, on Windows too.
bool IsTemporaryName(std::string_view name);
// Whether it is the temporary name of a record (RecordName), and of which.
bool IsRecordTemporaryName(std::string_view name, std::string_view* record = nullptr);

// Whether the walk leaves a file of this name out: the list (on Windows in any ASCII case,
// since MD5.TXT is the same file there), a list being written by this or another run, and the
// tool itself.
bool IsLeftOut(std::string_view name);

}  // namespace Util
