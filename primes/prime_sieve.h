// The prime generator: a segmented Sieve of Eratosthenes over odd numbers
// that hands every prime of a range, in increasing order, to a callback.
#pragma once

#include <cstdint>

#include "primes/prime_generator.h"
#include "primes/sieving_table.h"

// Hands every odd prime P0 <= p <= P1 to hooks.primes, letting hooks.service
// run first whenever a request is pending.
void prime_sieve(prime_generator &generator, uint64_t p0, uint64_t p1, const prime_hooks &hooks);
