// The portable kernels: plain C++ for every CPU.
#include <bit>
#include <cstring>

#include "digest/kernels.h"

namespace digest::kernels {
namespace {

// Hashes 64-byte blocks with MD5 in plain 32-bit arithmetic. CompressPortable takes the four state
// words through 64 steps per block, and LanesPortable gives the lane interface by calling it for
// one lane after another. Each step template writes only its first argument, so the calls rotate
// the argument order instead of moving words between variables. Message words are read through
// memcpy, so the input needs no alignment, and are swapped on big-endian CPUs because MD5 is
// little-endian.
inline std::uint32_t Load32(const std::byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// MD5 is one long dependency chain through the newest state word (b below). Each step adds
// the message word and constant to the oldest word first, so that only the boolean function's
// last operations, one add, the rotate and the final add wait for b. G is written as the sum
// of two disjoint halves, so (c & ~d) does not wait for b either.
template <int s>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t xt) {
  a += xt;
  // Each bit of b picks the bit of c where it is 1 and of d where it is 0: d ^ (c ^ d) is c, and d
  // ^ 0 is d.
  a += d ^ (b & (c ^ d));
  a = std::rotl(a, s) + b;
}

template <int s>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t xt) {
  a += xt;
  // With the four bits b = 1100, c = 1010, d = 0110 this half is 1000 and the next 0100. No bit is
  // set in both, so adding them makes no carry and gives 1100, the same as OR.
  a += c & ~d;
  a += b & d;
  a = std::rotl(a, s) + b;
}

template <int s>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t xt) {
  a += xt;
  // The brackets let c ^ d be computed before b is known.
  a += b ^ (c ^ d);
  a = std::rotl(a, s) + b;
}

template <int s>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t xt) {
  a += xt;
  // Gives c where b is 0 and d is 1, and the complement of c everywhere else.
  a += c ^ (b | ~d);
  a = std::rotl(a, s) + b;
}

}  // namespace

void CompressPortable(std::uint32_t state[4], const std::byte* p, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // With no blocks, end equals p, the loop is skipped and the state is written back unchanged.
  const std::byte* const end = p + 64 * blocks;
  for (; p != end; p += 64) {
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // Words are loaded where they are used: kept in registers they crowd out the state.
    auto x = [p](int i) { return Load32(p + 4 * i); };

    // The word a call writes is passed as b in the next: a is written here, then stands second in
    // the call for d. After four calls the names are back in their places, so each round of
    // sixteen ends as it began.
    StepF<7>(a, b, c, d, x(0) + 0xd76aa478);
    StepF<12>(d, a, b, c, x(1) + 0xe8c7b756);
    StepF<17>(c, d, a, b, x(2) + 0x242070db);
    StepF<22>(b, c, d, a, x(3) + 0xc1bdceee);
    StepF<7>(a, b, c, d, x(4) + 0xf57c0faf);
    StepF<12>(d, a, b, c, x(5) + 0x4787c62a);
    StepF<17>(c, d, a, b, x(6) + 0xa8304613);
    StepF<22>(b, c, d, a, x(7) + 0xfd469501);
    StepF<7>(a, b, c, d, x(8) + 0x698098d8);
    StepF<12>(d, a, b, c, x(9) + 0x8b44f7af);
    StepF<17>(c, d, a, b, x(10) + 0xffff5bb1);
    StepF<22>(b, c, d, a, x(11) + 0x895cd7be);
    StepF<7>(a, b, c, d, x(12) + 0x6b901122);
    StepF<12>(d, a, b, c, x(13) + 0xfd987193);
    StepF<17>(c, d, a, b, x(14) + 0xa679438e);
    StepF<22>(b, c, d, a, x(15) + 0x49b40821);

    // Words now go in steps of five from word 1, modulo 16: 1, 6, 11, 0. This is the order WordOf
    // computes for the table-driven kernels, and the two must agree.
    StepG<5>(a, b, c, d, x(1) + 0xf61e2562);
    StepG<9>(d, a, b, c, x(6) + 0xc040b340);
    StepG<14>(c, d, a, b, x(11) + 0x265e5a51);
    StepG<20>(b, c, d, a, x(0) + 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x(5) + 0xd62f105d);
    StepG<9>(d, a, b, c, x(10) + 0x02441453);
    StepG<14>(c, d, a, b, x(15) + 0xd8a1e681);
    StepG<20>(b, c, d, a, x(4) + 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x(9) + 0x21e1cde6);
    StepG<9>(d, a, b, c, x(14) + 0xc33707d6);
    StepG<14>(c, d, a, b, x(3) + 0xf4d50d87);
    StepG<20>(b, c, d, a, x(8) + 0x455a14ed);
    StepG<5>(a, b, c, d, x(13) + 0xa9e3e905);
    StepG<9>(d, a, b, c, x(2) + 0xfcefa3f8);
    StepG<14>(c, d, a, b, x(7) + 0x676f02d9);
    StepG<20>(b, c, d, a, x(12) + 0x8d2a4c8a);

    // Steps of three from word 5: 5, 8, 11, 14, 1.
    StepH<4>(a, b, c, d, x(5) + 0xfffa3942);
    StepH<11>(d, a, b, c, x(8) + 0x8771f681);
    StepH<16>(c, d, a, b, x(11) + 0x6d9d6122);
    StepH<23>(b, c, d, a, x(14) + 0xfde5380c);
    StepH<4>(a, b, c, d, x(1) + 0xa4beea44);
    StepH<11>(d, a, b, c, x(4) + 0x4bdecfa9);
    StepH<16>(c, d, a, b, x(7) + 0xf6bb4b60);
    StepH<23>(b, c, d, a, x(10) + 0xbebfbc70);
    StepH<4>(a, b, c, d, x(13) + 0x289b7ec6);
    StepH<11>(d, a, b, c, x(0) + 0xeaa127fa);
    StepH<16>(c, d, a, b, x(3) + 0xd4ef3085);
    StepH<23>(b, c, d, a, x(6) + 0x04881d05);
    StepH<4>(a, b, c, d, x(9) + 0xd9d4d039);
    StepH<11>(d, a, b, c, x(12) + 0xe6db99e5);
    StepH<16>(c, d, a, b, x(15) + 0x1fa27cf8);
    StepH<23>(b, c, d, a, x(2) + 0xc4ac5665);

    // Steps of seven from word 0: 0, 7, 14, 5, 12.
    StepI<6>(a, b, c, d, x(0) + 0xf4292244);
    StepI<10>(d, a, b, c, x(7) + 0x432aff97);
    StepI<15>(c, d, a, b, x(14) + 0xab9423a7);
    StepI<21>(b, c, d, a, x(5) + 0xfc93a039);
    StepI<6>(a, b, c, d, x(12) + 0x655b59c3);
    StepI<10>(d, a, b, c, x(3) + 0x8f0ccc92);
    StepI<15>(c, d, a, b, x(10) + 0xffeff47d);
    StepI<21>(b, c, d, a, x(1) + 0x85845dd1);
    StepI<6>(a, b, c, d, x(8) + 0x6fa87e4f);
    StepI<10>(d, a, b, c, x(15) + 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x(6) + 0xa3014314);
    StepI<21>(b, c, d, a, x(13) + 0x4e0811a1);
    StepI<6>(a, b, c, d, x(4) + 0xf7537e82);
    StepI<10>(d, a, b, c, x(11) + 0xbd3af235);
    StepI<15>(c, d, a, b, x(2) + 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x(9) + 0xeb86d391);

    // Adding the values from before the block is part of MD5; the sums are the chaining value the
    // next block starts from.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}


void LanesPortable(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active) {
  for (std::size_t lane = 0; lane < 8; ++lane) {
    // A clear bit skips the lane before in[lane] is read, since that pointer may not be set.
    if (!(active >> lane & 1)) continue;
    std::uint32_t words[4];
    // The state is stored word by word across lanes, so one lane's four words are gathered for the
    // single-message kernel and scattered back afterwards.
    for (int w = 0; w < 4; ++w) words[w] = state.words[w][lane];
    CompressPortable(words, in[lane], blocks);
    for (int w = 0; w < 4; ++w) state.words[w][lane] = words[w];
  }
}

}  // namespace digest::kernels
