/*
 * Parses and escapes single lines of a checksum list. ParseLine hands a line to the parser of one
 * form, which returns views into the caller's text, so that text must outlive the result; FormsOf
 * tries every form on the same line. Escapes are only flagged while parsing: the marker in front
 * is cut off, and Unescape has to be run on the path afterwards. EscapedPath is the writing side,
 * meant for paths where NeedsEscape is true.
 */
#include "Util/list_format.h"

#include <algorithm>
#include <cstring>

namespace Util {
namespace {

constexpr std::size_t kHexDigits = 32;
constexpr std::string_view kTagName = "MD5";
constexpr std::string_view kTagEnd = ") = ";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsDigest(std::string_view text, bool any_case) {
  return text.size() == kHexDigits && std::ranges::all_of(text, any_case ? IsHex : IsLowerHex);
}

std::expected<ListedLine, std::string_view> SumwalkLine(std::string_view line) {
  // Searching from the end keeps a bar in a name: "a|b|" gives the path "a|b" and an empty digest.
  const std::size_t bar = line.rfind('|');
  if (bar == std::string_view::npos) return std::unexpected("没有「|」");
  ListedLine parsed;
  parsed.path = line.substr(0, bar);
  parsed.digest = line.substr(bar + 1);
  if (parsed.path.starts_with('/')) {
    parsed.escaped = true;
    parsed.path.remove_prefix(1);
  }
  if (parsed.path.empty()) return std::unexpected("路径为空");
  if (!parsed.digest.empty() && !IsDigest(parsed.digest, false)) {
    return std::unexpected("「|」后应是 32 位小写十六进制数字或什么都没有");
  }
  return parsed;
}

std::expected<ListedLine, std::string_view> Md5sumLine(std::string_view line) {
  ListedLine parsed;
  parsed.escaped = line.starts_with('\\');
  if (parsed.escaped) line.remove_prefix(1);
  // The least size is 35: the digest, two separator characters and one character of path. Testing
  // it first keeps the indexing after it in range and rules out an empty path.
  if (line.size() < kHexDigits + 3 || !IsDigest(line.substr(0, kHexDigits), true) || line[kHexDigits] != ' ' ||
      (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*')) {
    return std::unexpected("应是 32 位十六进制数字、两个空格或「 *」、路径");
  }
  parsed.digest = line.substr(0, kHexDigits);
  parsed.path = line.substr(kHexDigits + 2);
  return parsed;
}

std::expected<ListedLine, std::string_view> TaggedLine(std::string_view line) {
  ListedLine parsed;
  parsed.escaped = line.starts_with('\\');
  if (parsed.escaped) line.remove_prefix(1);
  constexpr std::string_view kWrong = "应是「MD5 (路径) = 」和 32 位十六进制数字";
  if (!line.starts_with(kTagName)) return std::unexpected(kWrong);
  // rhash --bsd pads the name of the digest with spaces.
  const std::size_t open = std::min(line.find_first_not_of(' ', kTagName.size()), line.size());
  // For "MD5 (a) = " and a digest, open is 4 and least is 4 + 2 + 4 + 32 = 42, the size of the
  // line, so the path below gets 42 - 42 + 1 = 1 character. The closing tag is located from the
  // end of the line, so a path may itself hold ") = ".
  const std::size_t least = open + 2 + kTagEnd.size() + kHexDigits;
  if (open == kTagName.size() || line.size() < least || line[open] != '(' ||
      line.substr(line.size() - kHexDigits - kTagEnd.size(), kTagEnd.size()) != kTagEnd ||
      !IsDigest(line.substr(line.size() - kHexDigits), true)) {
    return std::unexpected(kWrong);
  }
  parsed.digest = line.substr(line.size() - kHexDigits);
  parsed.path = line.substr(open + 1, line.size() - least + 1);
  return parsed;
}

}  // namespace

bool NeedsEscape(std::string_view path) {
  // A backslash alone does not call for escaping; it is doubled only in a path that is escaped for
  // its line end.
  return std::memchr(path.data(), '\n', path.size()) != nullptr || std::memchr(path.data(), '\r', path.size()) != nullptr;
}

std::string EscapedPath(std::string_view path) {
  std::string out = "/";
  for (const char c : path) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::expected<ListedLine, std::string_view> ParseLine(ListForm form, std::string_view line) {
  switch (form) {
    case ListForm::kSumwalk:
      return SumwalkLine(line);
    case ListForm::kMd5sum:
      return Md5sumLine(line);
    case ListForm::kTagged:
      return TaggedLine(line);
  }
  return std::unexpected("");
}

ListForms FormsOf(std::string_view line) {
  ListForms forms = 0;
  for (const ListForm form : {ListForm::kSumwalk, ListForm::kMd5sum, ListForm::kTagged}) {
    // More than one bit may be set: 32 lowercase hex digits, two spaces and "a|" parse both as
    // md5sum's form and as sumwalk's with an empty digest.
    if (ParseLine(form, line)) forms |= Bit(form);
  }
  return forms;
}

// In sumwalk's form a path may itself start with ";" or "#", so such a line is kept as an entry.
bool IsComment(ListForm form, std::string_view line) { return form != ListForm::kSumwalk && MayBeComment(line); }

bool MayBeComment(std::string_view line) { return line.starts_with(';') || line.starts_with('#'); }

std::optional<std::size_t> Unescape(std::span<char> path) {
  std::size_t out = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    char c = path[at];
    if (c == '\\') {
      if (++at == path.size()) return std::nullopt;
      switch (path[at]) {
        case '\\':
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          return std::nullopt;
      }
    }
    // out never passes at, so no unread character is overwritten. Bytes beyond the returned length
    // are leftovers, and a refused path may already be partly rewritten.
    path[out++] = c;
  }
  return out;
}

}  // namespace Util
