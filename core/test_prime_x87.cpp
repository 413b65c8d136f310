// The per-prime test of the generic path. A prime p > b, n divides
// n*b^n+c exactly when n = -c*b^-n mod p, so for each sign the residue
// -c*b^-n is formed at the top of each half of the list and walked down,
// moved across each gap by one product with a gap power; a term is hit
// when its residue equals its exponent.
#include "core/sieve_x87.h"

#include "core/build_gap_powers.h"
#include "core/modmath.h"
#include "core/pair_table.h"
#include "core/walk_pairs.h"
#include "core/x87_tables.h"
#include "factors/factors.h"
#include "app/settings.h"
#include "terms/term_list.h"

// -c * b^-n mod p: b^-n for c = -1, p - b^-n for c = +1.
static inline uint64_t start_residue(uint64_t inverse, uint32_t n, sign_index s, uint64_t p)
{
  uint64_t r = powmod(inverse, n, p);
  return s == 1 ? p - r : r;
}

static void walk_sign(sign_index s, uint64_t inverse, uint64_t p)
{
  const uint32_t *T = term_list[s];
  const uint64_t *G = x87_tables.gap_powers;
  uint32_t n = list_length[s], m = n / 2;
  pair_record *table = pair_table[s];
  pair_header *header = header_of(table);

  uint64_t upper = start_residue(inverse, T[n - 1], s, p);
  if (n % 2 == 1) {
    // The top term is in no pair: test it alone, then step to T[2m - 1].
    if (upper == T[n - 1])
      factor_found(n - 1, s, p);
    upper = mulmod(upper, G[gap_list[s][n - 2]], p);
  }
  header->upper_residue = upper;
  header->lower_residue = start_residue(inverse, T[m - 1], s, p);

  // Pairs from the top down; the walk stops at every match, so both terms
  // of the pair it stops at are compared again here.
  int i = static_cast<int>(m) - 1;
  do {
    const pair_record &record = table[i + 1];
    if (header->lower_residue == record.lower_exponent)
      factor_found(static_cast<uint32_t>(i), s, p);
    if (header->upper_residue == record.upper_exponent)
      factor_found(m + static_cast<uint32_t>(i), s, p);
    i = prefetch_mode > 0 ? walk_pairs_prefetch(G, table, i, p) : walk_pairs(G, table, i, p);
  } while (i >= 0);
}

void test_prime_x87(uint64_t p)
{
  mod_init(p);
  uint64_t *G = x87_tables.gap_powers;
  G[0] = powmod(base, gmul, p);
  build_gap_powers(x87_tables.ladder, G, x87_tables.lmin, x87_tables.llen, p);
  uint64_t inverse = base == 2 ? (p + 1) / 2 : invmod(base, p);
  for (sign_index s = 0; s < 2; s++)
    if (term_count[s] > 0)
      walk_sign(s, inverse, p);
  mod_fini();
}
