#include "text/columns.h"

#include "text/normalize.h"
#include "text/wtf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace text {
namespace {

struct Range {
  std::uint32_t first, last;
};

#include "text/widths.inc"

bool InTable(std::uint32_t c, std::span<const Range> table) {
  const auto it = std::ranges::lower_bound(table, c, {}, &Range::last);
  return it != table.end() && it->first <= c;
}

// C0, DEL, C1, and what a name may hold that no terminal shows: bidirectional and zero-width
// controls, the byte order mark, tags, line and paragraph separators.
bool IsControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || InTable(c, kInvisible); }

CodePoint Next(std::string_view text, std::size_t at) {
  return DecodeAt(text, at, /*surrogates=*/false);
}

std::size_t Width(std::uint32_t c) {
  if (InTable(c, kZeroWidth)) return 0;
  return InTable(c, kWide) ? 2 : 1;
}

std::size_t Width(std::uint32_t c, Cells cells) {
  const std::size_t drawn = Width(c);
  if (cells == Cells::kDrawn) return drawn;
  return std::max<std::size_t>(drawn, c > 0xffff ? 2 : 1);
}

// Where each character starts, and the end: a character is a code point with the marks of
// no width that follow it.
std::vector<std::size_t> Starts(std::string_view utf8) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [c, length] = Next(utf8, at);
    if (starts.empty() || length == 0 || Width(c) != 0) starts.push_back(at);
    at += length == 0 ? 1 : length;
  }
  starts.push_back(utf8.size());
  return starts;
}

}  // namespace

std::size_t Columns(std::string_view utf8, Cells cells) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [c, length] = Next(utf8, at);
    columns += length == 0 ? 1 : Width(c, cells);
    at += length == 0 ? 1 : length;
  }
  return columns;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = Next(text, at);
    if (length == 0 || IsControl(c)) {
      out.push_back('?');
      at += length == 0 ? 1 : length;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Which characters of a text are written as "\xHH" escapes: control characters, those that
// no terminal shows, bytes that are not UTF-8, and those that make the text other than its
// composed spelling, which looks the same.
class Escapes {
 public:
  explicit Escapes(std::string_view text) : text_(text), uncomposed_(Uncomposed(text)) {}

  // Whether the character at `at` is.
  bool At(std::size_t at) const {
    const auto [c, length] = Next(text_, at);
    if (length == 0 || IsControl(c)) return true;
    const auto it = std::ranges::upper_bound(uncomposed_, at, {}, &std::pair<std::size_t, std::size_t>::first);
    return it != uncomposed_.begin() && at < std::prev(it)->second;
  }

  // Whether a backslash before `at` could be read as the start of an escape: what is written
  // next starts with "\" or is "xHH".
  bool StartsOne(std::size_t at) const {
    const std::string_view rest = text_.substr(at);
    return rest.starts_with('\\') ||
           (rest.size() >= 3 && rest[0] == 'x' && IsHexDigit(rest[1]) && IsHexDigit(rest[2])) ||
           (!rest.empty() && At(at));
  }

 private:
  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> uncomposed_;
};

}  // namespace

std::string Escaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const Escapes escapes(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Printable ASCII but the backslash stands for itself: taken a run at a time.
    std::size_t plain = at;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7f && text[plain] != '\\') ++plain;
    out.append(text.substr(at, plain - at));
    at = plain;
    if (at == text.size()) break;
    const auto [c, length] = Next(text, at);
    if (c == '\\' && escapes.StartsOne(at + 1)) {
      out.append("\\\\");
      ++at;
      continue;
    }
    if (!escapes.At(at)) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    for (const char byte : text.substr(at, length == 0 ? 1 : length)) {
      const auto b = static_cast<unsigned char>(byte);
      out.append("\\x").push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0xf]);
    }
    at += length == 0 ? 1 : length;
  }
  return out;
}

std::string LastColumns(std::string_view utf8, std::size_t columns, Cells cells) {
  if (Columns(utf8, cells) <= columns) return std::string(utf8);
  if (columns == 0) return {};
  constexpr std::string_view kCut = "\xe2\x80\xa6";  // "…"
  const std::vector<std::size_t> starts = Starts(utf8);
  std::size_t taken = Columns(kCut, cells);
  if (taken > columns) return {};
  std::size_t from = utf8.size();
  for (std::size_t i = starts.size() - 1; i-- > 0;) {
    const std::size_t width = Columns(utf8.substr(starts[i], starts[i + 1] - starts[i]), cells);
    if (taken + width > columns) break;
    taken += width;
    from = starts[i];
  }
  return std::string(kCut).append(utf8.substr(from));
}

std::string FirstColumns(std::string_view utf8, std::size_t columns, Cells cells) {
  const std::vector<std::size_t> starts = Starts(utf8);
  std::size_t taken = 0;
  std::size_t to = 0;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::size_t width = Columns(utf8.substr(starts[i], starts[i + 1] - starts[i]), cells);
    if (taken + width > columns) break;
    taken += width;
    to = starts[i + 1];
  }
  return std::string(utf8.substr(0, to));
}

std::string Fitted(std::span<const std::string> pieces, std::size_t columns, std::size_t indent) {
  std::string lines;
  std::size_t used = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t width = Columns(pieces[i]);
    if (i > 0 && used + width > columns) {
      lines.append("\n").append(indent, ' ');
      used = indent;
    }
    lines += pieces[i];
    used += width;
  }
  return lines;
}

}  // namespace text
