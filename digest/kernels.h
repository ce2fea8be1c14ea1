// MD5 compression kernels, chosen at run time from those the CPU can run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace digest::kernels {

// The most lanes a kernel has: two groups of sixteen.
inline constexpr std::size_t kMaxLanes = 32;

// Runs `blocks` 64-byte blocks from `in` through the chaining value.
using Compress = void (*)(std::uint32_t state[4], const std::byte* in, std::size_t blocks);

// Chaining values side by side: word w of lane l is words[w][l].
struct LaneState {
  alignas(64) std::uint32_t words[4][kMaxLanes];
};

// Runs `blocks` blocks through every lane whose bit is set in `active`, lane l reading from
// in[l] on. A lane whose bit is clear keeps its chaining value, and its in[l] is not read.
using CompressLanes = void (*)(LaneState& state, const std::byte* const* in, std::size_t blocks,
                               std::uint32_t active);

template <class F>
struct Kernel {
  const char* name;
  F run;
};

struct LaneKernel {
  const char* name;
  std::size_t lanes;
  CompressLanes run;
};

// Every kernel this build has that the CPU can run, the portable one first.
std::span<const Kernel<Compress>> SingleKernels();
std::span<const LaneKernel> LaneKernels();
// Kernels this build has that the CPU cannot run, by name (for tests to say what they skip).
std::span<const char* const> MissingKernels();

// The fastest of each, measured once on first use.
Compress BestSingle();
const LaneKernel& BestLanes();
const char* BestSingleName();

// The kernels themselves.
void CompressPortable(std::uint32_t state[4], const std::byte* in, std::size_t blocks);
void LanesPortable(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active);
void LanesAvx2(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active);
void CompressAvx512(std::uint32_t state[4], const std::byte* in, std::size_t blocks);
void LanesAvx512(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active);
void LanesAvx512x16(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active);
void LanesAvx512x32(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active);

// RFC 1321's tables: the constant, the rotation and the message word of each of 64 steps.
inline constexpr std::uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

inline constexpr std::uint32_t kConstant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

inline constexpr int kRotation[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9,
    14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr int WordOf(int step) {
  if (step < 16) return step;
  if (step < 32) return (1 + 5 * step) % 16;
  if (step < 48) return (5 + 3 * step) % 16;
  return (7 * step) % 16;
}

}  // namespace digest::kernels
