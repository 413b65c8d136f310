// The walk moves two residues per step, one for a term of the lower half
// of the list and one for its partner in the upper half: two independent
// chains of modular products whose floating quotient estimates are formed
// together, so that the x87 unit works on one while the integer unit
// finishes the other. A step reads one 16-byte record and two gap powers;
// the loop leaves only on a match or at the end, so it carries no branch
// for reporting.
#include "paths/x87/walk_pairs.h"

#include "arith/modmath.h"
#include "base/tuning.h"

template <bool prefetch>
static inline int walk(const uint64_t *G, const pair_record *table, uint64_t *residues, int i, uint64_t p)
{
  uint64_t lower = residues[0];
  uint64_t upper = residues[1];
  x87_real inv = x87_inv_p();

  // Invariant: lower and upper are the residues of pair i.
  while (--i >= 0) {
    const pair_record &record = table[i + 1];
    if constexpr (prefetch) {
      // Four records further down the walk. For the last three steps the
      // address lies before the table's start, where the hint does nothing;
      // it is formed as an integer, since a pointer there would not be valid.
      uintptr_t ahead = reinterpret_cast<uintptr_t>(&record) - pair_prefetch_bytes;
      asm volatile("prefetchnta (%0)" : : "r"(ahead));
    }
    uint64_t lower_factor = G[record.lower_gap];
    uint64_t upper_factor = G[record.upper_gap];
    uint64_t lower_q, upper_q;
    x87_quotient2(lower_q, lower, lower_factor, upper_q, upper, upper_factor, inv);
    lower = mulmod_remainder(lower, lower_factor, lower_q, p);
    upper = mulmod_remainder(upper, upper_factor, upper_q, p);
    if (lower == record.lower_exponent || upper == record.upper_exponent)
      break;
  }
  residues[0] = lower;
  residues[1] = upper;
  return i;
}

int walk_pairs(const uint64_t *gap_powers, const pair_record *table, uint64_t *residues, int i, uint64_t p)
{
  return walk<false>(gap_powers, table, residues, i, p);
}

int walk_pairs_prefetch(const uint64_t *gap_powers, const pair_record *table, uint64_t *residues, int i,
                        uint64_t p)
{
  return walk<true>(gap_powers, table, residues, i, p);
}
