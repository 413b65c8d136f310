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
#include "base/assertions.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/fma_avx2.h"
#include "paths/avx2/walk_avx2.h"
#include "paths/avx2/walk_fp_avx2.h"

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

// The target reduced mod p per lane, then the fold; a match redoes the
// block only in the lanes whose comparisons fired (lane i of either
// vector).
struct reduced_test_avx2 {
  KELVARIN_AVX2_INLINE static __m256d matches(__m256d x, __m256d n, __m256d p, __m256d inv)
  {
    return fma_matches_avx2(x, reduced_target_avx2(n, p, inv), p);
  }
  KELVARIN_AVX2_INLINE static sieve_hit *redo(const avx2_walk &walk, const term_tables &terms, uint32_t block,
                                              __m256d acc, sieve_hit *hits)
  {
    int fired = _mm256_movemask_pd(acc);
    for (uint32_t lane = 0; lane < 4; lane++)
      if ((fired >> lane) & 1) {
        hits = redo_block_avx2(walk, terms, block, true, lane, lane + 1, hits);
        hits = redo_block_avx2(walk, terms, block, true, lane + 4, lane + 5, hits);
      }
    return hits;
  }
};

template <typename gap_t>
KELVARIN_AVX2 uint32_t walk_mod_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  return walk_blocks_fp_avx2<reduced_test_avx2, gap_t>(walk, terms, hits);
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
  for (uint32_t k = 0; k < count; k++)
    KELVARIN_ASSERT(primes[k] % 2 == 1 && primes[k] < fma_limit && terms.base % primes[k] != 0);
  return test_batch_with_avx2(walk, terms, primes, count, hits, build_tables_fma_avx2, walk_batch_mod_avx2);
}

uint32_t walk_only_mod_avx2(avx2_walk &walk)
{
  return walk_batch_mod_avx2(walk, nullptr, nullptr);
}
