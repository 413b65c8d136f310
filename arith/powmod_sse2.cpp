// Each step of the right-to-left power forms r*s and s*s together: their
// two quotient estimates in the x87 unit, then both remainders in the two
// lanes of one SSE2 register. Whether r takes the new product is chosen by
// a mask from the exponent bit, not by a branch: the bits are as good as
// random.
#include "arith/powmod_sse2.h"

#include "arith/modmath.h"
#include "arith/sse2_lanes.h"

KELVARIN_SSE2 uint64_t powmod_sse2(uint64_t base, uint64_t e, uint64_t p)
{
  const __m128i modulus = _mm_set1_epi64x(static_cast<long long>(p));
  // r and s where the x87 unit reads them, and the two quotients.
  alignas(16) uint64_t rs[2] = {1, base};
  alignas(16) uint64_t q[2];
  __m128i pair = load_pair_sse2(&rs[0], &rs[1]);
  x87_real inv = x87_inv_p();
  do {
    x87_quotient_via_scale(q[0], rs[1], rs[0], inv);   // trunc((r * inv_p) * s)
    x87_quotient(q[1], rs[1], rs[1], inv);             // trunc((s * s) * inv_p)
    __m128i squares = _mm_unpackhi_epi64(pair, pair);  // s in both lanes
    __m128i products = mulmod_lanes_sse2(pair, squares, load_pair_sse2(&q[0], &q[1]), modulus);
    // Lane 0 takes r*s only when the bit is set; lane 1 always takes s*s.
    __m128i take = _mm_set_epi64x(-1, -static_cast<long long>(e & 1));
    pair = _mm_or_si128(_mm_and_si128(take, products), _mm_andnot_si128(take, pair));
    store_pair_sse2(&rs[0], &rs[1], pair);
    e >>= 1;
  } while (e != 0);
  return rs[0];
}
