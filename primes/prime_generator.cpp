/*
 * Ties the array of next multiples to the generator's lifetime.
 */
#include "primes/prime_generator.h"

#include <cstdlib>

#include "base/memory.h"
#include "primes/sieving_table.h"

prime_generator::prime_generator()
{
  // Stays uninitialised: activate_sieve_primes writes a small prime's slot before strike_segment
  // reads it.
  strikes.next_multiple = static_cast<uint64_t *>(malloc_or_die(sizeof(uint64_t) * generator_slots(), "the sieving primes' multiples"));
}

prime_generator::~prime_generator()
{
  free(strikes.next_multiple);
}
