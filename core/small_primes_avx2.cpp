// The primes up to small_prime_bound on the AVX2 path: the mod kernel
// takes them eight at a time in one walk (core/batch_mod_avx2.cpp). Left to
// the scalar small-prime path (core/small_primes.cpp) in the same state:
// p = 2, below the kernel's arithmetic, and the primes below
// small_vector_floor, whose vector blocks nearly all match. A prime that
// divides the base divides no term and goes to neither.
#include <cstdlib>

#include "core/sieve_path.h"
#include "core/tables.h"
#include "core/tuning.h"
#include "core/walk_avx2.h"

static void setup_small_avx2(path_state *state, const term_tables *terms)
{
  small_prime_path.setup(state, terms);
  state->avx2 = static_cast<avx2_walk *>(aligned_table(1, sizeof(avx2_walk)));
  *state->avx2 = avx2_walk{};
  setup_walk_avx2(*state->avx2, *terms);
  uint64_t slots = uint64_t{state->avx2->steps} * avx2_segments;
  state->working_set = slots * (state->avx2->gap_bytes + sizeof(double)) + uint64_t{state->avx2->table_rows} * 128;
}

static uint32_t test_small_avx2(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  sieve_hit *end = hits;
  uint64_t lanes[avx2_batch];
  uint32_t vector = 0;
  // The primes come in ascending order, so the scalar path's come first and
  // the hits stay ordered by p.
  for (uint32_t k = 0; k < count; k++) {
    uint64_t p = primes[k];
    if (p < small_vector_floor)
      end += small_prime_path.test(state, &p, 1, end);
    else if (state->terms->base % p != 0)
      lanes[vector++] = p;
  }
  if (vector != 0)
    end += test_batch_mod_avx2(*state->avx2, *state->terms, lanes, vector, end);
  return static_cast<uint32_t>(end - hits);
}

static void release_small_avx2(path_state *state)
{
  free_walk_avx2(*state->avx2);
  free(state->avx2);
  state->avx2 = nullptr;
  small_prime_path.release(state);
}

const sieve_path small_prime_avx2_path = {"small primes avx2", avx2_batch, setup_small_avx2, test_small_avx2,
                                          release_small_avx2};
