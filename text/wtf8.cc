/*
 * Converts between UTF-16 and WTF-8, one code point at a time. DecodeAt does the checking for both
 * Utf16 and IsWtf8 and reports failure only by a length of 0, which callers must test before they
 * advance. AppendUtf8 and Put are the encoders and check nothing, so surrogates pass through them.
 */
#include "text/wtf8.h"

#include <cstdint>

namespace text {
namespace {

bool IsHigh(std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool IsLow(std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

namespace {

void Put(std::wstring& out, std::uint32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    // U+1F600 leaves 0xf600: the upper ten bits, 0x3d, give 0xd83d and the lower ten, 0x200, give
    // 0xde00.
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xd800 | c >> 10));
    out.push_back(static_cast<wchar_t>(0xdc00 | (c & 0x3ff)));
  }
}

}  // namespace

// Needs at < text.size(): the first byte is read unchecked, and the subtraction below relies on
// it.
CodePoint DecodeAt(std::string_view text, std::size_t at, bool surrogates) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t b0 = byte(0);
  std::size_t length;
  std::uint32_t c, min;
  if (b0 < 0x80) return {b0, 1};
  // 0xc0 and 0xc1 are left out, as they could only start overlong forms of ASCII.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, c = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, c = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() - at < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    c = c << 6 | (byte(i) & 0x3f);
  }
  // Refuses what the lead byte alone cannot: e0 80 af gives 0x2f, below its min of 0x800, and f4
  // 90 80 80 gives 0x110000.
  if (c < min || c > 0x10ffff || (!surrogates && c >= 0xd800 && c <= 0xdfff)) return {0, 0};
  return {c, length};
}

bool IsWtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : DecodeAt(text, at, true).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Wtf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto u = static_cast<std::uint32_t>(utf16[i]) & 0xffff;
    // A high surrogate is joined only with a low one right after it, which ++i then consumes;
    // otherwise it is written alone and the next unit is read afresh.
    if (IsHigh(u) && i + 1 < utf16.size() && IsLow(static_cast<std::uint32_t>(utf16[i + 1]))) {
      AppendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (static_cast<std::uint32_t>(utf16[++i]) - 0xdc00));
    } else {
      AppendUtf8(out, u);  // an unpaired surrogate too
    }
  }
  return out;
}

std::wstring Utf16(std::string_view wtf8) {
  std::wstring out;
  out.reserve(wtf8.size());
  for (std::size_t at = 0; at < wtf8.size();) {
    const auto [c, length] = DecodeAt(wtf8, at, /*surrogates=*/true);
    if (length == 0) {
      Put(out, 0xfffd);
      // Steps over one byte, not the whole broken sequence, so e4 b8 cut short gives two U+FFFD
      // and a valid character after a bad byte is still found.
      ++at;
      continue;
    }
    Put(out, c);
    at += length;
  }
  return out;
}

}  // namespace text
