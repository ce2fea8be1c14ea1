// Canonical equivalence: names that look alike and differ only in how their accents are
// encoded (macOS keeps names decomposed, Linux and Windows as they were typed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

// The canonical decomposition (NFD) of UTF-8 text: two texts are canonically equivalent
// exactly when their decompositions are equal. Bytes that are not UTF-8 stay as they are.
std::string Decomposed(std::string_view utf8);

// Where UTF-8 text is not its canonical composition (NFC), which of its canonically
// equivalent spellings is the one composed: the byte ranges [from, to) of the code points that
// make it differ, in order. The text is cut before every code point that composes with none
// before it; in each piece that composes to other code points, they are all those of the
// piece but such a first one. Empty for a text in NFC (such as ASCII); bytes that are not
// UTF-8 compose with nothing.
std::vector<std::pair<std::size_t, std::size_t>> Uncomposed(std::string_view utf8);

// Whether the text is ASCII, which decomposes to itself.
bool IsAscii(std::string_view text);

}  // namespace text
