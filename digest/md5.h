// MD5 (RFC 1321), fed incrementally: Md5 m; m.Update(...)...; m.Final().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace digest {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
 public:
  void Update(std::span<const std::byte> data);
  // Ends the computation; the object must not be updated afterwards.
  Md5Digest Final();

 private:
  std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::uint64_t length_ = 0;  // bytes fed so far
  std::array<std::byte, 64> block_{};
};

// The digest as 32 lowercase hexadecimal digits.
using Md5Hex = std::array<char, 32>;
Md5Hex ToHex(const Md5Digest& digest);

}  // namespace digest
