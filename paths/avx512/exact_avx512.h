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

// The reciprocal v = floor((2^128 - 1)/d) - 2^64 of d in [2^63, 2^64), as
// exact_divisor_of makes it with a division, from doubles and two exact
// corrections. Write X - 1 for 2^128 - 1 and T(v) = X - 1 - (2^64 + v)*d,
// which ~((2^64 + v)*d) gives in two's complement over 128 bits: its high
// word ~(d + high(v*d)), its low word ~(v*d).
//   1. v0 from RN(RN(2^128 / RN(d)) - 2^64), at most 2^64 - 2^11: both
//      roundings and RN(d) keep it within 2^14 of v, so |T(v0)| < 2^78.
//   2. delta = floor(T(v0) / d) in doubles: the high word (|.| < 2^14) is
//      exact, the low word and the sum are off by under 2^26 of 2^78, and
//      d by a relative 2^-53, so the quotient is off by under 2^-30: its
//      floor is floor(T(v0)/d) or one beside it.
//   3. v1 = v0 + delta (at most 2^64 - 1) has T(v1) in [-d, 2d); v is v1 - 1 where T(v1) < 0
//      (its high word negative), v1 + 1 where T(v1) >= d (the high word 1,
//      or 0 with the low word at least d), else v1.
KELVARIN_AVX512_INLINE __m512i reciprocal_avx512(__m512i d)
{
  const __m512d two_64 = _mm512_set1_pd(18446744073709551616.0);
  __m512d d_fp = _mm512_cvtepu64_pd(d);
  __m512d v_fp = _mm512_sub_pd(_mm512_div_pd(_mm512_mul_pd(two_64, two_64), d_fp), two_64);
  __m512i v = _mm512_cvttpd_epu64(_mm512_min_pd(v_fp, _mm512_set1_pd(18446744073709549568.0)));   // 2^64 - 2^11
  // T(v0) / d.
  __m512i t_high = _mm512_xor_si512(_mm512_add_epi64(d, high_product_avx512(v, d)), _mm512_set1_epi64(-1));
  __m512i t_low = _mm512_xor_si512(_mm512_mullo_epi64(v, d), _mm512_set1_epi64(-1));
  __m512d t_fp = _mm512_fmadd_pd(_mm512_cvtepi64_pd(t_high), two_64, _mm512_cvtepu64_pd(t_low));
  __m512d delta = _mm512_roundscale_pd(_mm512_div_pd(t_fp, d_fp), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  __m512i step = _mm512_cvtpd_epi64(delta), v1 = _mm512_add_epi64(v, step);
  // Past 2^64 only for d = 2^63, whose v is 2^64 - 1 (T(v0)/d falls just
  // below a whole number there): elsewhere v <= 2^64 - 3.
  __mmask8 past = _mm512_mask_cmplt_epu64_mask(_mm512_cmpgt_epi64_mask(step, _mm512_setzero_si512()), v1, v);
  v = _mm512_mask_mov_epi64(v1, past, _mm512_set1_epi64(-1));
  // T(v1) in [-d, 2d): its high word is -1, 0 or 1.
  t_high = _mm512_xor_si512(_mm512_add_epi64(d, high_product_avx512(v, d)), _mm512_set1_epi64(-1));
  t_low = _mm512_xor_si512(_mm512_mullo_epi64(v, d), _mm512_set1_epi64(-1));
  __mmask8 below = _mm512_cmplt_epi64_mask(t_high, _mm512_setzero_si512());
  __mmask8 above = _mm512_cmpgt_epi64_mask(t_high, _mm512_setzero_si512()) |
                   _mm512_mask_cmpge_epu64_mask(_mm512_cmpeq_epi64_mask(t_high, _mm512_setzero_si512()), t_low, d);
  v = _mm512_mask_sub_epi64(v, below, v, _mm512_set1_epi64(1));
  return _mm512_mask_add_epi64(v, above, v, _mm512_set1_epi64(1));
}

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
