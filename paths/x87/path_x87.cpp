// The generic code path. For a prime p above b and every exponent, p
// divides n*b^n+c exactly when n = -c*b^-n mod p, so for each sign the
// residue -c*b^-n is formed at the top of each half of the list and walked
// down, moved across each gap by one product with a gap power; a term is
// hit when its residue equals its exponent. The walk itself is
// paths/x87/walk_pairs.cpp, the shell of the test of a prime
// paths/sign_walks.h; here is each sign's walk around the walk of pairs.
#include "paths/gap_powers.h"
#include "arith/modmath.h"
#include "paths/x87/pair_table.h"
#include "paths/sieve_path.h"
#include "paths/sign_walks.h"
#include "paths/x87/walk_pairs.h"
#include "base/tuning.h"

static sieve_hit *walk_sign(path_state *state, sign_index s, uint64_t inverse, uint64_t p, sieve_hit *hits)
{
  const sign_list &list = state->lists->sign[s];
  const uint32_t *T = list.exponent, *position = list.position;
  const uint64_t *G = state->split.gap_powers;
  uint32_t n = list.length, m = n / 2;
  const pair_record *table = static_cast<const pair_record *>(state->walk[s]);
  uint64_t *residues = state->residues[s];   // lower, upper

  uint64_t upper = start_residue(powmod(inverse, T[n - 1], p), s, p);
  if (n % 2 == 1) {
    // The top entry is in no pair: test it alone, then step to entry 2m - 1.
    if (upper == walk_target(list, n - 1))
      *hits++ = {p, position[n - 1], s};
    upper = mulmod(upper, G[list.row[n - 2]], p);
  }
  residues[1] = upper;
  residues[0] = start_residue(powmod(inverse, T[m - 1], p), s, p);

  // Pairs from the top down; the walk stops at every match, so both terms
  // of the pair it stops at are compared again here.
  int i = static_cast<int>(m) - 1;
  do {
    const pair_record &record = table[i + 1];
    if (residues[0] == record.lower_exponent)
      *hits++ = {p, position[i], s};
    if (residues[1] == record.upper_exponent)
      *hits++ = {p, position[m + i], s};
    i = state->prefetch ? walk_pairs_prefetch(G, table, residues, i, p) : walk_pairs(G, table, residues, i, p);
  } while (i >= 0);
  return hits;
}

namespace {

struct x87_walk {
  static uint64_t powmod(uint64_t b, uint64_t e, uint64_t p) { return ::powmod(b, e, p); }
  static void build_gap_powers(const gap_split &split, uint64_t p) { ::build_gap_powers(split, p); }
  static sieve_hit *walk_sign(path_state *state, sign_index s, uint64_t inverse, uint64_t p, sieve_hit *hits)
  {
    return ::walk_sign(state, s, inverse, p, hits);
  }
  static void *build_table(const sign_list &list, uint64_t *bytes) { return build_pair_table(list, bytes); }
  static constexpr walk_costs costs = {generic_row_quarters, generic_power_product_quarters};
};

}  // namespace

const sieve_path x87_path = {"generic", 1, setup_sign_walks<x87_walk>, test_by_sign_walks<x87_walk>,
                             release_sign_walks, share_sign_walks};
