// The shell of the paths that test one prime at a time and walk each
// sign's list from the top down (the generic and the SSE2 path): per prime
// the modular context, the gap powers and b^-1, then each sign's walk from
// its start residues; the set-up and release of their tables. A path
// supplies its arithmetic and its walk as a type with
//   static uint64_t powmod(uint64_t b, uint64_t e, uint64_t p);
//   static void build_gap_powers(const gap_split &split, uint64_t p);
//   static sieve_hit *walk_sign(path_state *state, sign_index s,
//                               uint64_t inverse, uint64_t p, sieve_hit *hits);
//   static void *build_table(const sign_list &list, uint64_t *bytes);
//   static constexpr walk_costs costs;
// Both walk the lists of paths/walk_lists.h, which name rows of a compact
// gap-power table.
// The templates are instantiated in the path's own file, so that its
// arithmetic is compiled as that file is.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "arith/modmath.h"
#include "base/memory.h"
#include "paths/gap_powers.h"
#include "paths/sieve_path.h"
#include "paths/walk_lists.h"

template <typename walk_t>
sieve_hit *test_prime_by_sign_walks(path_state *state, uint64_t p, sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  mod_init(p);
  uint64_t *G = state->split.gap_powers;
  G[0] = walk_t::powmod(terms.base, terms.gmul, p);
  walk_t::build_gap_powers(state->split, p);
  uint64_t inverse = terms.base == 2 ? (p + 1) / 2 : invmod(terms.base, p);
  for (sign_index s = 0; s < 2; s++)
    if (state->lists->sign[s].length > 0)
      hits = walk_t::walk_sign(state, s, inverse, p, hits);
  mod_fini();
  return hits;
}

// The path's `test`: the primes one by one.
template <typename walk_t>
uint32_t test_by_sign_walks(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  // One prime at a time: any count of them.
  assert_test_preconditions(*state->terms, primes, count, UINT32_MAX);
  sieve_hit *end = hits;
  for (uint32_t k = 0; k < count; k++)
    end = test_prime_by_sign_walks<walk_t>(state, primes[k], end);
  return static_cast<uint32_t>(end - hits);
}

// The bytes a prime walks: the gap powers and both tables.
inline uint64_t table_bytes(const path_state *state, uint64_t walk_bytes)
{
  return uint64_t{state->split.rows} * sizeof(uint64_t) + walk_bytes;
}

// The path's `setup`: the lists, the gap split and each sign's walk table.
template <typename walk_t>
void setup_sign_walks(path_state *state, const term_tables *terms)
{
  state->terms = terms;
  state->prefetch = false;
  state->walk_shared = false;
  state->lists = static_cast<walk_lists *>(malloc_or_die(sizeof(walk_lists), "the walk lists"));
  setup_walk_lists(state->lists, *terms, walk_t::costs);
  setup_compact_gap_split(&state->split, state->lists->rows);
  uint64_t bytes = 0;
  for (sign_index s = 0; s < 2; s++)
    state->walk[s] = walk_t::build_table(state->lists->sign[s], &bytes);
  state->working_set = table_bytes(state, bytes);
}

// The path's `share`: the owner's lists and walk tables, gap powers and
// running residues of this state's own.
inline void share_sign_walks(path_state *state, const path_state *owner)
{
  state->terms = owner->terms;
  state->prefetch = false;
  state->lists = owner->lists;
  setup_compact_gap_split(&state->split, owner->lists->rows);
  for (sign_index s = 0; s < 2; s++)
    state->walk[s] = owner->walk[s];
  state->walk_shared = true;
  state->working_set = owner->working_set;
}

// The path's `release`.
inline void release_sign_walks(path_state *state)
{
  free_gap_split(&state->split);
  for (sign_index s = 0; s < 2; s++) {
    if (!state->walk_shared)
      free(state->walk[s]);
    state->walk[s] = nullptr;
  }
  if (!state->walk_shared && state->lists != nullptr) {
    free_walk_lists(state->lists);
    free(state->lists);
  }
  state->lists = nullptr;
}
