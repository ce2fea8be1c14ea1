/*
 * Cuts a message fed in pieces into 64-byte blocks and runs compress_ over them, straight from the
 * caller's bytes where whole blocks lie there. Between calls length_ % 64 tells how many bytes
 * wait in block_, and Final sends its padding through Update as well.
 */
#include "digest/md5.h"

#include <algorithm>
#include <cstring>

namespace digest {

void Md5::Update(std::span<const std::byte> data) {
  std::size_t used = static_cast<std::size_t>(length_ % 64);
  length_ += data.size();
  if (used != 0) {
    std::size_t take = std::min(data.size(), 64 - used);
    std::memcpy(block_.data() + used, data.data(), take);
    data = data.subspan(take);
    if (used + take < 64) return;
    compress_(state_, block_.data(), 1);
  }
  const std::size_t blocks = data.size() / 64;
  if (blocks != 0) compress_(state_, data.data(), blocks);
  data = data.subspan(blocks * 64);
  if (!data.empty()) std::memcpy(block_.data(), data.data(), data.size());
}

Md5Digest Md5::Final() {
  // Taken first, because the Update below adds the padding to length_.
  const std::uint64_t bits = length_ * 8;
  std::array<std::byte, 72> pad{};
  pad[0] = std::byte{0x80};
  const std::size_t used = static_cast<std::size_t>(length_ % 64);
  // With 55 bytes waiting, 1 byte of padding lets the length end this block; with 56 it takes 64,
  // which with the length fills pad's 72 bytes.
  const std::size_t pad_len = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = std::byte(bits >> (8 * i));
  Update(std::span(pad).first(pad_len + 8));

  return DigestOf(state_[0], state_[1], state_[2], state_[3]);
}

Md5Digest DigestOf(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const std::uint32_t words[4] = {a, b, c, d};
  Md5Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = std::uint8_t(words[i] >> (8 * j));
  }
  return digest;
}

Md5Hex ToHex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Md5Hex hex;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace digest
