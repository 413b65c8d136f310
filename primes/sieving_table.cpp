// The table of sieving primes: every odd prime up to sqrt(P1) or up to the
// table's limit, found by a small Sieve of Eratosthenes whose own primes
// (up to the fourth root) come from trial division. The first-level bitmap
// (2 MB at most) is struck one cache-sized block at a time: each block
// takes every striking prime before the next block is touched.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "primes/bit_scan.h"
#include "primes/bucket_sieve.h"
#include "primes/presieve.h"
#include "primes/sieving_table.h"
#include "primes/table_primes.h"
#include "primes/wheel.h"

uint32_t *sieve_primes;
uint32_t sieve_prime_count;
static size_t slots_per_generator;
uint32_t sieve_bitmap_bits;
uint32_t large_sieve_root;
uint64_t sieve_range_end;
uint32_t large_window_bytes = default_large_window_bytes;

uint32_t bitmap_bits_for_l2(uint32_t l2_kb)
{
  uint64_t bits = static_cast<uint64_t>(l2_kb) * segment_bits_per_l2_kb;
  if (bits > max_segment_bits)
    bits = max_segment_bits;
  if (bits < min_segment_bits)
    bits = min_segment_bits;
  return static_cast<uint32_t>(bits);
}

uint32_t prime_table_capacity(uint32_t x)
{
  long double v = static_cast<long double>(x);
  return static_cast<uint32_t>(1.088375L * v / logl(v) + 168);
}

// The odd primes below `limit` by trial division; list[0] = 3.
static uint32_t *trial_division_primes(uint32_t limit, uint32_t &count)
{
  uint32_t *list = static_cast<uint32_t *>(malloc_or_die(sizeof(uint32_t) * prime_table_capacity(limit), "the trial-division list"));
  list[0] = 3;
  count = 1;
  for (uint32_t k = 5; k < limit; k += 2) {
    for (uint32_t i = 0;; i++) {
      uint32_t d = list[i];
      if (d * d > k) {
        list[count++] = k;
        break;
      }
      if (k % d == 0)
        break;
    }
  }
  return list;
}

// Clears the odd multiples 3d, 5d, ... below `limit` of every listed prime.
// Bit i stands for 2i + 1, so an odd multiple steps d bits at a time.
static void strike_first_level(uint32_t *bitmap, uint32_t bits, uint32_t limit,
                               const uint32_t *list, uint32_t count)
{
  uint32_t *next = static_cast<uint32_t *>(malloc_or_die(sizeof(uint32_t) * count, "the first level's multiples"));
  uint32_t used = 0;
  for (; used < count && static_cast<uint64_t>(3) * list[used] < limit; used++)
    next[used] = (3 * list[used] - 1) / 2;
  for (uint32_t block = 0; block < bits; block += strike_block_bits) {
    uint32_t end = bits - block < strike_block_bits ? bits : block + strike_block_bits;
    for (uint32_t i = 0; i < used; i++) {
      uint32_t d = list[i], k = next[i];
      for (; k < end; k += d)
        bitmap[k / 32] &= ~(UINT32_C(1) << (k % 32));
      next[i] = k;
    }
  }
  free(next);
}

// One 8-byte slot per sieving prime that keeps something per generator: the
// next multiple of a small prime (below the segment length, and at least
// those that the pattern takes care of, as primes/segment_strikes.cpp counts
// them), or the bucket entry of one beyond the primes that strike straight
// from the table, whose buckets need a little room besides.
static size_t thread_slots()
{
  const uint32_t *begin = sieve_primes, *end = sieve_primes + sieve_prime_count;
  const uint32_t slot_limit = std::min(sieve_bitmap_bits, slot_prime_limit);
  size_t small = std::max<size_t>({static_cast<size_t>(std::lower_bound(begin, end, slot_limit) - begin),
                                   static_cast<size_t>(std::upper_bound(begin, end, wheel_presieve_largest) - begin),
                                   2});
  size_t direct = std::max<size_t>(small, std::lower_bound(begin, end, direct_prime_limit(sieve_bitmap_bits)) - begin);
  if (direct >= sieve_prime_count)
    return small;
  return small + (sieve_prime_count - direct) + bucket_slack(sieve_bitmap_bits, end[-1]);
}

uint64_t generator_thread_bytes(uint64_t p1, uint32_t bits)
{
  double root = std::sqrt(static_cast<double>(p1)) + 1;
  uint32_t top = static_cast<uint32_t>(std::min(root, double{sieve_table_limit}));
  // The same slots as thread_slots counts, from bounds on the table's
  // counts, since the table is not built yet.
  uint64_t slots = prime_table_capacity(std::min(top, slot_prime_limit));
  uint32_t direct = direct_prime_limit(bits);
  if (top > direct)
    slots += prime_table_capacity(top) - prime_table_capacity(direct) + bucket_slack(bits, top);
  // The large primes' windows are shared by the threads: see below.
  return slots * sizeof(uint64_t) + wheel_segment_bytes(bits);
}

uint64_t generator_shared_bytes(uint64_t p1)
{
  double root = std::sqrt(static_cast<double>(p1)) + 1;
  if (root <= sieve_table_limit)
    return 0;
  // Beyond the one window that a thread alone keeps.
  return (shared_window_slots - 1) * (uint64_t{large_window_bytes} + shared_window_slack);
}

void init_prime_sieve(uint64_t p1)
{
  long double x = p1 < 10 ? 10.0L : static_cast<long double>(p1);
  uint32_t sqrt_limit = static_cast<uint32_t>(sqrtl(x) + 1);
  large_sieve_root = 0;
  sieve_range_end = p1;
  if (sqrt_limit > sieve_table_limit) {
    uint64_t root = static_cast<uint64_t>(sqrtl(x));
    while (root * root > p1)
      root--;
    while ((root + 1) * (root + 1) <= p1)
      root++;
    large_sieve_root = static_cast<uint32_t>(root);
    sqrt_limit = sieve_table_limit;
  }
  uint32_t small_limit = static_cast<uint32_t>(sqrtl(static_cast<long double>(sqrt_limit)) + 1);

  uint32_t list_count;
  uint32_t *list = trial_division_primes(small_limit, list_count);

  uint32_t c = sqrt_limit / 2;
  uint32_t *bitmap = alloc_bitmap(c, "Sieve of Erathosthenes bitmap");
  set_bit_range(bitmap, 1, c - 1);
  strike_first_level(bitmap, c, sqrt_limit, list, list_count);
  free(list);

  sieve_primes = static_cast<uint32_t *>(malloc_or_die(sizeof(uint32_t) * prime_table_capacity(sqrt_limit), "the sieving primes"));
  sieve_prime_count = 0;
  for (uint32_t i = first_set_bit(bitmap); i < c; i = next_set_bit(bitmap, i + 1))
    sieve_primes[sieve_prime_count++] = 2 * i + 1;
  free(bitmap);

  if (sieve_bitmap_bits == 0)
    sieve_bitmap_bits = bitmap_bits_for_l2(0);   // no size chosen: the smallest

  slots_per_generator = thread_slots();
}

size_t generator_slots()
{
  return slots_per_generator;
}

void reset_prime_generator()
{
  fini_prime_sieve();
  large_window_bytes = default_large_window_bytes;
}

void fini_prime_sieve()
{
  free(sieve_primes);
  sieve_primes = nullptr;
  sieve_prime_count = 0;
  large_sieve_root = 0;
}
