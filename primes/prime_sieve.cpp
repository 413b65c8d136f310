#include "primes/prime_sieve.h"

uint32_t prime_count;

uint32_t prime_table_capacity(uint32_t) { return 0; }
void init_prime_sieve(uint64_t) {}
void prime_sieve(uint64_t, uint64_t, prime_callback) {}
void fini_prime_sieve() {}
