// Canonical equivalence: names that look alike and differ only in how their accents are
// encoded (macOS keeps names decomposed, Linux and Windows as they were typed).
#pragma once

#include <string>
#include <string_view>

namespace text {

// The canonical decomposition (NFD) of UTF-8 text: two texts are canonically equivalent
// exactly when their decompositions are equal. Bytes that are not UTF-8 stay as they are.
std::string Decomposed(std::string_view utf8);

// Whether the text is ASCII, which decomposes to itself.
bool IsAscii(std::string_view text);

}  // namespace text
