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
#include "paths/avx512/walk_fp_avx512.h"

namespace {

// min(|r|, p - |r|) for r = n mod p in (-p, p).
KELVARIN_AVX512_INLINE __m512d reduced_target_avx512(__m512d n, __m512d p, __m512d inv)
{
  const __m512d C = _mm512_set1_pd(0x1.8p52);
  __m512d q = _mm512_sub_pd(_mm512_fmadd_pd(n, inv, C), C);
  __m512d a = _mm512_abs_pd(_mm512_fnmadd_pd(q, p, n));
  return _mm512_min_pd(a, _mm512_sub_pd(p, a));
}

// The target reduced mod p per lane, then the fold.
struct reduced_test_avx512 {
  KELVARIN_AVX512_INLINE static __mmask8 unmatched(__mmask8 unmatched, __m512d x, __m512d n, __m512d p, __m512d inv)
  {
    return fma_unmatched_avx512(unmatched, x, reduced_target_avx512(n, p, inv), p);
  }
};

template <typename gap_t>
KELVARIN_AVX512 uint32_t walk_mod_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  return walk_blocks_fp_avx512<reduced_test_avx512, gap_t>(walk, terms, hits);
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
