// The walk moves four residues per step, one for each quarter of the list:
// four independent chains of modular products. The x87 unit forms the four
// quotient estimates and leaves them in the walking state's residues, in
// the slots of the residues they came from; two SSE2 registers, two lanes
// each, then form the four remainders, correct them without a branch, and
// write them back. One comparison of all four lanes with their exponents,
// and a single branch, end the step.
//
// Every value crosses between the units through memory with a load or
// store of its own 64-bit size, so that each is forwarded from the store
// just before it (a 128-bit load of two separate 64-bit stores would wait
// for both to reach the cache: measured 13.3 against 11.9 cycles a product
// on an AMD EPYC, Zen 3).
#include "paths/sse2/walk_quads.h"

#include "arith/modmath.h"
#include "arith/sse2_lanes.h"
#include "base/tuning.h"

// q_k = trunc(h_k * (f_k * inv_p)), written over the residue h_k it came from.
static inline void quotients_of_four(uint64_t *h, const uint64_t &f0, const uint64_t &f1, const uint64_t &f2,
                                     const uint64_t &f3, x87_real &inv)
{
  asm volatile(
    "fildll %5\n\t"            // f0, inv
    "fmul %%st(1), %%st\n\t"   // f0*inv, inv
    "fildll %0\n\t"            // h0, f0*inv, inv
    "fmulp\n\t"                // h0*f0*inv, inv
    "fistpll %0\n\t"           // inv                 h0 = q0
    "fildll %6\n\t"
    "fmul %%st(1), %%st\n\t"
    "fildll %1\n\t"
    "fmulp\n\t"
    "fistpll %1\n\t"           //                     h1 = q1
    "fildll %7\n\t"
    "fmul %%st(1), %%st\n\t"
    "fildll %2\n\t"
    "fmulp\n\t"
    "fistpll %2\n\t"           //                     h2 = q2
    "fildll %8\n\t"
    "fmul %%st(1), %%st\n\t"
    "fildll %3\n\t"
    "fmulp\n\t"
    "fistpll %3"               // inv                 h3 = q3
    : "+m"(h[0]), "+m"(h[1]), "+m"(h[2]), "+m"(h[3]), "+t"(inv)
    : "m"(f0), "m"(f1), "m"(f2), "m"(f3));
}

template <bool prefetch>
KELVARIN_SSE2 static inline int quad_walk_sse2(int c, const uint64_t *G, const quad_record *table, uint64_t *h,
                                               uint64_t p)
{
  const __m128i modulus = _mm_set1_epi64x(static_cast<long long>(p));
  __m128i low = load_pair_sse2(&h[0], &h[1]);    // lanes 0 and 1
  __m128i high = load_pair_sse2(&h[2], &h[3]);   // lanes 2 and 3
  x87_real inv = x87_inv_p();

  // Invariant: h and the two registers hold the residues of group c.
  while (--c >= 0) {
    const quad_record &record = table[c + 1];
    if constexpr (prefetch) {
      // Four records further down the walk. For the last three steps the
      // address lies before the table's start, where the hint does nothing;
      // it is formed as an integer, since a pointer there would not be valid.
      uintptr_t ahead = reinterpret_cast<uintptr_t>(&record) - quad_prefetch_bytes;
      asm volatile("prefetchnta (%0)" : : "r"(ahead));
    }
    const uint64_t &f0 = G[record.gap[0]], &f1 = G[record.gap[1]];
    const uint64_t &f2 = G[record.gap[2]], &f3 = G[record.gap[3]];
    quotients_of_four(h, f0, f1, f2, f3, inv);
    low = mulmod_lanes_sse2(low, load_pair_sse2(&f0, &f1), load_pair_sse2(&h[0], &h[1]), modulus);
    high = mulmod_lanes_sse2(high, load_pair_sse2(&f2, &f3), load_pair_sse2(&h[2], &h[3]), modulus);
    store_pair_sse2(&h[0], &h[1], low);
    store_pair_sse2(&h[2], &h[3], high);
    if (any_of_four_equal_sse2(low, high, record.exponent))
      break;
  }
  return c;
}

KELVARIN_SSE2 int walk_quads(int c, const uint64_t *gap_powers, const quad_record *table, uint64_t *residues,
                             uint64_t p)
{
  return quad_walk_sse2<false>(c, gap_powers, table, residues, p);
}

KELVARIN_SSE2 int walk_quads_prefetch(int c, const uint64_t *gap_powers, const quad_record *table,
                                      uint64_t *residues, uint64_t p)
{
  return quad_walk_sse2<true>(c, gap_powers, table, residues, p);
}
