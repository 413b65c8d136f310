// Striking a segment of 30 numbers per byte with the table's sieving
// primes: the small ones from their slots, block by block, the larger ones
// straight from the table or from their buckets. The state belongs to one
// sieve (a generator, primes/prime_generator.h, or the finder of the large
// primes, primes/large_primes.h) on its own thread.
#pragma once

#include <cstdint>

#include "primes/bucket_sieve.h"

// Sieving primes below `small_primes` strike every segment from their
// slots in `next_multiple`, in two kinds by size, each kind's slots kept
// by the class of the prime mod 30; the table primes from there up to
// `direct_end` strike straight from the table; the rest wait in buckets.
// Only the table primes below `table_end` take part.
struct segment_strikes {
  struct class_slots {
    uint32_t start, fill;   // next_multiple[start ... start + fill - 1]
  };
  static constexpr uint32_t kinds = 2;
  uint64_t *next_multiple = nullptr;   // the sieve's own, `segment_strike_slots` of them
  uint32_t table_end = 0;
  uint32_t active_primes = 0;     // the table primes that take part so far
  uint32_t small_primes = 0;
  uint32_t presieved_primes = 0;  // the table primes that the pattern takes care of
  uint32_t direct_end = 0;
  uint32_t kind_end[kinds] = {};  // per kind: where its primes end in the table
  class_slots kind_slots[kinds][8] = {};
  bucket_ring buckets = {};
};

// Lays out the slots for segments of `bits` bits over the first
// `table_end` primes of the table, all empty, and the buckets where primes
// wait in them.
void start_segment_strikes(segment_strikes &s, uint32_t bits, uint32_t table_end);
void stop_segment_strikes(segment_strikes &s);

// Lets the sieving primes whose squares reach the segment end `top` take
// part, each starting at its first multiple from `lo` on.
void activate_sieve_primes(segment_strikes &s, uint64_t lo, uint64_t top);

// Fills the first `used` bytes of the segment from lo (of the full size
// that start_segment_strikes was given) with the numbers free of every
// sieving prime that takes part.
void strike_segment(segment_strikes &s, uint8_t *segment, uint32_t used, uint64_t lo);
