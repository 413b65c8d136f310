// The mod kernel: the fma kernel's products and tables for primes at or
// below 2*nmax, down to p = 3. Such a p may be smaller than an exponent,
// so an entry's target is n mod p, formed per lane at each step:
//   q = RN(fma(n, RN(1/p), C)) - C    the integer nearest n/p (n < 2^32:
//                                     |n/p - q| <= 1/2 + 2^-21)
//   r = fma(-q, p, n)                 n - q*p exactly, in (-p, p)
// and the test compares min(|x|, p - |x|) with min(|r|, p - |r|): equal
// exactly when x = n or x = -n (mod p), one sign or the other, since both
// sides pick the same representative of {r, -r}. A t of 0 (p divides n)
// matches no residue: b^-n is never 0. The dummies' NaN stays a NaN
// through the reduction and compares unequal.
//
// Matches are common for small p, so a block that matched is redone only
// for the lanes whose comparisons fired (lane i of either vector).
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/fma_avx2.h"
#include "paths/avx2/walk_avx2.h"

namespace {

// min(|r|, p - |r|) for r = n mod p in (-p, p).
KELVARIN_AVX2_INLINE __m256d reduced_target_avx2(__m256d n, __m256d p, __m256d inv)
{
  const __m256d C = _mm256_set1_pd(0x1.8p52);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  __m256d q = _mm256_sub_pd(_mm256_fmadd_pd(n, inv, C), C);
  __m256d a = _mm256_and_pd(_mm256_fnmadd_pd(q, p, n), magnitude);
  return _mm256_min_pd(a, _mm256_sub_pd(p, a));
}

#define MOD_STEP(x0, x1, k)                                                                          \
  do {                                                                                               \
    const double *row = rows + 16 * gaps[slot + (k)];                                                \
    __m256d n = _mm256_broadcast_sd(&targets[slot + (k)]);                                           \
    acc = _mm256_or_pd(acc, fma_matches_avx2(x0, reduced_target_avx2(n, p0, inv0), p0));             \
    acc = _mm256_or_pd(acc, fma_matches_avx2(x1, reduced_target_avx2(n, p1, inv1), p1));             \
    x0 = fma_product_avx2(x0, _mm256_load_pd(row), _mm256_load_pd(row + 8), p0);                     \
    x1 = fma_product_avx2(x1, _mm256_load_pd(row + 4), _mm256_load_pd(row + 12), p1);                \
  } while (0)

template <typename gap_t>
KELVARIN_AVX2 uint32_t walk_mod_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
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
      MOD_STEP(a0, a1, 0);
      MOD_STEP(b0, b1, 1);
      MOD_STEP(c0, c1, 2);
      MOD_STEP(d0, d1, 3);
    }
    int fired = _mm256_movemask_pd(acc);
    if (fired != 0) {
      matched++;
      if (hits != nullptr)
        for (uint32_t lane = 0; lane < 4; lane++)
          if ((fired >> lane) & 1) {
            *hits = redo_block_avx2(walk, *terms, block, true, lane, lane + 1, *hits);
            *hits = redo_block_avx2(walk, *terms, block, true, lane + 4, lane + 5, *hits);
          }
    }
  }
  return matched;
}

uint32_t walk_batch_mod_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  if (walk.gap_bytes == 1)
    return walk_mod_avx2<uint8_t>(walk, terms, hits);
  return walk_mod_avx2<uint16_t>(walk, terms, hits);
}

}  // namespace

uint32_t test_batch_mod_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                             sieve_hit *hits)
{
  set_lanes_avx2(walk, primes, count);
  build_tables_fma_avx2(walk, terms);
  sieve_hit *end = hits;
  walk_batch_mod_avx2(walk, &terms, &end);
  uint32_t found = static_cast<uint32_t>(end - hits);
  sort_hits_avx2(terms, hits, found);
  return found;
}

uint32_t walk_only_mod_avx2(avx2_walk &walk)
{
  return walk_batch_mod_avx2(walk, nullptr, nullptr);
}
