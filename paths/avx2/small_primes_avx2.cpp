// The primes up to small_prime_bound on the AVX2 path: the mod kernel
// (paths/avx2/batch_mod_avx2.cpp) takes them eight at a time in one walk,
// the scalar small-prime path the rest (paths/small_primes_vector.h).

#include "paths/avx2/walk_avx2.h"
#include "paths/sieve_path.h"
#include "paths/small_primes_vector.h"

static uint32_t test_mod_avx2(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  return test_batch_mod_avx2(*state->avx2, *state->terms, primes, count, hits);
}

using small_avx2 = small_primes_vector<avx2_path, avx2_batch, test_mod_avx2>;

const sieve_path small_prime_avx2_path = {"small primes avx2", avx2_batch, small_avx2::setup, small_avx2::test,
                                          small_avx2::release, nullptr};
