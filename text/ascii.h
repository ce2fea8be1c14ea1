// ASCII letters folded to lower case, the one case folding the tool does itself: names on
// Windows compare as the file system compares them for these letters, and digests are
// written in lower case.
#pragma once

#include <algorithm>
#include <string_view>

namespace text {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, AsciiLower, AsciiLower);
}

}  // namespace text
