// The block walk of the fma and mod kernels in zmm, one template over the
// test of a step: both carry residues as exact integers in doubles through
// the same table rows (paths/avx512/fma_avx512.h) and differ only in how a
// residue is compared with its entry's target.
//
// A test type provides
//   static __mmask8 unmatched(__mmask8 unmatched, __m512d x, __m512d n,
//                             __m512d p, __m512d inv)
//     `unmatched` without the lanes where residue x matches target n
//     (p, RN(1/p) of the vector's lanes).
// A block where a lane matched is redone for that lane of both vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "paths/avx512/avx512_lanes.h"
#include "paths/avx512/batch_avx512.h"
#include "paths/avx512/fma_avx512.h"
#include "paths/avx512/walk_avx512.h"

// One step of segment k: test the residues of the entry at `slot` (the
// segment's mask keeps the lanes that have not matched in this block),
// then move them to the next entry.
#define KELVARIN_FP_STEP_AVX512(x0, x1, k)                                                        \
  do {                                                                                            \
    const double *row = rows + avx512_row_words * gaps[slot + (k)];                               \
    __m512d n = _mm512_set1_pd(targets[slot + (k)]);                                              \
    unmatched[k] = test_t::unmatched(unmatched[k], x0, n, p0, inv0);                              \
    unmatched[k] = test_t::unmatched(unmatched[k], x1, n, p1, inv1);                              \
    x0 = fma_product_avx512(x0, _mm512_load_pd(row), _mm512_load_pd(row + avx512_batch), p0);     \
    x1 = fma_product_avx512(x1, _mm512_load_pd(row + 8), _mm512_load_pd(row + avx512_batch + 8), p1); \
  } while (0)

// The walk through every block from the start residues; a block where a
// lane matched is redone for that lane of both vectors when hits are
// wanted. Returns the number of such blocks.
template <typename test_t, typename gap_t>
KELVARIN_AVX512_INLINE uint32_t walk_blocks_fp_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  avx512_lanes &lanes = *walk.lanes;
  const double *rows = static_cast<const double *>(walk.table);
  const double *targets = walk.list.target_fma;
  const gap_t *gaps = gaps_as<gap_t>(walk.list);
  double *saved = reinterpret_cast<double *>(lanes.saved);
  const double *start = reinterpret_cast<const double *>(lanes.start);
  const __m512d p0 = _mm512_load_pd(lanes.p_fp), p1 = _mm512_load_pd(lanes.p_fp + 8);
  const __m512d inv0 = _mm512_load_pd(lanes.inv_p), inv1 = _mm512_load_pd(lanes.inv_p + 8);
  __m512d a0 = _mm512_load_pd(start + 0), a1 = _mm512_load_pd(start + 8);
  __m512d b0 = _mm512_load_pd(start + 16), b1 = _mm512_load_pd(start + 24);
  __m512d c0 = _mm512_load_pd(start + 32), c1 = _mm512_load_pd(start + 40);
  __m512d d0 = _mm512_load_pd(start + 48), d1 = _mm512_load_pd(start + 56);
  uint32_t blocks = walk.list.steps / avx2_block, matched = 0;

  // Invariant: a, b, c, d hold the residues of the four segments' entries
  // at the step about to be tested.
  for (uint32_t block = 0; block < blocks; block++) {
    _mm512_store_pd(saved + 0, a0);
    _mm512_store_pd(saved + 8, a1);
    _mm512_store_pd(saved + 16, b0);
    _mm512_store_pd(saved + 24, b1);
    _mm512_store_pd(saved + 32, c0);
    _mm512_store_pd(saved + 40, c1);
    _mm512_store_pd(saved + 48, d0);
    _mm512_store_pd(saved + 56, d1);
    __mmask8 unmatched[avx2_segments] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t end = size_t{block + 1} * avx2_block * avx2_segments;
    for (size_t slot = end - avx2_block * avx2_segments; slot < end; slot += avx2_segments) {
      KELVARIN_FP_STEP_AVX512(a0, a1, 0);
      KELVARIN_FP_STEP_AVX512(b0, b1, 1);
      KELVARIN_FP_STEP_AVX512(c0, c1, 2);
      KELVARIN_FP_STEP_AVX512(d0, d1, 3);
    }
    unsigned fired = static_cast<uint8_t>(~(unmatched[0] & unmatched[1] & unmatched[2] & unmatched[3]));
    if (fired != 0) {
      matched++;
      if (hits != nullptr)
        *hits = redo_fired_avx512(walk, *terms, block, true, fired, *hits);
    }
  }
  return matched;
}

#undef KELVARIN_FP_STEP_AVX512
