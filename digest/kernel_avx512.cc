// AVX-512VL: one instruction computes each round's function (ternary logic), one rotates.
// Compiled with -mavx512f -mavx512vl; run only where the CPU has them. Only 128- and 256-bit
// registers are used.
#include <bit>
#include <cstring>

// GCC 12's avx512fintrin.h reads a register it leaves undefined on purpose and warns that it
// may be, or (optimized as -O2 does) is, used uninitialized (GCC bug 105593, fixed in 13):
// silenced for that header alone, which only this file uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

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
  static V Keep(std::uint32_t active, V now, V before) {
    return _mm256_mask_blend_epi32(static_cast<__mmask8>(active), before, now);
  }
};

// Sixteen lanes in a 512-bit register.
using Z = __m512i;

// The 64-byte blocks of sixteen lanes, one row per register, become sixteen registers of one
// word each: two shuffles of 32- and 64-bit words within each 128 bits, then two of the
// 128-bit quarters.
inline void Transpose16(Z r[16]) {
  Z a[16], b[16];
  for (int k = 0; k < 8; ++k) {
    a[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  // b[4m + s] holds, in quarter q, word 4q + s of rows 4m to 4m + 3.
  for (int m = 0; m < 4; ++m) {
    b[4 * m] = _mm512_unpacklo_epi64(a[4 * m], a[4 * m + 2]);
    b[4 * m + 1] = _mm512_unpackhi_epi64(a[4 * m], a[4 * m + 2]);
    b[4 * m + 2] = _mm512_unpacklo_epi64(a[4 * m + 1], a[4 * m + 3]);
    b[4 * m + 3] = _mm512_unpackhi_epi64(a[4 * m + 1], a[4 * m + 3]);
  }
  // Word 4q + s: quarter q of b[s], b[4 + s], b[8 + s], b[12 + s].
  for (int s = 0; s < 4; ++s) {
    const Z e0 = _mm512_shuffle_i32x4(b[s], b[4 + s], 0x44);
    const Z e1 = _mm512_shuffle_i32x4(b[s], b[4 + s], 0xee);
    const Z e2 = _mm512_shuffle_i32x4(b[8 + s], b[12 + s], 0x44);
    const Z e3 = _mm512_shuffle_i32x4(b[8 + s], b[12 + s], 0xee);
    r[s] = _mm512_shuffle_i32x4(e0, e2, 0x88);
    r[4 + s] = _mm512_shuffle_i32x4(e0, e2, 0xdd);
    r[8 + s] = _mm512_shuffle_i32x4(e1, e3, 0x88);
    r[12 + s] = _mm512_shuffle_i32x4(e1, e3, 0xdd);
  }
}

// One group of sixteen lanes: where its messages are and its chaining values.
struct Group {
  const std::byte* in[16];
  std::size_t stride[16];  // 64, or 0 for a lane without a message
  __mmask16 active;
  Z a, b, c, d;
  Z a_in, b_in, c_in, d_in;
  alignas(64) Z w[16];  // the words of the block under way
};

inline void LoadGroup(Group& g, std::size_t block) {
  for (int lane = 0; lane < 16; ++lane) {
    g.w[lane] = _mm512_loadu_si512(g.in[lane] + g.stride[lane] * block);
  }
  Transpose16(g.w);
}

template <int step, std::size_t groups>
inline void Step16(Group (&g)[groups]) {
  for (std::size_t i = 0; i < groups; ++i) {
    Z t = _mm512_add_epi32(g[i].a, _mm512_add_epi32(g[i].w[WordOf(step)], _mm512_set1_epi32(static_cast<int>(kConstant[step]))));
    __asm__("" : "+v"(t));
    t = _mm512_add_epi32(t, _mm512_ternarylogic_epi32(g[i].d, g[i].b, g[i].c, kRoundTable[step / 16]));
    t = _mm512_add_epi32(_mm512_rol_epi32(t, kRotation[step]), g[i].b);
    g[i].a = g[i].d;
    g[i].d = g[i].c;
    g[i].c = g[i].b;
    g[i].b = t;
  }
}

template <std::size_t groups, int... step>
inline void Steps16(Group (&g)[groups], std::integer_sequence<int, step...>) {
  (Step16<step>(g), ...);
}

template <std::size_t groups>
inline void RunLanes16(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active) {
  Group g[groups];
  for (std::size_t i = 0; i < groups; ++i) {
    g[i].active = static_cast<__mmask16>(active >> (16 * i));
    for (std::size_t lane = 0; lane < 16; ++lane) {
      const bool on = (g[i].active >> lane & 1) != 0;
      g[i].in[lane] = on ? in[16 * i + lane] : kNoMessage;
      g[i].stride[lane] = on ? 64 : 0;
    }
    g[i].a = g[i].a_in = _mm512_load_si512(state.words[0] + 16 * i);
    g[i].b = g[i].b_in = _mm512_load_si512(state.words[1] + 16 * i);
    g[i].c = g[i].c_in = _mm512_load_si512(state.words[2] + 16 * i);
    g[i].d = g[i].d_in = _mm512_load_si512(state.words[3] + 16 * i);
  }
  for (std::size_t block = 0; block < blocks; ++block) {
    Z a0[groups], b0[groups], c0[groups], d0[groups];
    for (std::size_t i = 0; i < groups; ++i) {
      LoadGroup(g[i], block);
      a0[i] = g[i].a, b0[i] = g[i].b, c0[i] = g[i].c, d0[i] = g[i].d;
    }
    Steps16(g, std::make_integer_sequence<int, 64>());
    for (std::size_t i = 0; i < groups; ++i) {
      g[i].a = _mm512_add_epi32(g[i].a, a0[i]);
      g[i].b = _mm512_add_epi32(g[i].b, b0[i]);
      g[i].c = _mm512_add_epi32(g[i].c, c0[i]);
      g[i].d = _mm512_add_epi32(g[i].d, d0[i]);
    }
  }
  for (std::size_t i = 0; i < groups; ++i) {
    _mm512_store_si512(state.words[0] + 16 * i, _mm512_mask_blend_epi32(g[i].active, g[i].a_in, g[i].a));
    _mm512_store_si512(state.words[1] + 16 * i, _mm512_mask_blend_epi32(g[i].active, g[i].b_in, g[i].b));
    _mm512_store_si512(state.words[2] + 16 * i, _mm512_mask_blend_epi32(g[i].active, g[i].c_in, g[i].c));
    _mm512_store_si512(state.words[3] + 16 * i, _mm512_mask_blend_epi32(g[i].active, g[i].d_in, g[i].d));
  }
}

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

void LanesAvx512(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active) {
  RunLanes<Avx512>(state, in, blocks, active);
}

void LanesAvx512x16(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active) {
  RunLanes16<1>(state, in, blocks, active);
}

void LanesAvx512x32(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active) {
  RunLanes16<2>(state, in, blocks, active);
}

}  // namespace digest::kernels
