// The generic code path. A prime p > b, n divides n*b^n+c exactly when
// n = -c*b^-n mod p, so for each sign the residue -c*b^-n is formed at the
// top of each half of the list and walked down, moved across each gap by
// one product with a gap power; a term is hit when its residue equals its
// exponent. The walk itself is paths/x87/walk_pairs.cpp; here are the tables it
// walks and the test of one prime around it.
#include <cstdlib>

#include "paths/gap_powers.h"
#include "arith/modmath.h"
#include "paths/x87/pair_table.h"
#include "paths/sieve_path.h"
#include "paths/x87/walk_pairs.h"

// -c * b^-n mod p: b^-n for c = -1, p - b^-n for c = +1.
static inline uint64_t start_residue(uint64_t inverse, uint32_t n, sign_index s, uint64_t p)
{
  uint64_t r = powmod(inverse, n, p);
  return s == 1 ? p - r : r;
}

static sieve_hit *walk_sign(path_state *state, sign_index s, uint64_t inverse, uint64_t p, sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  const uint32_t *T = terms.exponents[s];
  const uint64_t *G = state->split.gap_powers;
  uint32_t n = terms.length[s], m = n / 2;
  const pair_record *table = static_cast<const pair_record *>(state->walk[s]);
  uint64_t *residues = state->residues[s];   // lower, upper

  uint64_t upper = start_residue(inverse, T[n - 1], s, p);
  if (n % 2 == 1) {
    // The top term is in no pair: test it alone, then step to T[2m - 1].
    if (upper == T[n - 1])
      *hits++ = {p, n - 1, s};
    upper = mulmod(upper, G[terms.gaps[s][n - 2]], p);
  }
  residues[1] = upper;
  residues[0] = start_residue(inverse, T[m - 1], s, p);

  // Pairs from the top down; the walk stops at every match, so both terms
  // of the pair it stops at are compared again here.
  int i = static_cast<int>(m) - 1;
  do {
    const pair_record &record = table[i + 1];
    if (residues[0] == record.lower_exponent)
      *hits++ = {p, static_cast<uint32_t>(i), s};
    if (residues[1] == record.upper_exponent)
      *hits++ = {p, m + static_cast<uint32_t>(i), s};
    i = state->prefetch ? walk_pairs_prefetch(G, table, residues, i, p) : walk_pairs(G, table, residues, i, p);
  } while (i >= 0);
  return hits;
}

static sieve_hit *test_prime_x87(path_state *state, uint64_t p, sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  mod_init(p);
  uint64_t *G = state->split.gap_powers;
  G[0] = powmod(terms.base, terms.gmul, p);
  build_gap_powers(state->split.ladder, G, state->split.lmin, state->split.llen, p);
  uint64_t inverse = terms.base == 2 ? (p + 1) / 2 : invmod(terms.base, p);
  for (sign_index s = 0; s < 2; s++)
    if (terms.length[s] > 0)
      hits = walk_sign(state, s, inverse, p, hits);
  mod_fini();
  return hits;
}

static uint32_t test_x87(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  sieve_hit *end = hits;
  for (uint32_t k = 0; k < count; k++)
    end = test_prime_x87(state, primes[k], end);
  return static_cast<uint32_t>(end - hits);
}

static void setup_x87(path_state *state, const term_tables *terms)
{
  state->terms = terms;
  state->prefetch = false;
  setup_gap_split(&state->split, *terms);
  uint64_t bytes = (uint64_t{terms->gmax} + 4) * sizeof(uint64_t);
  for (sign_index s = 0; s < 2; s++)
    state->walk[s] = build_pair_table(*terms, s, &bytes);
  state->working_set = bytes;
}

static void release_x87(path_state *state)
{
  free_gap_split(&state->split);
  for (sign_index s = 0; s < 2; s++) {
    if (!state->walk_shared)
      free(state->walk[s]);
    state->walk[s] = nullptr;
  }
}

const sieve_path x87_path = {"generic", 1, setup_x87, test_x87, release_x87, share_sign_walks};
