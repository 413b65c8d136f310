// The segmented Sieve of Eratosthenes that hands out the primes of a range.
// Primes of the sieving table itself come straight from the table; above
// it, the range is sieved one segment of odd numbers at a time in a bitmap
// of half the L2 cache, so that striking and scanning stay in the cache.
// What makes it fast: a segment starts from a pattern already free of the
// multiples of 3 ... 13; sieving primes join only once their square
// reaches the segment, in blocks, so a range far below the table's end
// pays only for the primes it needs; primes longer than a segment wait in
// buckets (primes/bucket_sieve.h) instead of being looked at in every
// segment; and the scan for survivors takes a word at a time and relies on
// the sentinel word instead of a bound test.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "primes/bit_scan.h"
#include "primes/bucket_sieve.h"
#include "primes/prime_sieve.h"
#include "terms/bitmap.h"

uint32_t prime_count;
uint32_t active_sieve_primes;

// Table primes handed over between two timer checks.
constexpr uint32_t table_chunk = 8192;
// Bitmap positions handed over between two timer checks: the check makes a
// system call.
constexpr uint32_t positions_per_check = 65536;
// Sieving primes joining the segmented phase at a time.
constexpr uint32_t activation_block = 2000;

static inline void hand_over(uint64_t p, const prime_hooks &hooks)
{
  if (*hooks.pending)
    hooks.service(hooks.context, p);
  hooks.prime(hooks.context, p);
  prime_count++;
}

// The odd numbers free of the factors 3, 5, 7, 11 and 13 repeat every
// 15015 odd numbers. A segment starts as a copy of that pattern instead of
// all ones, which saves a third of all strikes, the densest ones.
constexpr uint32_t presieve_period = 3 * 5 * 7 * 11 * 13;
constexpr uint32_t presieve_largest = 13;
// 32 periods end on a word boundary; one word more lets a copy that starts
// inside a word take its upper bits from the next one.
struct presieve_words {
  uint32_t word[presieve_period + 1];
};

static presieve_words build_presieve_pattern()
{
  presieve_words pattern{};
  for (uint32_t w = 0; w < presieve_period; w++)
    for (uint32_t bit = 0; bit < 32; bit++) {
      uint32_t v = 2 * (32 * w + bit) + 1;
      if (v % 3 != 0 && v % 5 != 0 && v % 7 != 0 && v % 11 != 0 && v % 13 != 0)
        pattern.word[w] |= UINT32_C(1) << bit;
    }
  pattern.word[presieve_period] = pattern.word[0];
  return pattern;
}

// Fills the segment that starts at the even number `base`: bit k, the odd
// number base + 2k + 1, is bit base/2 + k of the repeating pattern. Only
// for base > 13, since the pattern also clears 3 ... 13 themselves.
static void presieve_segment(uint32_t *bitmap, uint64_t base, uint32_t bits)
{
  static const presieve_words presieve_pattern = build_presieve_pattern();   // 60 KB, once
  uint32_t offset = static_cast<uint32_t>((base / 2) % presieve_period);
  uint32_t w = offset / 32, shift = offset % 32;
  for (uint32_t i = 0; i < bits / 32; i++) {
    uint32_t low = presieve_pattern.word[w], high = presieve_pattern.word[w + 1];
    bitmap[i] = shift == 0 ? low : (low >> shift) | (high << (32 - shift));
    if (++w == presieve_period)
      w = 0;
  }
}

// Sieving primes below this index are smaller than a segment and strike
// every segment from next_multiple; the others wait in buckets.
static uint32_t small_sieve_primes;

// Lets the sieving primes whose squares reach the segment end `top` take
// part, each starting at its first odd multiple above `base`.
static void activate_sieve_primes(uint64_t base, uint64_t top)
{
  uint32_t count = sieve_prime_count, active = active_sieve_primes;
  if (active >= count)
    return;
  uint32_t first_new = active;
  if (active == 0)
    active = activation_block;
  while (active < count && static_cast<uint64_t>(sieve_primes[active - 1]) * sieve_primes[active - 1] <= top)
    active += activation_block;
  active = std::min(active, count);
  for (uint32_t j = first_new; j < active; j++) {
    uint64_t q = sieve_primes[j];
    uint64_t m = (base / q + 1) * q;
    if ((m & 1) == 0)
      m += q;
    if (j < small_sieve_primes)
      next_multiple[j] = m;
    else
      add_to_bucket(static_cast<uint32_t>(q), (m - base - 1) / 2);
  }
  active_sieve_primes = active;
}

// Clears, for every active sieving prime, its odd multiples in the segment
// base+1 .. top-1. Bit k stands for base + 2k + 1, so odd multiples of q
// are q bits apart.
static void strike_segment(uint32_t *bitmap, uint64_t base, uint64_t top, uint32_t bits, uint32_t first)
{
  const uint32_t *primes = sieve_primes;
  uint64_t *multiples = next_multiple;
  uint32_t active = std::min(active_sieve_primes, small_sieve_primes);
  for (uint32_t j = first; j < active; j++) {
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

void prime_sieve(uint64_t p0, uint64_t p1, const prime_hooks &given)
{
  // A copy whose address never escapes: its fields stay in registers
  // across the calls it makes.
  const prime_hooks hooks = given;
  uint32_t count = sieve_prime_count;
  uint64_t base;
  if (p0 <= sieve_primes[count - 1]) {
    uint32_t i = static_cast<uint32_t>(std::lower_bound(sieve_primes, sieve_primes + count, p0) - sieve_primes);
    while (i < count) {
      uint32_t chunk_end = std::min(i + table_chunk, count);
      for (; i < chunk_end; i++) {
        if (sieve_primes[i] > p1)
          return;
        hand_over(sieve_primes[i], hooks);
      }
      hooks.check(hooks.context);
    }
    base = static_cast<uint64_t>(sieve_primes[count - 1]) + 1;
  } else {
    base = p0 & ~UINT64_C(1);
  }

  uint32_t bits = sieve_bitmap_bits;
  uint32_t *bitmap = alloc_bitmap(bits, "Sieve of Eratosthenes bitmap");
  active_sieve_primes = 0;
  small_sieve_primes = static_cast<uint32_t>(std::lower_bound(sieve_primes, sieve_primes + count, bits) - sieve_primes);
  bool large = small_sieve_primes < count;
  // The table primes that the pattern takes care of.
  uint32_t presieved = static_cast<uint32_t>(
    std::upper_bound(sieve_primes, sieve_primes + count, presieve_largest) - sieve_primes);
  if (large)
    start_buckets(next_multiple + small_sieve_primes, count - small_sieve_primes, bits, sieve_primes[count - 1]);
  for (; base <= p1; base += 2 * static_cast<uint64_t>(bits)) {
    uint64_t top = base + 2 * static_cast<uint64_t>(bits);
    activate_sieve_primes(base, top);
    if (base > presieve_largest) {
      presieve_segment(bitmap, base, bits);
      strike_segment(bitmap, base, top, bits, presieved);
    } else {
      memset(bitmap, 0xFF, bits / 8);
      strike_segment(bitmap, base, top, bits, 0);
    }
    if (large)
      strike_bucket(bitmap);

    uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(bits, (p1 - base + 1) / 2));
    uint32_t g = first_set_bit(bitmap);
    while (g < limit) {
      uint32_t end = std::min(g + positions_per_check, limit);
      for (; g < end; g = next_set_bit(bitmap, g + 1))
        hand_over(base + 2 * static_cast<uint64_t>(g) + 1, hooks);
      hooks.check(hooks.context);
    }
  }
  if (large)
    stop_buckets();
  free(bitmap);
}
