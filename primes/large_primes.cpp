// The large sieving primes, found per window: the numbers from the table's
// end up to the square root of the window's top are sieved in small
// segments by the table's primes, and each prime found strikes the window
// straight away: one division for its first multiple, then a bit clear per
// odd multiple (at most a few, since each is at least 2^25). What makes it
// affordable: a window of 2^28 bits holds about 12 million primes near
// 2^62, over which the pass over 100 million large primes is spread; the
// small sieve's segment stays in the L1/L2 cache.
#include "primes/large_primes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/memory.h"
#include "primes/bit_scan.h"
#include "primes/presieve.h"
#include "primes/prime_sieve.h"
#include "primes/small_strike.h"
#include "terms/bitmap.h"

// Odd numbers per segment of the small sieve: 32 KB, an L1 data cache, and
// more than the largest prime that strikes it (46341 near 2^62).
constexpr uint32_t finder_bits = 32 * 1024 * 8;

// Strikes between the prefetch of a word and its change: enough misses in
// flight to cover the memory latency.
constexpr uint32_t strikes_in_flight = 32;

static thread_local uint32_t *finder_bitmap;
static thread_local uint64_t *finder_multiples;   // per table prime used: next odd multiple
static thread_local uint32_t finder_first, finder_end;   // table indices of the primes used

// floor(sqrt(x)) for x < 2^64.
static uint64_t floor_sqrt(uint64_t x)
{
  uint64_t r = static_cast<uint64_t>(sqrtl(static_cast<long double>(x)));
  while (r * r > x)
    r--;
  while ((r + 1) * (r + 1) <= x)
    r++;
  return r;
}

void start_large_primes()
{
  const uint32_t *primes = sieve_primes;
  uint32_t count = sieve_prime_count;
  finder_first = static_cast<uint32_t>(std::upper_bound(primes, primes + count, presieve_largest) - primes);
  uint64_t root = floor_sqrt(large_sieve_root);
  finder_end = static_cast<uint32_t>(std::upper_bound(primes, primes + count, root) - primes);
  finder_bitmap = alloc_bitmap(finder_bits, "Sieve of Eratosthenes bitmap");
  finder_multiples = static_cast<uint64_t *>(malloc_or_die(sizeof(uint64_t) * (finder_end + 1)));
}

void stop_large_primes()
{
  free(finder_bitmap);
  free(finder_multiples);
  finder_bitmap = nullptr;
  finder_multiples = nullptr;
}

void strike_large_primes(uint32_t *bitmap, uint64_t base, uint32_t bits)
{
  uint64_t top = base + 2 * static_cast<uint64_t>(bits);
  uint64_t largest = std::min<uint64_t>(floor_sqrt(top - 1), large_sieve_root);
  // The table holds every odd prime below its limit, an even number.
  const uint64_t start = sieve_table_limit;
  if (largest <= start)
    return;
  const uint32_t *primes = sieve_primes;
  uint64_t *multiples = finder_multiples;
  uint32_t used = finder_first;
  while (used < finder_end && static_cast<uint64_t>(primes[used]) * primes[used] <= largest)
    used++;
  for (uint32_t j = finder_first; j < used; j++) {
    uint64_t q = primes[j];
    uint64_t m = (start / q + 1) * q;
    multiples[j] = (m & 1) ? m : m + q;
  }
  // The strikes land anywhere in the window, far outside the caches: each
  // one is prefetched and carried out `strikes_in_flight` strikes later,
  // so that that many misses overlap instead of one at a time.
  uint32_t pending[strikes_in_flight];
  uint32_t slot = 0, filled = 0;
  uint32_t *found = finder_bitmap;
  for (uint64_t b = start; b < largest; b += 2 * static_cast<uint64_t>(finder_bits)) {
    presieve_segment(found, b, finder_bits, false);
    strike_small_primes(found, b, b + 2 * static_cast<uint64_t>(finder_bits), finder_bits, primes, multiples,
                        finder_first, used);
    uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(finder_bits, (largest - b + 1) / 2));
    for (uint32_t g = first_set_bit(found); g < limit; g = next_set_bit(found, g + 1)) {
      uint32_t q = static_cast<uint32_t>(b + 2 * static_cast<uint64_t>(g) + 1);
      // The first odd multiple above base; q < base, so never q itself.
      uint64_t m = base + q - base % q;
      if ((m & 1) == 0)
        m += q;
      for (uint64_t k = (m - base - 1) / 2; k < bits; k += q) {
        __builtin_prefetch(bitmap + k / 32, 1);
        if (filled == strikes_in_flight)
          bitmap[pending[slot] / 32] &= ~(UINT32_C(1) << (pending[slot] % 32));
        else
          filled++;
        pending[slot] = static_cast<uint32_t>(k);
        slot = (slot + 1) % strikes_in_flight;
      }
    }
  }
  for (uint32_t i = 0; i < filled; i++)
    bitmap[pending[i] / 32] &= ~(UINT32_C(1) << (pending[i] % 32));
}
