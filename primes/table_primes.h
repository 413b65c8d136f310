// The table's sieving primes from 2^16 on, those that strike a segment
// whole rather than one cache block at a time. Near 10^15 a segment
// spans 126*10^6 numbers, more than sqrt(P1), so that each of them strikes
// every segment about once or more: kept with its next multiple, each
// cost every thread that generates primes 8 bytes (13 MB near 10^15).
// Instead each segment finds their first multiples afresh from the shared
// table, one division per prime, and strikes them at once; nothing about
// them outlives the segment. Primes far beyond a segment's span (the
// segments of a small L2 cache), most of which miss a segment, still wait
// in buckets (primes/bucket_sieve.h), where a division per segment and
// prime would cost more than their entries.
#pragma once

#include <cstdint>

// Table primes from the small primes' bound up to below this one strike
// each segment of `bits` bits straight from the table; those above wait in
// buckets. At most 2^32 / 31.
uint32_t direct_prime_limit(uint32_t bits);

// Strikes the `bytes` bytes (30 numbers each) of a segment from lo (a
// multiple of 30, at least 30) with the multiples p*k, k >= 1 prime to 30,
// of each of the `count` primes in `primes`, each at least 2^16 and below
// direct_prime_limit.
void strike_table_primes(uint8_t *segment, uint32_t bytes, uint64_t lo, const uint32_t *primes, uint32_t count);
