// Inputs for checking one MD5 against another.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace digest {

// Every length up to five blocks, and around the size of the read buffer.
inline std::vector<std::size_t> DifferentialLengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n = 32768 - 130; n <= 32768 + 130; ++n) lengths.push_back(n);
  return lengths;
}

inline std::vector<std::byte> RandomBytes(std::size_t size, std::mt19937& rng) {
  std::vector<std::byte> data(size);
  for (std::byte& b : data) b = std::byte(rng());
  return data;
}

}  // namespace digest
