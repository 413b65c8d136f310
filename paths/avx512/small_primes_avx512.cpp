// The primes up to small_prime_bound on the AVX-512 path: the zmm mod kernel
// takes them sixteen at a time (paths/avx512/batch_mod_avx512.cpp), and the
// scalar small-prime path (paths/small_primes.cpp) in the same state the
// rest, as on the AVX2 path: p = 2 and the primes below small_vector_floor.
// A prime that divides the base divides no term and goes to neither.
#include "base/tuning.h"
#include "paths/avx512/walk_avx512.h"
#include "paths/sieve_path.h"

static void setup_small_avx512(path_state *state, const term_tables *terms)
{
  small_prime_path.setup(state, terms);
  avx512_path.setup(state, terms);
}

static uint32_t test_small_avx512(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  sieve_hit *end = hits;
  uint64_t lanes[avx512_batch];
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
    end += test_batch_mod_avx512(*state->avx512, *state->terms, lanes, vector, end);
  return static_cast<uint32_t>(end - hits);
}

static void release_small_avx512(path_state *state)
{
  avx512_path.release(state);
  small_prime_path.release(state);
}

const sieve_path small_prime_avx512_path = {"small primes avx512", avx512_batch, setup_small_avx512,
                                            test_small_avx512, release_small_avx512, nullptr};
