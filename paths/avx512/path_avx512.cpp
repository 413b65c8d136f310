// The AVX-512 path as a code path of the driver: batches of sixteen primes,
// each tested by whichever kernel is exact for all of them
// (paths/avx512/walk_avx512.h).
#include <cstdlib>

#include "base/tables.h"
#include "paths/avx512/walk_avx512.h"
#include "paths/sieve_path.h"

static void setup_avx512(path_state *state, const term_tables *terms)
{
  state->terms = terms;
  state->prefetch = false;
  state->avx512 = static_cast<avx512_walk *>(aligned_table(1, sizeof(avx512_walk), "the AVX-512 walk"));
  setup_walk_avx512(*state->avx512, *terms);
  // The list's gap indices and targets, and the table of one batch.
  const avx2_walk &list = state->avx512->list;
  uint64_t slots = uint64_t{list.steps} * avx2_segments;
  state->working_set =
      slots * (list.gap_bytes + sizeof(double)) + uint64_t{list.table_rows} * avx512_row_words * sizeof(uint64_t);
}

static void share_avx512(path_state *state, const path_state *owner)
{
  state->terms = owner->terms;
  state->prefetch = false;
  state->avx512 = static_cast<avx512_walk *>(aligned_table(1, sizeof(avx512_walk), "the AVX-512 walk"));
  share_walk_avx512(*state->avx512, *owner->avx512);
  state->working_set = owner->working_set;
}

static uint32_t test_avx512(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  assert_test_preconditions(*state->terms, primes, count, avx512_batch);
  return test_batch_avx512(*state->avx512, *state->terms, primes, count, hits);
}

static void release_avx512(path_state *state)
{
  free_walk_avx512(*state->avx512);
  free(state->avx512);
  state->avx512 = nullptr;
}

const sieve_path avx512_path = {"avx512", avx512_batch, setup_avx512, test_avx512, release_avx512, share_avx512};
