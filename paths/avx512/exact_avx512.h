// The int kernel's set-up in zmm registers: Shoup multipliers and modular
// products of eight lanes at once, exact, from each lane's reciprocal
// (paths/avx2/exact_avx2.h: exact_divisor), for every p below 2^62.
//
// The multiplier w' = floor(w * 2^64 / p) of w < p, with d = p << s
// (s = clz(p) >= 2, so d has its top bit set) and m = 2^64 + v =
// floor((2^128 - 1) / d), the lane's reciprocal. With u = w << s < d:
//   w * 2^64 / p = u * 2^64 / d = Q_r,   w' = floor(Q_r).
// Estimate e = floor(u * m / 2^64) = u + floor(u * v / 2^64) (the high
// half of u*v). Since m <= (2^128 - 1)/d < 2^128/d, e <= Q_r; since
// m > (2^128 - 1)/d - 1,
//   u * m / 2^64 > Q_r - u * (1 + 1/d) / 2^64 > Q_r - 1,
// because u <= d - 2^s gives u + u/d < u + 1 <= d < 2^64. So e is w' or
// w' - 1, and e < 2^64 (w < p keeps w' below 2^64): u + high(u*v) does
// not wrap. The remainder R = w * 2^64 - e * p lies in [0, 2p), below 2^63,
// and w * 2^64 is 0 mod 2^64, so R = -(e * p) mod 2^64 from vpmullq's low
// half alone; R >= p exactly when e = w' - 1. One masked increment.
#pragma once

#include <cstdint>

#include "paths/avx512/avx512_lanes.h"
#include "paths/avx512/int_avx512.h"

// Eight lanes' moduli with their reciprocals: p, the shift s and v.
struct lane_moduli_avx512 {
  __m512i p, shift, v;
};

// floor(w * 2^64 / p) per lane, for w < p < 2^62.
KELVARIN_AVX512_INLINE __m512i shoup_multiplier_avx512(__m512i w, const lane_moduli_avx512 &m)
{
  __m512i u = _mm512_sllv_epi64(w, m.shift);
  __m512i e = _mm512_add_epi64(u, high_product_avx512(u, m.v));
  __m512i r = _mm512_sub_epi64(_mm512_setzero_si512(), _mm512_mullo_epi64(e, m.p));
  return _mm512_mask_sub_epi64(e, _mm512_cmpge_epu64_mask(r, m.p), e, _mm512_set1_epi64(-1));
}

// a*b mod p per lane, for a, b < p < 2^62: Shoup's product by b's multiplier.
KELVARIN_AVX512_INLINE __m512i mulmod_avx512(__m512i a, __m512i b, const lane_moduli_avx512 &m)
{
  return int_product_avx512(a, b, shoup_multiplier_avx512(b, m), m.p);
}
