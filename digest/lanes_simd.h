// Eight messages side by side in the 32-bit lanes of 256-bit registers. Included by one file
// per instruction set, each compiled for it: everything here has internal linkage, so that
// each file keeps its own code.
#pragma once

#include <immintrin.h>

#include <utility>

#include "digest/kernels.h"

namespace digest::kernels {
namespace {

using V = __m256i;

inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }

// The words of eight rows, one row per register, become eight registers of one word each.
inline void Transpose(V r[8]) {
  const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Keeps the compiler from moving additions across this point: it would otherwise add the
// message word to the round function, after b is known, instead of to a, before.
inline void Pin(V& v) { __asm__("" : "+v"(v)); }

inline constexpr std::size_t kLanes = 8;

// Each step's constant in every lane, so that it is added straight from memory.
struct alignas(32) LaneConstants {
  std::uint32_t words[64][kLanes];
};
inline constexpr LaneConstants kLaneConstants = [] {
  LaneConstants k{};
  for (int step = 0; step < 64; ++step) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) k.words[step][lane] = kConstant[step];
  }
  return k;
}();

// What a lane without a message reads: one block, again and again.
alignas(64) inline constexpr std::byte kNoMessage[64] = {};

// One step of 64. Ops gives the round function added to a, and the rotation.
template <class Ops, int step>
inline void Step(V& a, V& b, V& c, V& d, const V* w) {
  const V k = _mm256_load_si256(reinterpret_cast<const V*>(kLaneConstants.words[step]));
  V t = Add(a, Add(w[WordOf(step)], k));
  Pin(t);
  t = Ops::template AddRound<step / 16>(t, b, c, d);
  t = Add(Ops::template Rotl<kRotation[step]>(t), b);
  a = d;
  d = c;
  c = b;
  b = t;
}

template <class Ops, int... step>
inline void Steps(V& a, V& b, V& c, V& d, const V* w, std::integer_sequence<int, step...>) {
  (Step<Ops, step>(a, b, c, d, w), ...);
}

// The words of the block at offset in each lane (a lane without a message: stride 0), lanes
// side by side.
inline void LoadWords(const std::byte* const in[kLanes], const std::size_t stride[kLanes], std::size_t block,
                      V w[16]) {
  for (int half = 0; half < 2; ++half) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      w[8 * half + lane] =
          _mm256_loadu_si256(reinterpret_cast<const V*>(in[lane] + stride[lane] * block + 32 * half));
    }
    Transpose(w + 8 * half);
  }
}

// Lanes whose bit is clear in `active` read no message and keep their chaining values: Keep
// gives back the new value where a lane is active, the old one where it is not.
template <class Ops>
inline void RunLanes(LaneState& state, const std::byte* const* given, std::size_t blocks, std::uint32_t active) {
  const std::byte* in[kLanes];
  std::size_t stride[kLanes];
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const bool on = (active >> lane & 1) != 0;
    in[lane] = on ? given[lane] : kNoMessage;
    stride[lane] = on ? 64 : 0;
  }
  V a = _mm256_load_si256(reinterpret_cast<const V*>(state.words[0]));
  V b = _mm256_load_si256(reinterpret_cast<const V*>(state.words[1]));
  V c = _mm256_load_si256(reinterpret_cast<const V*>(state.words[2]));
  V d = _mm256_load_si256(reinterpret_cast<const V*>(state.words[3]));
  const V a_in = a, b_in = b, c_in = c, d_in = d;
  V w[2][16];
  if (blocks != 0) LoadWords(in, stride, 0, w[0]);
  for (std::size_t block = 0; block < blocks; ++block) {
    // The next block's words are loaded before this block's steps, which form one long
    // chain that the loads need nothing of.
    if (block + 1 < blocks) LoadWords(in, stride, block + 1, w[(block + 1) % 2]);
    const V a0 = a, b0 = b, c0 = c, d0 = d;
    Steps<Ops>(a, b, c, d, w[block % 2], std::make_integer_sequence<int, 64>());
    a = Add(a, a0);
    b = Add(b, b0);
    c = Add(c, c0);
    d = Add(d, d0);
  }
  _mm256_store_si256(reinterpret_cast<V*>(state.words[0]), Ops::Keep(active, a, a_in));
  _mm256_store_si256(reinterpret_cast<V*>(state.words[1]), Ops::Keep(active, b, b_in));
  _mm256_store_si256(reinterpret_cast<V*>(state.words[2]), Ops::Keep(active, c, c_in));
  _mm256_store_si256(reinterpret_cast<V*>(state.words[3]), Ops::Keep(active, d, d_in));
}

}  // namespace
}  // namespace digest::kernels
