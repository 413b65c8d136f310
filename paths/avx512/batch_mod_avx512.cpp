// The mod kernel in zmm: the fma kernel's products and tables for primes at
// or below 2*nmax, down to p = 3, each entry's target reduced mod p per
// lane, as the AVX2 path's mod kernel (paths/avx2/batch_mod_avx2.cpp):
//   q = RN(fma(n, RN(1/p), C)) - C    the integer nearest n/p (n < 2^32)
//   r = fma(-q, p, n)                 n - q*p exactly, in (-p, p)
// and a lane matches where min(|x|, p - |x|) = min(|r|, p - |r|), that is
// x = n or x = -n (mod p). A t of 0 matches no residue (b^-n is never 0);
// a dummy's NaN stays a NaN and compares unordered.
#include "base/assertions.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx512/batch_avx512.h"
#include "paths/avx512/fma_avx512.h"
#include "paths/avx512/walk_avx512.h"

namespace {

// min(|r|, p - |r|) for r = n mod p in (-p, p).
KELVARIN_AVX512_INLINE __m512d reduced_target_avx512(__m512d n, __m512d p, __m512d inv)
{
  const __m512d C = _mm512_set1_pd(0x1.8p52);
  __m512d q = _mm512_sub_pd(_mm512_fmadd_pd(n, inv, C), C);
  __m512d a = _mm512_abs_pd(_mm512_fnmadd_pd(q, p, n));
  return _mm512_min_pd(a, _mm512_sub_pd(p, a));
}

#define MOD_STEP_512(x0, x1, k)                                                                               \
  do {                                                                                                        \
    const double *row = rows + avx512_row_words * gaps[slot + (k)];                                           \
    __m512d n = _mm512_set1_pd(targets[slot + (k)]);                                                          \
    unmatched[k] = fma_unmatched_avx512(unmatched[k], x0, reduced_target_avx512(n, p0, inv0), p0);            \
    unmatched[k] = fma_unmatched_avx512(unmatched[k], x1, reduced_target_avx512(n, p1, inv1), p1);            \
    x0 = fma_product_avx512(x0, _mm512_load_pd(row), _mm512_load_pd(row + avx512_batch), p0);                 \
    x1 = fma_product_avx512(x1, _mm512_load_pd(row + 8), _mm512_load_pd(row + avx512_batch + 8), p1);         \
  } while (0)

template <typename gap_t>
KELVARIN_AVX512 uint32_t walk_mod_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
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
      MOD_STEP_512(a0, a1, 0);
      MOD_STEP_512(b0, b1, 1);
      MOD_STEP_512(c0, c1, 2);
      MOD_STEP_512(d0, d1, 3);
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

uint32_t walk_batch_mod_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  if (walk.list.gap_bytes == 1)
    return walk_mod_avx512<uint8_t>(walk, terms, hits);
  return walk_mod_avx512<uint16_t>(walk, terms, hits);
}

}  // namespace

uint32_t test_batch_mod_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes,
                               uint32_t count, sieve_hit *hits)
{
  KELVARIN_ASSERT(count >= 1 && count <= avx512_batch);
  for (uint32_t k = 0; k < count; k++)
    KELVARIN_ASSERT(primes[k] % 2 == 1 && primes[k] < fma_limit && terms.base % primes[k] != 0);
  set_lanes_avx512(walk, primes, count);
  build_tables_fma_avx512(walk, terms);
  sieve_hit *end = hits;
  walk_batch_mod_avx512(walk, &terms, &end);
  uint32_t found = static_cast<uint32_t>(end - hits);
  sort_hits_avx2(terms, hits, found);
  return found;
}

uint32_t walk_only_mod_avx512(avx512_walk &walk)
{
  return walk_batch_mod_avx512(walk, nullptr, nullptr);
}
