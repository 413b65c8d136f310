// The SSE2 code path: the same method as the generic path's, each sign's
// list walked in four quarters at once, the integer parts of four products
// a step formed in SSE2 registers (paths/sse2/walk_quads.cpp). The top terms
// that fill no group of four are tested one by one first.
#include <cstdlib>

#include "paths/gap_powers.h"
#include "arith/modmath.h"
#include "arith/powmod_sse2.h"
#include "paths/sse2/quad_table.h"
#include "paths/sieve_path.h"
#include "paths/sse2/walk_quads.h"

// -c * b^-n mod p: b^-n for c = -1, p - b^-n for c = +1.
static inline uint64_t start_residue_sse2(uint64_t inverse, uint32_t n, sign_index s, uint64_t p)
{
  uint64_t r = powmod_sse2(inverse, n, p);
  return s == 1 ? p - r : r;
}

static sieve_hit *walk_sign_sse2(path_state *state, sign_index s, uint64_t inverse, uint64_t p,
                                 sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  const uint32_t *T = terms.exponents[s];
  const uint64_t *G = state->split.gap_powers;
  uint32_t n = terms.length[s], q = n / 4;
  const quad_record *table = static_cast<const quad_record *>(state->walk[s]);
  uint64_t *lane = state->residues[s];

  // Lane 3 starts at the very top and steps down, one plain product at a
  // time, through the terms that fill no group, to T[4q - 1].
  uint32_t j = n - 1;
  uint64_t top = start_residue_sse2(inverse, T[j], s, p);
  while (j % 4 != 3) {
    if (top == T[j])
      *hits++ = {p, j, s};
    j--;
    top = mulmod(top, G[terms.gaps[s][j]], p);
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
        *hits++ = {p, k * q + static_cast<uint32_t>(c), s};
    c = state->prefetch ? walk_quads_prefetch(c, G, table, lane, p) : walk_quads(c, G, table, lane, p);
  } while (c >= 0);
  return hits;
}

static sieve_hit *test_prime_sse2(path_state *state, uint64_t p, sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  mod_init(p);
  uint64_t *G = state->split.gap_powers;
  G[0] = powmod_sse2(terms.base, terms.gmul, p);
  build_gap_powers_sse2(state->split.ladder, G, state->split.lmin, state->split.llen, p);
  uint64_t inverse = terms.base == 2 ? (p + 1) / 2 : invmod(terms.base, p);
  for (sign_index s = 0; s < 2; s++)
    if (terms.length[s] > 0)
      hits = walk_sign_sse2(state, s, inverse, p, hits);
  mod_fini();
  return hits;
}

static uint32_t test_sse2(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  sieve_hit *end = hits;
  for (uint32_t k = 0; k < count; k++)
    end = test_prime_sse2(state, primes[k], end);
  return static_cast<uint32_t>(end - hits);
}

static void setup_sse2(path_state *state, const term_tables *terms)
{
  state->terms = terms;
  state->prefetch = false;
  setup_gap_split(&state->split, *terms);
  uint64_t bytes = (uint64_t{terms->gmax} + 4) * sizeof(uint64_t);
  for (sign_index s = 0; s < 2; s++)
    state->walk[s] = build_quad_table(*terms, s, &bytes);
  state->working_set = bytes;
}

static void release_sse2(path_state *state)
{
  free_gap_split(&state->split);
  for (sign_index s = 0; s < 2; s++) {
    if (!state->walk_shared)
      free(state->walk[s]);
    state->walk[s] = nullptr;
  }
}

const sieve_path sse2_path = {"sse2", 1, setup_sse2, test_sse2, release_sse2, share_sign_walks};
