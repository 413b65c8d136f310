// The AVX2 path as a code path of the driver: batches of eight primes, each
// tested by whichever kernel is exact for all of them (paths/avx2/walk_avx2.h).
#include <cstdlib>

#include "paths/sieve_path.h"
#include "base/tables.h"
#include "paths/avx2/walk_avx2.h"

static void setup_avx2(path_state *state, const term_tables *terms)
{
  state->terms = terms;
  state->prefetch = false;
  state->avx2 = static_cast<avx2_walk *>(aligned_table(1, sizeof(avx2_walk), "the AVX2 walk"));
  *state->avx2 = avx2_walk{};
  setup_walk_avx2(*state->avx2, *terms);
  // The list's gap indices and targets, and the table of one batch.
  uint64_t slots = uint64_t{state->avx2->steps} * avx2_segments;
  state->working_set = slots * (state->avx2->gap_bytes + sizeof(double)) + uint64_t{state->avx2->table_rows} * 128;
}

static void share_avx2(path_state *state, const path_state *owner)
{
  state->terms = owner->terms;
  state->prefetch = false;
  state->avx2 = static_cast<avx2_walk *>(aligned_table(1, sizeof(avx2_walk), "the AVX2 walk"));
  share_walk_avx2(*state->avx2, *owner->avx2);
  state->working_set = owner->working_set;
}

static uint32_t test_avx2(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  assert_test_preconditions(*state->terms, primes, count, avx2_batch);
  return test_batch_avx2(*state->avx2, *state->terms, primes, count, hits);
}

static void release_avx2(path_state *state)
{
  free_walk_avx2(*state->avx2);
  free(state->avx2);
  state->avx2 = nullptr;
}

const sieve_path avx2_path = {"avx2", avx2_batch, setup_avx2, test_avx2, release_avx2, share_avx2};
