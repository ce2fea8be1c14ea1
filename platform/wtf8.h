// Windows names are UTF-16 that need not be valid: a name may hold an unpaired surrogate.
// The tool carries them as WTF-8, which is UTF-8 for every valid name and gives an unpaired
// surrogate its generalized UTF-8 bytes, so that every name converts back exactly.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Code units are UTF-16 units, also where wchar_t is wider.
std::string Wtf8(std::wstring_view utf16);

// Bytes that are not WTF-8 become U+FFFD.
std::wstring Utf16(std::string_view wtf8);

}  // namespace platform
