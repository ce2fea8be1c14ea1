#include "digest/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace digest {
namespace {

std::string HexOf(std::string_view text) {
  Md5 md5;
  md5.Update(std::as_bytes(std::span(text)));
  const Md5Hex hex = ToHex(md5.Final());
  return std::string(hex.begin(), hex.end());
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string_view input;
    std::string_view digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HexOf(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::string whole = HexOf(data);
  for (std::size_t piece : {1, 3, 63, 64, 65, 127, 999}) {
    Md5 md5;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      md5.Update(std::as_bytes(std::span(data).subspan(at, std::min(piece, data.size() - at))));
    }
    const Md5Hex hex = ToHex(md5.Final());
    EXPECT_EQ(std::string(hex.begin(), hex.end()), whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace digest
