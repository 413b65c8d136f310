// The int kernel's product and test in zmm registers: residues in [0, p) in
// 64-bit lanes, every p > nmax below 2^62. Shoup's product with the fixed
// multiplier w' = floor(w * 2^64 / p) of a table value w in [0, p):
//   q = floor(x * w' / 2^64),   r = x*w - q*p  (mod 2^64).
// w*2^64/p - 1 < w' <= w*2^64/p and x < 2^64 give x*w/p - 1 < q <= x*w/p,
// so r = x*w - q*p lies in [0, 2p), below 2^63 for p < 2^62, and its low
// 64 bits are all it takes: vpmullq gives them for x*w and q*p directly.
// The high half of x*w' comes from four 32x32-bit vpmuludq partials (IFMA's
// 52-bit products would need two limbs for x up to 2^62 and cost more, and
// the path does not require IFMA).
// One conditional subtraction by an unsigned minimum: for r >= p, r - p is
// the smaller; for r < p it wraps to at least 2^64 - p > r.
//
// The test clears a lane's "unmatched" bit where r = n or r = p - n, each
// comparison masked by the mask itself. A dummy's target 2^63 matches
// neither: every r < 2^62, and p - 2^63 wraps to 2^63 + p.
#pragma once

#include <cstdint>

#include "paths/avx512/avx512_lanes.h"

// The high 64 bits of a*b per lane, carries included, for any a and b:
// four 32x32-bit vpmuludq partials; no sum below overflows, each is at
// most (2^32 - 1)^2 + 2^32 - 1 = 2^64 - 2^32.
KELVARIN_AVX512_INLINE __m512i high_product_avx512(__m512i a, __m512i b)
{
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  __m512i a_high = _mm512_srli_epi64(a, 32);
  __m512i b_high = _mm512_srli_epi64(b, 32);
  __m512i ll = _mm512_mul_epu32(a, b);
  __m512i lh = _mm512_mul_epu32(a, b_high);
  __m512i hl = _mm512_mul_epu32(a_high, b);
  __m512i hh = _mm512_mul_epu32(a_high, b_high);
  __m512i t = _mm512_add_epi64(lh, _mm512_srli_epi64(ll, 32));
  __m512i u = _mm512_add_epi64(hl, _mm512_and_si512(t, low32));
  return _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(t, 32)), _mm512_srli_epi64(u, 32));
}

KELVARIN_AVX512_INLINE __m512i int_product_avx512(__m512i x, __m512i w, __m512i wp, __m512i p)
{
  __m512i q = high_product_avx512(x, wp);
  __m512i r = _mm512_sub_epi64(_mm512_mullo_epi64(x, w), _mm512_mullo_epi64(q, p));   // [0, 2p)
  return _mm512_min_epu64(r, _mm512_sub_epi64(r, p));
}

// `unmatched` without the lanes where x = n or x = p - n; pn = p - n.
KELVARIN_AVX512_INLINE __mmask8 int_unmatched_avx512(__mmask8 unmatched, __m512i x, __m512i n, __m512i pn)
{
  return _mm512_mask_cmpneq_epi64_mask(_mm512_mask_cmpneq_epi64_mask(unmatched, x, n), x, pn);
}
