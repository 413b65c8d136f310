// The primes up to small_prime_bound on the AVX-512 path: the zmm mod kernel
// (paths/avx512/batch_mod_avx512.cpp) takes them sixteen at a time, the
// scalar small-prime path the rest (paths/small_primes_vector.h).

#include "paths/avx512/walk_avx512.h"
#include "paths/sieve_path.h"
#include "paths/small_primes_vector.h"

static uint32_t test_mod_avx512(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  return test_batch_mod_avx512(*state->avx512, *state->terms, primes, count, hits);
}

using small_avx512 = small_primes_vector<avx512_path, avx512_batch, test_mod_avx512>;

const sieve_path small_prime_avx512_path = {"small primes avx512", avx512_batch, small_avx512::setup,
                                            small_avx512::test, small_avx512::release, nullptr};
