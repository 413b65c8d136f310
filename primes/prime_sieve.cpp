// The segmented Sieve of Eratosthenes that hands out the primes of a range.
// Primes of the sieving table itself come straight from the table; above
// it, the range is sieved one segment of odd numbers at a time in a bitmap
// of half the L2 cache, so that striking and scanning stay in the cache.
// What makes it fast: a segment starts from a pattern already free of the
// multiples of 3 ... 31 (primes/presieve.h); sieving primes join only once
// their square reaches the segment, in blocks, so a range far below the
// table's end pays only for the primes it needs; primes longer than a
// segment wait in buckets (primes/bucket_sieve.h) instead of being looked
// at in every segment; and the scan for survivors takes a word at a time
// and relies on the sentinel word instead of a bound test.
// Above 2^50 the sieving primes beyond the table mark a window of many
// segments at once (primes/large_primes.h) before its segments are sieved;
// a segment's survivors are then handed over only where the window agrees.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/bitmap.h"
#include "core/tuning.h"
#include "primes/bit_scan.h"
#include "primes/bucket_sieve.h"
#include "primes/large_primes.h"
#include "primes/presieve.h"
#include "primes/prime_sieve.h"
#include "primes/small_strike.h"

constinit thread_local uint32_t prime_count;
constinit thread_local uint32_t active_sieve_primes;
uint32_t large_window_bytes = default_large_window_bytes;


static inline void hand_over(uint64_t p, const prime_hooks &hooks)
{
  if (*hooks.pending)
    hooks.service(hooks.context, p);
  hooks.prime(hooks.context, p);
  prime_count++;
}

// Sieving primes below this index are smaller than a segment and strike
// every segment from next_multiple; the others wait in buckets.
static thread_local uint32_t small_sieve_primes;

// The first multiple of q above base. Below 2^53 base is exact in a
// double, and the rounded quotient t(1 + e), |e| <= 2^-53, lies less than
// 1/q from t = base/q, while a t that is no integer lies at least 1/q
// below the next one: the truncated double quotient is exact. A double
// division instead of a 64-bit one, once per sieving prime at each
// window's restart (up to 2 million of them). Without SSE2 arithmetic, and
// above 2^53: divide.
static inline uint64_t multiple_above(uint64_t base, [[maybe_unused]] double base_real, uint64_t q)
{
#ifdef __SSE2_MATH__
  if (base < (UINT64_C(1) << 53))
    return (static_cast<uint64_t>(base_real / static_cast<double>(q)) + 1) * q;
#endif
  return (base / q + 1) * q;
}

// Lets the sieving primes whose squares reach the segment end `top` take
// part, each starting at its first odd multiple above `base`. A large
// prime whose first multiple lies above `last` never strikes the range: it
// stays out of the buckets (a short window's restart skips most of them).
static void activate_sieve_primes(uint64_t base, uint64_t top, uint64_t last)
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
  const double base_real = static_cast<double>(base);
  for (uint32_t j = first_new; j < active; j++) {
    uint64_t q = sieve_primes[j];
    uint64_t m = multiple_above(base, base_real, q);
    if ((m & 1) == 0)
      m += q;
    if (j < small_sieve_primes)
      next_multiple[j] = m;
    else if (m <= last)
      add_to_bucket(static_cast<uint32_t>(q), (m - base - 1) / 2);
  }
  active_sieve_primes = active;
}

static inline bool abandoned(const prime_hooks &hooks)
{
  return hooks.abandon != nullptr && *hooks.abandon != 0;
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
      if (abandoned(hooks))
        return;
      uint32_t chunk_end = std::min(i + table_chunk_primes, count);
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

  const uint32_t bits = sieve_bitmap_bits;
  const uint64_t span = 2 * static_cast<uint64_t>(bits);   // numbers per segment
  uint32_t *bitmap = alloc_bitmap(bits, "Sieve of Eratosthenes bitmap");
  // Whole segments per window, with room for the window's start at the
  // multiple of 30 at or below the first segment's base.
  const bool large_primes = large_sieve_root != 0;
  uint32_t window_segments = 0;
  uint8_t *window = nullptr;
  if (large_primes) {
    window_segments = static_cast<uint32_t>(std::max<uint64_t>((30 * static_cast<uint64_t>(large_window_bytes) - 30) / span, 1));
    uint64_t window_bytes = (window_segments * span + 29) / 30 + 1;
    window = reinterpret_cast<uint8_t *>(alloc_bitmap(static_cast<uint32_t>(8 * window_bytes), "Sieve of Eratosthenes bitmap"));
  }
  active_sieve_primes = 0;
  small_sieve_primes = static_cast<uint32_t>(std::lower_bound(sieve_primes, sieve_primes + count, bits) - sieve_primes);
  bool large = small_sieve_primes < count;
  // The table primes that the pattern takes care of.
  uint32_t presieved = static_cast<uint32_t>(
    std::upper_bound(sieve_primes, sieve_primes + count, presieve_largest) - sieve_primes);
  if (large)
    start_buckets(next_multiple + small_sieve_primes, count - small_sieve_primes, bits, sieve_primes[count - 1]);
  if (large_primes)
    start_large_primes();
  uint64_t window_base = 0;   // a multiple of 30
  uint32_t window_left = 0;   // segments of the window still to come
  for (; base <= p1 && !abandoned(hooks); base += span) {
    // The last segment of a range only as far as the range reaches, in
    // whole words: a window's last segment is mostly beyond it. The bits
    // past it keep what they held; the scan stops at the range's end.
    const uint32_t seg_bits = static_cast<uint32_t>(std::min<uint64_t>(bits, ((p1 - base + 1) / 2 + 31) / 32 * 32 + 32));
    uint64_t top = base + 2 * static_cast<uint64_t>(seg_bits);
    if (large_primes && window_left == 0) {
      window_left = static_cast<uint32_t>(std::min<uint64_t>(window_segments, (p1 - base) / span + 1));
      window_base = base / 30 * 30;
      uint32_t window_bytes = static_cast<uint32_t>((base - window_base + window_left * span + 29) / 30);
      memset(window, 0xFF, window_bytes);
      mark_large_primes(window, window_base, window_bytes);
    }
    activate_sieve_primes(base, top, p1);
    uint32_t active = std::min(active_sieve_primes, small_sieve_primes);
    if (base > presieve_largest) {
      presieve_segment(bitmap, base, seg_bits);
      strike_small_primes(bitmap, base, top, seg_bits, sieve_primes, next_multiple, presieved, active);
    } else {
      memset(bitmap, 0xFF, seg_bits / 8);
      strike_small_primes(bitmap, base, top, seg_bits, sieve_primes, next_multiple, 0, active);
    }
    if (large)
      strike_bucket(bitmap);

    uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(bits, (p1 - base + 1) / 2));
    uint32_t g = first_set_bit(bitmap);
    if (!large_primes) {
      while (g < limit) {
        uint32_t end = std::min(g + positions_per_check, limit);
        for (; g < end; g = next_set_bit(bitmap, g + 1))
          hand_over(base + 2 * static_cast<uint64_t>(g) + 1, hooks);
        hooks.check(hooks.context);
      }
      continue;
    }
    // Survivors of the segment, prime to 30 after the pattern, are primes
    // where the window says that no large prime divides them.
    const uint32_t offset = static_cast<uint32_t>(base - window_base) + 1;
    while (g < limit) {
      uint32_t end = std::min(g + positions_per_check, limit);
      for (; g < end; g = next_set_bit(bitmap, g + 1)) {
        uint32_t n = offset + 2 * g, byte = n / 30;
        if (window[byte] & wheel_bit[n - 30 * byte])
          hand_over(base + 2 * static_cast<uint64_t>(g) + 1, hooks);
      }
      hooks.check(hooks.context);
    }
    window_left--;
  }
  if (large_primes)
    stop_large_primes();
  if (large)
    stop_buckets();
  free(window);
  free(bitmap);
}
