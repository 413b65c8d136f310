// Sieving primes above the table. Near 2^62 there are about 100 million of
// them, up to 2^31: kept with their next multiples they would take 8 bytes
// each, 800 MB per generator. Instead, each window of the range finds them
// afresh with a sieve of its own and marks their multiples in a window of
// its own at once; nothing about them outlives the window.
//
// The window holds one byte per 30 numbers, a bit for each residue prime
// to 30 (the only numbers that the segments' pattern leaves), so that it
// spans 3.75 times as many numbers as a segment bitmap of its size. A
// multiple q*k with k divisible by 3, 5 or 7 is left out: the segments
// strike it anyway.
#pragma once

#include <cstdint>
#include <mutex>

#include "primes/segment_strikes.h"

// The bit of the residue r = n mod 30 in the window byte of n; 0 for a
// residue that shares a factor with 30.
extern const uint8_t wheel_bit[30];

// The small sieve that finds the large primes, one per generator
// (primes/prime_sieve.h), in its thread.
struct large_prime_finder {
  segment_strikes sieve;  // over the table primes below `end`
  uint8_t *segment;
  uint32_t *primes;       // the primes of a few words of the segment
  uint32_t end;           // the table primes used: up to the square root of the largest large prime
  // Where a shared window's marks wait for their region's lock: per
  // region, region_bucket_marks entries and their fill; grown as needed.
  uint32_t *buckets;
  uint32_t *bucket_fill;
  uint32_t bucket_regions;
};

// Makes the finder ready (for the table and `large_sieve_root` of the last
// `init_prime_sieve`); `stop_large_primes` releases it.
void start_large_primes(large_prime_finder &f);
void stop_large_primes(large_prime_finder &f);

// Clears in the window of `bytes` bytes for the numbers from `base` on (a
// multiple of 30; byte i for base + 30i ... base + 30i + 29) the bits of the
// multiples of every sieving prime above the table whose square is below
// the window's end. What stays set is free of every sieving prime above
// the table.
void mark_large_primes(large_prime_finder &f, uint8_t *window, uint64_t base, uint32_t bytes);

// The same in parts, for threads that mark one window together: the
// window's large primes fall into `large_prime_chunks` chunks, and
// `mark_large_prime_chunk` clears the bits of those of one chunk, each
// region of `window_region_bytes` bytes (base/tuning.h) only under its
// lock of `region_locks` (`window_regions` of them), so that chunks may
// be marked at the same time.
uint32_t large_prime_chunks(uint64_t base, uint32_t bytes);
uint32_t window_regions(uint32_t bytes);
void mark_large_prime_chunk(large_prime_finder &f, uint8_t *window, std::mutex *region_locks, uint64_t base,
                            uint32_t bytes, uint32_t chunk);
