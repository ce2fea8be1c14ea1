// Eight lanes with AVX2. Compiled with -mavx2; run only where the CPU has it.
#include "digest/lanes_simd.h"

namespace digest::kernels {
namespace {

struct Avx2 {
  // Each adds the round's function of b, c and d to t, so that little waits for b.
  template <int round>
  static V AddRound(V t, V b, V c, V d) {
    if constexpr (round == 0) {  // d ^ (b & (c ^ d))
      return Add(t, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))));
    } else if constexpr (round == 1) {  // (b & d) + (c & ~d): the second half waits for no b
      return Add(Add(t, _mm256_andnot_si256(d, c)), _mm256_and_si256(b, d));
    } else if constexpr (round == 2) {  // b ^ c ^ d
      return Add(t, _mm256_xor_si256(b, _mm256_xor_si256(c, d)));
    } else {  // c ^ (b | ~d)
      const V not_d = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
      return Add(t, _mm256_xor_si256(c, _mm256_or_si256(b, not_d)));
    }
  }
  template <int s>
  static V Rotl(V x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
  }
  static V Keep(std::uint32_t active, V now, V before) {
    const V bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const V on = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), bits), bits);
    return _mm256_blendv_epi8(before, now, on);
  }
};

}  // namespace

void LanesAvx2(LaneState& state, const std::byte* const* in, std::size_t blocks, std::uint32_t active) {
  RunLanes<Avx2>(state, in, blocks, active);
}

}  // namespace digest::kernels
