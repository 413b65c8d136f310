// The int kernel of the AVX2 path: residues in [0, p) in 64-bit lanes, for
// every p > nmax below 2^62. Each table value w in [0, p) comes with Shoup's
// multiplier w' = floor(w * 2^64 / p), formed once per batch by one 128/64
// division, and then
//   q = floor(x * w' / 2^64),   r = x*w - q*p  (mod 2^64).
// Since w*2^64/p - 1 < w' <= w*2^64/p and x < 2^64, x*w/p - 1 < q <= x*w/p,
// so r lies in [0, 2p), below 2^63 for p < 2^62: one conditional
// subtraction, decided by a signed comparison, ends in [0, p). Only the low
// 64 bits of x*w and q*p are needed, three 32x32-bit lane products each;
// the high half of x*w' takes four.
//
// The test compares with both signs' residues: r = n or r = p - n.
#pragma once

#include <cstdint>

#include "paths/avx2/avx2_lanes.h"

struct int_modulus {
  __m256i p, p_high;
};

KELVARIN_AVX2_INLINE __m256i int_product_avx2(__m256i x, __m256i w, __m256i wp, const int_modulus &m)
{
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  __m256i x_high = _mm256_srli_epi64(x, 32);
  __m256i wp_high = _mm256_srli_epi64(wp, 32);
  // q: the high half of x*w', carries included. x < 2^62, so x_high < 2^30.
  __m256i ll = _mm256_mul_epu32(x, wp);
  __m256i lh = _mm256_mul_epu32(x, wp_high);
  __m256i hl = _mm256_mul_epu32(x_high, wp);
  __m256i hh = _mm256_mul_epu32(x_high, wp_high);
  __m256i t = _mm256_add_epi64(lh, _mm256_srli_epi64(ll, 32));          // below 2^64 - 2^32
  __m256i u = _mm256_add_epi64(hl, _mm256_and_si256(t, low32));         // below 2^63
  __m256i q = _mm256_add_epi64(_mm256_add_epi64(hh, _mm256_srli_epi64(t, 32)), _mm256_srli_epi64(u, 32));
  // r = x*w - q*p mod 2^64, in [0, 2p).
  __m256i w_high = _mm256_srli_epi64(w, 32);
  __m256i q_high = _mm256_srli_epi64(q, 32);
  __m256i low = _mm256_sub_epi64(_mm256_mul_epu32(x, w), _mm256_mul_epu32(q, m.p));
  __m256i cross = _mm256_sub_epi64(_mm256_add_epi64(_mm256_mul_epu32(x, w_high), _mm256_mul_epu32(x_high, w)),
                                   _mm256_add_epi64(_mm256_mul_epu32(q, m.p_high), _mm256_mul_epu32(q_high, m.p)));
  __m256i r = _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
  __m256i below = _mm256_cmpgt_epi64(m.p, r);
  return _mm256_sub_epi64(r, _mm256_andnot_si256(below, m.p));
}

KELVARIN_AVX2_INLINE __m256i int_matches_avx2(__m256i x, __m256i n, __m256i p)
{
  return _mm256_or_si256(_mm256_cmpeq_epi64(x, n), _mm256_cmpeq_epi64(x, _mm256_sub_epi64(p, n)));
}

