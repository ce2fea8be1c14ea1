// Windows names are UTF-16 that need not be valid: a name may hold an unpaired surrogate.
// The tool carries them as WTF-8, which is UTF-8 for every valid name and gives an unpaired
// surrogate its generalized UTF-8 bytes, so that every name converts back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Code units are UTF-16 units, also where wchar_t is wider.
std::string Wtf8(std::wstring_view utf16);

// Bytes that are not WTF-8 become U+FFFD.
std::wstring Utf16(std::string_view wtf8);

// The code point whose UTF-8 starts at text[at], and its length in bytes; a length of 0 for
// a byte that starts none. Surrogates are taken, as WTF-8 has them, only when asked for.
struct CodePoint {
  std::uint32_t value;
  std::size_t length;
};
CodePoint DecodeAt(std::string_view text, std::size_t at, bool surrogates);

// Whether text is WTF-8: UTF-8, where a surrogate may stand too.
bool IsWtf8(std::string_view text);

// Appends the (generalized) UTF-8 of code point c.
void AppendUtf8(std::string& out, std::uint32_t c);

}  // namespace text
