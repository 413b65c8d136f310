// Sieving primes above the table. Near 2^62 there are about 100 million of
// them, up to 2^31: kept with their next multiples they would take 8 bytes
// each. Instead, each window of the range finds them afresh with a small
// sieve of its own and strikes their odd multiples in the window at once;
// nothing about them outlives the window.
#pragma once

#include <cstdint>

// Makes ready the small sieve that finds the large primes (for the table
// and `large_sieve_root` of the last `init_prime_sieve`); `stop_large_primes`
// releases it.
void start_large_primes();
void stop_large_primes();

// Clears in the window of `bits` bits that starts at the even number `base`
// (bit k: base + 2k + 1) the odd multiples of every sieving prime above the
// table whose square lies in or below the window.
void strike_large_primes(uint32_t *bitmap, uint64_t base, uint32_t bits);
