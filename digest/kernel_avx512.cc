// AVX-512VL: one instruction computes each round's function (ternary logic), one rotates.
// Compiled with -mavx512f -mavx512vl; run only where the CPU has them. Only 128- and 256-bit
// registers are used.
#include <bit>
#include <cstring>

#include "digest/lanes_simd.h"

namespace digest::kernels {
namespace {

// The truth table of f(b, c, d) for the ternary-logic instruction with the operands d, b, c:
// it overwrites its first operand, and a copy of d can be made before b is known.
template <class F>
constexpr int Table(F f) {
  return f(0xcc, 0xaa, 0xf0) & 0xff;
}

constexpr int kRoundTable[4] = {
    Table([](int b, int c, int d) { return (b & c) | (~b & d); }),
    Table([](int b, int c, int d) { return (b & d) | (c & ~d); }),
    Table([](int b, int c, int d) { return b ^ c ^ d; }),
    Table([](int b, int c, int d) { return c ^ (b | ~d); }),
};

struct Avx512 {
  template <int round>
  static V AddRound(V t, V b, V c, V d) {
    return Add(t, _mm256_ternarylogic_epi32(d, b, c, kRoundTable[round]));
  }
  template <int s>
  static V Rotl(V x) {
    return _mm256_rol_epi32(x, s);
  }
};

using X = __m128i;  // a chaining word in its lowest lane

inline std::uint32_t Load32(const std::byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // x86 is little-endian, as MD5
}

template <int step>
inline void SingleStep(X& a, X& b, X& c, X& d, const std::byte* p) {
  // The message word and constant go in off the chain; four operations wait for b.
  const auto xk = static_cast<int>(Load32(p + 4 * WordOf(step)) + kConstant[step]);
  X t = _mm_add_epi32(a, _mm_cvtsi32_si128(xk));
  __asm__("" : "+v"(t));
  t = _mm_add_epi32(t, _mm_ternarylogic_epi32(d, b, c, kRoundTable[step / 16]));
  t = _mm_add_epi32(_mm_rol_epi32(t, kRotation[step]), b);
  a = d;
  d = c;
  c = b;
  b = t;
}

template <int... step>
inline void SingleSteps(X& a, X& b, X& c, X& d, const std::byte* p,
                        std::integer_sequence<int, step...>) {
  (SingleStep<step>(a, b, c, d, p), ...);
}

}  // namespace

void CompressAvx512(std::uint32_t state[4], const std::byte* in, std::size_t blocks) {
  X a = _mm_cvtsi32_si128(static_cast<int>(state[0]));
  X b = _mm_cvtsi32_si128(static_cast<int>(state[1]));
  X c = _mm_cvtsi32_si128(static_cast<int>(state[2]));
  X d = _mm_cvtsi32_si128(static_cast<int>(state[3]));
  for (const std::byte* const end = in + 64 * blocks; in != end; in += 64) {
    const X a0 = a, b0 = b, c0 = c, d0 = d;
    SingleSteps(a, b, c, d, in, std::make_integer_sequence<int, 64>());
    a = _mm_add_epi32(a, a0);
    b = _mm_add_epi32(b, b0);
    c = _mm_add_epi32(c, c0);
    d = _mm_add_epi32(d, d0);
  }
  state[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(a));
  state[1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(b));
  state[2] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c));
  state[3] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(d));
}

void LanesAvx512(LaneState& state, const std::byte* const in[kLanes], std::size_t blocks,
                 unsigned) {
  RunLanes<Avx512>(state, in, blocks);
}

}  // namespace digest::kernels
