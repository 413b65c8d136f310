// The fma kernel's product and tests in zmm registers. The product is the
// AVX2 path's (paths/avx2/fma_avx2.h), lane for lane the same operations,
// and exact by the same argument: for odd p < 2^51 and x, w in (-p, p) with
// wq = RN(w * RN(1/p)),
//   h = RN(x*w), l = fma(x, w, -h) = x*w - h exactly,
//   q = RN(fma(x, wq, C)) - C (C = 1.5 * 2^52), the integer nearest x*wq,
//   r = fma(-q, p, h) exact as |h - q*p| < p + 2^49 < 2^53,
//   x' = r + l = x*w - q*p, in (-p, p) since |x*wq - x*w/p| < 1/2.
//
// The tests: where a residue matches its target the lane's bit of an
// "unmatched" mask is cleared; the comparisons are masked by the mask
// itself, so one vcmppd both tests and accumulates (no kor). A dummy's NaN
// target is unordered, hence "not equal", and never clears a bit.
#pragma once

#include <cstdint>

#include "paths/avx512/avx512_lanes.h"

KELVARIN_AVX512_INLINE __m512d fma_product_avx512(__m512d x, __m512d w, __m512d wq, __m512d p)
{
  const __m512d C = _mm512_set1_pd(0x1.8p52);
  __m512d h = _mm512_mul_pd(x, w);
  __m512d l = _mm512_fmsub_pd(x, w, h);
  __m512d q = _mm512_sub_pd(_mm512_fmadd_pd(x, wq, C), C);
  return _mm512_add_pd(_mm512_fnmadd_pd(q, p, h), l);
}

// a*b for two varying residues in (-p, p).
KELVARIN_AVX512_INLINE __m512d fma_mulmod_avx512(__m512d a, __m512d b, __m512d p, __m512d inv)
{
  return fma_product_avx512(a, b, _mm512_mul_pd(b, inv), p);
}

// `unmatched` without the lanes where |x| = n: exact for a product (within
// p/2 + D of 0) and every target n < p/2 - D, as on the AVX2 path
// (balanced_test_fits in paths/avx2/batch_fma_avx2.cpp).
KELVARIN_AVX512_INLINE __mmask8 fma_unmatched_balanced_avx512(__mmask8 unmatched, __m512d x, __m512d n)
{
  return _mm512_mask_cmp_pd_mask(unmatched, _mm512_abs_pd(x), n, _CMP_NEQ_UQ);
}

// `unmatched` without the lanes where x = n or x = -n (mod p), for any
// x in (-p, p) and n < p/2: min(|x|, p - |x|) is the canonical residue's
// distance from 0 either way.
KELVARIN_AVX512_INLINE __mmask8 fma_unmatched_avx512(__mmask8 unmatched, __m512d x, __m512d n, __m512d p)
{
  __m512d a = _mm512_abs_pd(x);
  return _mm512_mask_cmp_pd_mask(unmatched, _mm512_min_pd(a, _mm512_sub_pd(p, a)), n, _CMP_NEQ_UQ);
}
