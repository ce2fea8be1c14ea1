#include "text/wtf8.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Wtf8, RoundTripsEveryNameExactly) {
  const struct {
    std::wstring utf16;
    std::string wtf8;
  } kCases[] = {
      {L"", ""},
      {L"a.txt", "a.txt"},
      {L"\x4e2d\x6587", "\xe4\xb8\xad\xe6\x96\x87"},                  // 中文
      {{wchar_t(0xd83d), wchar_t(0xde00)}, "\xf0\x9f\x98\x80"},       // U+1F600, a pair
      {{wchar_t(0xd800)}, "\xed\xa0\x80"},                            // lone high surrogate
      {{L'a', wchar_t(0xdfff), L'b'}, "a\xed\xbf\xbf" "b"},           // lone low surrogate
      {{wchar_t(0xdc00), wchar_t(0xd800)}, "\xed\xb0\x80\xed\xa0\x80"},  // low before high
      {{wchar_t(0xd83d), L'x'}, "\xed\xa0\xbdx"},                     // high without its low
      {{wchar_t(0xffff), wchar_t(0x7ff), wchar_t(0x80)}, "\xef\xbf\xbf\xdf\xbf\xc2\x80"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Wtf8(c.utf16), c.wtf8);
    EXPECT_EQ(Utf16(c.wtf8), c.utf16) << c.wtf8;
  }
}

TEST(Wtf8, BytesThatAreNotWtf8BecomeReplacementCharacters) {
  const std::wstring kBad = {wchar_t(0xfffd)};
  EXPECT_EQ(Utf16("\xff"), kBad);
  EXPECT_EQ(Utf16("\xc0\xaf"), kBad + kBad);         // overlong
  EXPECT_EQ(Utf16("\xe4\xb8"), kBad + kBad);         // cut short
  EXPECT_EQ(Utf16("\xf4\x90\x80\x80"), kBad + kBad + kBad + kBad);  // past U+10FFFF
}

}  // namespace
}  // namespace text
