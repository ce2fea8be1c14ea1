// A fast 64-bit fingerprint of a message fed in pieces, to tell whether two readings of one
// file gave the same bytes: no digest for a list, and nothing that withstands a hostile
// writer (what it compares are two readings of the same file, moments apart). Pieces of any
// sizes give the value the whole message gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace digest {

class Fingerprint {
 public:
  void Update(std::span<const std::byte> bytes);
  std::uint64_t Value() const;

 private:
  void Word(std::uint64_t word);

  std::array<std::uint64_t, 4> lanes_ = {0x9e3779b97f4a7c15, 0xc2b2ae3d27d4eb4f, 0x165667b19e3779f9,
                                         0x27d4eb2f165667c5};
  std::uint64_t length_ = 0;  // bytes fed
  std::uint64_t words_ = 0;   // whole words fed
  std::array<std::byte, 8> carry_{};  // bytes after the last whole word
};

}  // namespace digest
