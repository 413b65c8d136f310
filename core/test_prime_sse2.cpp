// The per-prime test of the SSE2 path: the same method as the generic
// path's, each sign's list walked in four quarters at once. The top terms
// that fill no group of four are tested one by one first.
#include "core/sieve_sse2.h"

#include "app/settings.h"
#include "core/build_gap_powers.h"
#include "core/modmath.h"
#include "core/powmod_sse2.h"
#include "core/quad_table.h"
#include "core/sse2_tables.h"
#include "core/walk_quads.h"
#include "factors/factors.h"
#include "terms/term_list.h"

// -c * b^-n mod p: b^-n for c = -1, p - b^-n for c = +1.
static inline uint64_t start_residue_sse2(uint64_t inverse, uint32_t n, sign_index s, uint64_t p)
{
  uint64_t r = powmod_sse2(inverse, n, p);
  return s == 1 ? p - r : r;
}

static void walk_sign_sse2(sign_index s, uint64_t inverse, uint64_t p)
{
  const uint32_t *T = term_list[s];
  const uint64_t *G = sse2_tables.gap_powers;
  uint32_t n = list_length[s], q = n / 4;
  quad_record *table = quad_table[s];
  uint64_t *lane = header_of(table)->residue;

  // Lane 3 starts at the very top and steps down, one plain product at a
  // time, through the terms that fill no group, to T[4q - 1].
  uint32_t j = n - 1;
  uint64_t top = start_residue_sse2(inverse, T[j], s, p);
  while (j % 4 != 3) {
    if (top == T[j])
      factor_found(j, s, p);
    j--;
    top = mulmod(top, G[gap_list[s][j]], p);
  }
  lane[3] = top;
  for (uint32_t k = 0; k < 3; k++)
    lane[k] = start_residue_sse2(inverse, T[(k + 1) * q - 1], s, p);

  // Groups from the top down; the walk stops at every match, so all four
  // lanes of the group it stops at are compared again here, in lane order.
  int c = static_cast<int>(q) - 1;
  do {
    const quad_record &record = table[c + 1];
    for (uint32_t k = 0; k < 4; k++)
      if (lane[k] == record.exponent[k])
        factor_found(k * q + static_cast<uint32_t>(c), s, p);
    c = prefetch_mode > 0 ? walk_quads_prefetch(c, G, table, p) : walk_quads(c, G, table, p);
  } while (c >= 0);
}

void test_prime_sse2(uint64_t p)
{
  mod_init(p);
  uint64_t *G = sse2_tables.gap_powers;
  G[0] = powmod_sse2(base, gmul, p);
  build_gap_powers_sse2(sse2_tables.ladder, G, sse2_tables.lmin, sse2_tables.llen, p);
  uint64_t inverse = base == 2 ? (p + 1) / 2 : invmod(base, p);
  for (sign_index s = 0; s < 2; s++)
    if (term_count[s] > 0)
      walk_sign_sse2(s, inverse, p);
  mod_fini();
}
