// How text takes up a terminal's columns.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace text {

// How a screen gives text its columns.
enum class Cells {
  // As a terminal draws it: two for each wide or ambiguous East Asian character and each
  // emoji, none for a mark that combines with the one before. The widths are those of the
  // Unicode data (widths.inc, made by widths.py).
  kDrawn,
  // At least one for each UTF-16 unit, as the classic Windows console gives a cell to every
  // unit, a combining mark too: a line counted so never wraps there.
  kUtf16Units,
};

// The columns that UTF-8 text takes, as a Chinese console draws it. Call it on Printable text.
std::size_t Columns(std::string_view utf8, Cells cells = Cells::kDrawn);

// The text with every control character (C0, DEL, C1) and every character that no terminal
// shows (bidirectional and zero-width controls, the byte order mark, tags, line and paragraph
// separators), and every byte that is not UTF-8, shown as "?", so that a name cannot steer
// the terminal.
std::string Printable(std::string_view text);

// The text with every such character and every byte that is not UTF-8 written as "\xHH", a
// byte at a time, and so the characters that make it other than its composed spelling (NFC:
// é as e and a combining accent, as macOS keeps names), which looks the same; and a backslash
// that could be read as the start of such an escape (before "\", "xHH" or what is written
// so) doubled: each text shows differently, and none can steer the terminal.
std::string Escaped(std::string_view text);

// The end of the text that fits `columns`, after "…" where its start was cut off; whole
// characters only, a character with the marks that combine with it.
std::string LastColumns(std::string_view utf8, std::size_t columns, Cells cells = Cells::kDrawn);

// The start of the text that fits `columns`; whole characters only.
std::string FirstColumns(std::string_view utf8, std::size_t columns, Cells cells = Cells::kDrawn);

// The pieces one after another, on one line where they fit `columns`, else on as many as they
// need, each broken before a piece that would not fit, the next line starting with `indent`
// spaces. A piece wider than a line is a line of its own.
std::string Fitted(std::span<const std::string> pieces, std::size_t columns, std::size_t indent = 0);

}  // namespace text
