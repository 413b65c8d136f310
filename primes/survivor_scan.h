// The scan for the survivors of a segment of the generator
// (primes/prime_generator.h), on its own thread.
#pragma once

#include <cstdint>

#include "primes/hand_over.h"
#include "primes/prime_generator.h"

// Hands over the survivors of the `bytes` bytes (whole 64-bit words) of a
// segment from lo, a chunk of words at a time, each chunk as one run; with
// `windowed`, only those that the window's marks (from the segment's first
// number) agree on. A prime at the end of a timer's run, or met with a
// request pending, ends the run before it and goes over alone.
template <bool windowed>
void scan_segment(prime_generator &g, const uint8_t *segment, const uint8_t *window, uint32_t bytes, uint64_t lo,
                  const prime_hooks &hooks, check_runs &runs);
