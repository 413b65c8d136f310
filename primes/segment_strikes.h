// Striking a segment of the generator (primes/prime_generator.h) with the
// table's sieving primes: the small ones from their slots, block by block,
// the larger ones straight from the table or from their buckets. All on
// the generator's own thread.
#pragma once

#include <cstdint>

#include "primes/prime_generator.h"

// Lays out the generator's slots for segments of `bits` bits over the
// current table, all empty, and its buckets where primes wait in them.
void start_segment_strikes(prime_generator &g, uint32_t bits);
void stop_segment_strikes(prime_generator &g);

// Lets the sieving primes whose squares reach the segment end `top` take
// part, each starting at its first multiple from `lo` on.
void activate_sieve_primes(prime_generator &g, uint64_t lo, uint64_t top);

// Fills the first `used` bytes of the segment from lo (of the full size
// that start_segment_strikes was given) with the numbers free of every
// sieving prime that takes part.
void strike_segment(prime_generator &g, uint8_t *segment, uint32_t used, uint64_t lo);
