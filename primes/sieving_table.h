// The table of sieving primes and the sizes that every generator of the
// process shares (primes/prime_sieve.h). Written on the main thread only,
// while no generator runs: the options set the sizes, `init_prime_sieve`
// builds the table before a range and `fini_prime_sieve` frees it after.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/tuning.h"

// The odd primes below min(sqrt(P1)+1, sieve_table_limit) in increasing
// order and their count, shared read-only by every generator
// (primes/prime_sieve.h). Built by `init_prime_sieve`, freed by
// `fini_prime_sieve`.
extern uint32_t *sieve_primes;
extern uint32_t sieve_prime_count;

// The 8-byte slots that each generator keeps for the table of the last
// `init_prime_sieve`: where it strikes next per small prime (below the
// segment's bit count) and per table prime beyond a segment's span, the
// bucket entries (and a few more slots) of the latter (primes/segment_strikes.cpp,
// primes/bucket_sieve.h); the table primes between strike straight from
// the table (primes/table_primes.h).
size_t generator_slots();

// The segment size as bits of a bitmap of odd numbers (half the L2 cache);
// a segment of 30 numbers per byte takes `wheel_segment_bytes` of it
// (primes/wheel.h). Set once per process before the first
// `init_prime_sieve` (from `bitmap_bits_for_l2`); 0 before, and then the
// first init takes the smallest size.
extern uint32_t sieve_bitmap_bits;

// floor(sqrt(P1)) when sieving primes lie above the table, else 0.
extern uint32_t large_sieve_root;

// The P1 of the last `init_prime_sieve`: no generator hands over a prime
// above it.
extern uint64_t sieve_range_end;

// Bytes of the window of 30 numbers per byte that the sieving primes
// above the table mark, when they take part: `default_large_window_bytes`
// (base/tuning.h). Rounded down to whole segments; tests make it smaller.
extern uint32_t large_window_bytes;

// Half an L2 cache of l2_kb KB in bits, between 65536 and 16777216: the
// segment size setting (base/tuning.h).
uint32_t bitmap_bits_for_l2(uint32_t l2_kb);

// Room for a list of the odd primes below x (an upper bound on their count).
uint32_t prime_table_capacity(uint32_t x);

// About the bytes that each thread generating primes up to P1 = p1 keeps
// of its own with segments of `bits` bits (an upper bound): its segment
// and its slots. Above 2^50 threads share the large primes' windows
// (primes/shared_windows.h): `generator_shared_bytes` is what they take
// beyond the one window of a thread alone.
uint64_t generator_thread_bytes(uint64_t p1, uint32_t bits);
uint64_t generator_shared_bytes(uint64_t p1);

// Builds the table of sieving primes for ranges up to P1.
void init_prime_sieve(uint64_t p1);

// Frees the sieving primes.
void fini_prime_sieve();

// As at the start of a process, but for the segment size, which is fixed
// once per process: no table, the default window.
void reset_prime_generator();

