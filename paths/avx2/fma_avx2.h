// The fma kernel of the AVX2 path: residues are exact integers held in
// doubles, x in (-p, p), and a product by a value w in (-p, p) with its
// multiplier wq = RN(w * RN(1/p)) is, with C = 1.5 * 2^52:
//   h  = RN(x*w)                   the product, rounded
//   l  = fma(x, w, -h)             = x*w - h exactly (an fma's residual)
//   q  = RN(fma(x, wq, C)) - C     the integer nearest x*wq; |x*wq| < 2^51
//   r  = fma(-q, p, h)             exact: |h - q*p| < p + 2^49 < 2^53
//   x' = r + l                     = x*w - q*p exactly
// For odd p < 2^51, |x*wq - x*w/p| < (p-1)*(2^-52 + 2^-106) < 1/2, so
// |q - x*w/p| < 1 and x' is again in (-p, p): no correction at all, and
// the table keeps the products as they come, signs and all. A product of
// two varying values forms the multiplier on the spot.
//
// The test needs no canonical residue either: with a = |x|, min(a, p - a)
// equals min(r, p - r) for the canonical r, and equals the target n < p/2
// (so p > 2*nmax) exactly when r = n or r = p - n, one sign or the other.
//
// The product does better than (-p, p): q is within 1/2 + |e| of x*w/p,
// with |e| = |x*wq - x*w/p| < p * 2^-52 * (1 + 2^-54), so every product
// lies within p/2 + D of 0, D = p^2 * 2^-52 * (1 + 2^-54). Where every
// target n < p/2 - D, a residue of the other representative p - n or n - p
// would lie beyond p/2 + D: |x| = n is then the whole test, two operations
// fewer than the fold (balanced_test_fits in paths/avx2/batch_fma_avx2.cpp).
// The residues tested are all products: the start residues too, or 1.
//
// Round to nearest, the default of SSE and AVX arithmetic, is assumed; the
// x87 control word of the other paths does not touch it. The whole build
// has -ffp-contract=off, so no product and sum are fused behind our back.
#pragma once

#include <cstdint>

#include "paths/avx2/avx2_lanes.h"

KELVARIN_AVX2_INLINE __m256d fma_product_avx2(__m256d x, __m256d w, __m256d wq, __m256d p)
{
  const __m256d C = _mm256_set1_pd(0x1.8p52);
  __m256d h = _mm256_mul_pd(x, w);
  __m256d l = _mm256_fmsub_pd(x, w, h);
  __m256d q = _mm256_sub_pd(_mm256_fmadd_pd(x, wq, C), C);
  return _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
}

// a*b for two varying residues in (-p, p).
KELVARIN_AVX2_INLINE __m256d fma_mulmod_avx2(__m256d a, __m256d b, __m256d p, __m256d inv)
{
  return fma_product_avx2(a, b, _mm256_mul_pd(b, inv), p);
}

// Nonzero lanes where a product within p/2 + D of 0 matches target n of
// either sign, for n < p/2 - D.
KELVARIN_AVX2_INLINE __m256d fma_matches_balanced_avx2(__m256d x, __m256d n)
{
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  return _mm256_cmp_pd(_mm256_and_pd(x, magnitude), n, _CMP_EQ_OQ);
}

// Nonzero lanes where the residue matches target n of either sign.
KELVARIN_AVX2_INLINE __m256d fma_matches_avx2(__m256d x, __m256d n, __m256d p)
{
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  __m256d a = _mm256_and_pd(x, magnitude);
  return _mm256_cmp_pd(_mm256_min_pd(a, _mm256_sub_pd(p, a)), n, _CMP_EQ_OQ);
}

