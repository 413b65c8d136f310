// The primes up to small_prime_bound on the AVX2 path: the mod kernel
// takes them eight at a time in one walk (paths/avx2/batch_mod_avx2.cpp). Left to
// the scalar small-prime path (paths/small_primes.cpp) in the same state:
// p = 2, below the kernel's arithmetic, and the primes below
// small_vector_floor, whose vector blocks nearly all match. A prime that
// divides the base divides no term and goes to neither.

#include "paths/sieve_path.h"
#include "base/tuning.h"
#include "paths/avx2/walk_avx2.h"

// Both paths' state side by side: they use different fields of it, and the
// walk's working set is the one that counts.
static void setup_small_avx2(path_state *state, const term_tables *terms)
{
  small_prime_path.setup(state, terms);
  avx2_path.setup(state, terms);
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
  avx2_path.release(state);
  small_prime_path.release(state);
}

const sieve_path small_prime_avx2_path = {"small primes avx2", avx2_batch, setup_small_avx2, test_small_avx2,
                                          release_small_avx2, nullptr};
