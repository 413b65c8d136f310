// Striking a segment with the sieving primes smaller than it: each prime
// keeps its next odd multiple from one segment to the next. What matters
// is the inner loop: one bit clear and one add per multiple.
#pragma once

#include <cstdint>

// For each prime primes[j], first <= j < end, whose next odd multiple
// multiples[j] lies below `top`: clears its odd multiples in the segment of
// the odd numbers base + 1 ... top - 1 (bit k: base + 2k + 1, so odd
// multiples of q are q bits apart) and keeps the first one above it.
inline void strike_small_primes(uint32_t *bitmap, uint64_t base, uint64_t top, uint32_t bits,
                                const uint32_t *primes, uint64_t *multiples, uint32_t first, uint32_t end)
{
  for (uint32_t j = first; j < end; j++) {
    uint64_t m = multiples[j];
    if (m >= top)
      continue;
    uint32_t q = primes[j];
    uint32_t k = static_cast<uint32_t>((m - base - 1) / 2);
    for (; k < bits; k += q)
      bitmap[k / 32] &= ~(UINT32_C(1) << (k % 32));
    multiples[j] = base + 2 * static_cast<uint64_t>(k) + 1;
  }
}
