// The block walk of the fma and mod kernels, one template over the test
// of a step: both carry residues as exact integers in doubles through the
// same table rows (paths/avx2/fma_avx2.h) and differ only in how a
// residue is compared with its entry's target and which lanes a match
// redoes.
//
// A test type provides
//   static __m256d matches(__m256d x, __m256d n, __m256d p, __m256d inv)
//     nonzero lanes where residue x matches target n (p, RN(1/p) of the
//     vector's lanes);
//   static sieve_hit *redo(const avx2_walk &, const term_tables &,
//                          uint32_t block, __m256d acc, sieve_hit *hits)
//     the exact redo of a block whose accumulator acc shows a match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/fma_avx2.h"
#include "paths/avx2/walk_avx2.h"

// One step of segment k: test the residues of the entry at `slot`, then
// move them to the next entry.
#define KELVARIN_FP_STEP_AVX2(x0, x1, k)                                              \
  do {                                                                                \
    const double *row = rows + 16 * gaps[slot + (k)];                                 \
    __m256d n = _mm256_broadcast_sd(&targets[slot + (k)]);                            \
    acc = _mm256_or_pd(acc, test_t::matches(x0, n, p0, inv0));                        \
    acc = _mm256_or_pd(acc, test_t::matches(x1, n, p1, inv1));                        \
    x0 = fma_product_avx2(x0, _mm256_load_pd(row), _mm256_load_pd(row + 8), p0);      \
    x1 = fma_product_avx2(x1, _mm256_load_pd(row + 4), _mm256_load_pd(row + 12), p1); \
  } while (0)

// The walk through every block, from the start residues; a block whose
// accumulator shows a match is redone when hits are wanted. Returns the
// number of such blocks.
template <typename test_t, typename gap_t>
KELVARIN_AVX2_INLINE uint32_t walk_blocks_fp_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  avx2_lanes &lanes = *walk.lanes;
  const double *rows = static_cast<const double *>(walk.table);
  const double *targets = walk.target_fma;
  const gap_t *gaps = gaps_as<gap_t>(walk);
  double *saved = reinterpret_cast<double *>(lanes.saved);
  const double *start = reinterpret_cast<const double *>(lanes.start);
  const __m256d p0 = _mm256_load_pd(lanes.p_fp), p1 = _mm256_load_pd(lanes.p_fp + 4);
  const __m256d inv0 = _mm256_load_pd(lanes.inv_p), inv1 = _mm256_load_pd(lanes.inv_p + 4);
  __m256d a0 = _mm256_load_pd(start + 0), a1 = _mm256_load_pd(start + 4);
  __m256d b0 = _mm256_load_pd(start + 8), b1 = _mm256_load_pd(start + 12);
  __m256d c0 = _mm256_load_pd(start + 16), c1 = _mm256_load_pd(start + 20);
  __m256d d0 = _mm256_load_pd(start + 24), d1 = _mm256_load_pd(start + 28);
  uint32_t blocks = walk.steps / avx2_block, matched = 0;

  // Invariant: a, b, c, d hold the residues of the four segments' entries
  // at the step about to be tested.
  for (uint32_t block = 0; block < blocks; block++) {
    _mm256_store_pd(saved + 0, a0);
    _mm256_store_pd(saved + 4, a1);
    _mm256_store_pd(saved + 8, b0);
    _mm256_store_pd(saved + 12, b1);
    _mm256_store_pd(saved + 16, c0);
    _mm256_store_pd(saved + 20, c1);
    _mm256_store_pd(saved + 24, d0);
    _mm256_store_pd(saved + 28, d1);
    __m256d acc = _mm256_setzero_pd();
    size_t end = size_t{block + 1} * avx2_block * avx2_segments;
    for (size_t slot = end - avx2_block * avx2_segments; slot < end; slot += avx2_segments) {
      KELVARIN_FP_STEP_AVX2(a0, a1, 0);
      KELVARIN_FP_STEP_AVX2(b0, b1, 1);
      KELVARIN_FP_STEP_AVX2(c0, c1, 2);
      KELVARIN_FP_STEP_AVX2(d0, d1, 3);
    }
    if (!_mm256_testz_pd(acc, acc)) {   // a match sets all bits of its lane
      matched++;
      if (hits != nullptr)
        *hits = test_t::redo(walk, *terms, block, acc, *hits);
    }
  }
  return matched;
}

#undef KELVARIN_FP_STEP_AVX2
