// The lines of a checksum list: the form sumwalk writes, and the forms it reads besides.
//
// The form sumwalk writes, rule by rule (README, "The lists it reads"):
//   1. One line per file: its path below the directory, "|", and its digest as 32 lowercase
//      hex digits, or nothing for a file that could not be read whole; CR LF after each line.
//   2. The names of a path are joined by the platform's separator: "\" on Windows, "/" on
//      Linux.
//   3. The last "|" of a line ends its path: a name may hold "|".
//   4. A path that holds a CR or a LF is written escaped: "/", then the path with "\\" for a
//      backslash, "\n" for a LF and "\r" for a CR. No path below a directory starts with "/" on
//      either platform, so an escaped path is never another name, and no line holds a line
//      end of a name. A LF alone before a line that ends in CR LF may be a name's, written
//      before the escapes, and is refused.
// The forms read besides:
//   5. md5sum's: 32 hex digits, two spaces (or a space and "*", its binary mode), the path; a
//      line that starts with "\" has "\\", "\n" and "\r" escapes in its path. Lists of the
//      Windows checksum tools have this form too, with hex digits in either case and "\"
//      between names; lines that start with ";" or "#" are comments.
//   6. BSD's tags (md5sum --tag, rhash --bsd): "MD5", one space or more, "(path) = " and 32
//      hex digits, escaped and commented as 5.
// In every form a LF ends a line, and a CR right before it belongs to the line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Util {

enum class ListForm : std::uint8_t { kSumwalk, kMd5sum, kTagged };

// A set of forms, a bit for each.
using ListForms = std::uint8_t;
constexpr ListForms Bit(ListForm form) { return static_cast<ListForms>(1u << static_cast<unsigned>(form)); }

// Whether a path must be written escaped (rule 4).
bool NeedsEscape(std::string_view path);
// The path as rule 4 writes it.
std::string EscapedPath(std::string_view path);

// One line of a list, its parts as written.
struct ListedLine {
  std::string_view path;    // escapes not undone yet
  std::string_view digest;  // 32 hex digits, in either case for forms 5 and 6; or empty
  bool escaped = false;
};

// The line read in `form`; else why it is not one, in the words the user is shown.
std::expected<ListedLine, std::string_view> ParseLine(ListForm form, std::string_view line);

// The forms in which the line is a file's line.
ListForms FormsOf(std::string_view line);

// Whether a line of this form is a comment to skip: ";" or "#" in front of what cannot
// start a line of forms 5 and 6.
bool IsComment(ListForm form, std::string_view line);
// Whether it would be one in some form.
bool MayBeComment(std::string_view line);

// Undoes the escapes of a path, in place; its new length, or none where a "\" is not followed
// by "\", "n" or "r".
std::optional<std::size_t> Unescape(std::span<char> path);

}  // namespace Util
