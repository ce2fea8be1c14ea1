/*
 * Computes a 64-bit hash of a byte stream that does not depend on how the stream is split into
 * calls: Update deals 8-byte words to four lanes in turn, and Value folds the lanes together
 * without changing the state.
 */
#include "digest/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace digest {
namespace {

constexpr std::uint64_t kOdd = 0x9fb21c651e98df25;

// Puts the first byte lowest, so the value is the same on any byte order.
std::uint64_t Load(const std::byte* at) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | std::to_integer<std::uint64_t>(at[i]);
  return word;
}

// splitmix64's last steps: every bit of the value moves every bit of the result.
std::uint64_t Mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

}  // namespace

void Fingerprint::Word(std::uint64_t word) {
  std::uint64_t& lane = lanes_[words_++ & 3];
  lane = std::rotl((lane ^ word) * kOdd, 31);
}

void Fingerprint::Update(std::span<const std::byte> bytes) {
  std::size_t at = 0;
  // Fills up the word begun earlier: with 3 bytes carried, the next 5 complete it.
  if (const std::size_t have = length_ % 8; have != 0) {
    at = std::min(bytes.size(), 8 - have);
    std::memcpy(carry_.data() + have, bytes.data(), at);
    if (have + at == 8) Word(Load(carry_.data()));
  }
  for (; bytes.size() - at >= 8; at += 8) Word(Load(bytes.data() + at));
  std::memcpy(carry_.data(), bytes.data() + at, bytes.size() - at);
  length_ += bytes.size();
}

std::uint64_t Fingerprint::Value() const {
  std::array<std::byte, 8> tail{};
  std::memcpy(tail.data(), carry_.data(), length_ % 8);
  // The length tells a zero-padded tail from real zero bytes at the end.
  std::uint64_t h = Mix(length_ ^ Load(tail.data()));
  for (const std::uint64_t lane : lanes_) h = Mix(h ^ lane);
  return h;
}

}  // namespace digest
