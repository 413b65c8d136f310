// The large sieving primes, found per window: the numbers from the table's
// end up to the square root of the window's end are sieved in small
// segments of 30 numbers per byte (primes/wheel.h) by the table's primes,
// and each prime found marks the window straight away: one division for
// its first multiple, then a bit clear per multiple prime to 30 (at most a
// few, since each prime is at least 2^25).
// What makes it affordable: a window of 32 MB spans 10^9 numbers, about
// 23 million primes near 2^62, over which the pass over 100 million large
// primes is spread; the small sieve's segment stays in the L1/L2 cache;
// and the marks, which land anywhere in the window, are prefetched well
// ahead so that many cache misses overlap.
#include "primes/large_primes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "primes/presieve.h"
#include "primes/sieving_table.h"
#include "primes/wheel.h"

const uint8_t wheel_bit[30] = {
  0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 8, 0, 0, 0, 16, 0, 32, 0, 0, 0, 64, 0, 0, 0, 0, 0, 128,
};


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

void start_large_primes(large_prime_finder &f)
{
  const uint32_t *primes = sieve_primes;
  uint32_t count = sieve_prime_count;
  f.first = static_cast<uint32_t>(std::upper_bound(primes, primes + count, wheel_presieve_largest) - primes);
  uint64_t root = floor_sqrt(large_sieve_root);
  f.end = static_cast<uint32_t>(std::upper_bound(primes, primes + count, root) - primes);
  f.segment = reinterpret_cast<uint8_t *>(alloc_bitmap(8 * finder_bytes, "Sieve of Eratosthenes bitmap"));
  f.multiples = static_cast<uint64_t *>(malloc_or_die(sizeof(uint64_t) * (f.end + 1), "the large primes' multiples"));
  f.primes = static_cast<uint32_t *>(malloc_or_die(sizeof(uint32_t) * 64 * finder_scan_words, "the large primes"));
}

void stop_large_primes(large_prime_finder &f)
{
  free(f.segment);
  free(f.multiples);
  free(f.primes);
  f.segment = nullptr;
  f.multiples = nullptr;
}

// base mod q for base < 2^62 and q < 2^31. With SSE2 arithmetic the
// quotient comes from a double division: base in a double is off by at
// most 2^9, which moves a quotient of at least 2^31 by less than 1, so the
// estimate is at most 1 off either way and one correction each way fixes
// it (a third faster than the integer division near 2^62 on an AMD EPYC,
// Zen 3). On the x87 unit alone the conversions would cost more: divide.
static inline uint32_t remainder(uint64_t base, [[maybe_unused]] double base_real, uint32_t q)
{
#ifdef __SSE2_MATH__
  uint64_t quotient = static_cast<uint64_t>(base_real / static_cast<double>(q));
  // Which way it is off is random: masks, not branches.
  int64_t r = static_cast<int64_t>(base - quotient * q), signed_q = q;
  r += signed_q & (r >> 63);
  r -= signed_q & -static_cast<int64_t>(r >= signed_q);
  return static_cast<uint32_t>(r);
#else
  return static_cast<uint32_t>(base % q);
#endif
}

// The numbers from which the finder's segments run: the multiple of 30
// below the table's end (the table primes among their first numbers are
// left out); and the largest prime whose multiples a window of `bytes`
// bytes from base needs, 0 when none lies above the table.
static uint64_t finder_start() { return sieve_table_limit / 30 * 30; }

static uint64_t largest_needed(uint64_t base, uint32_t bytes)
{
  uint64_t largest = std::min<uint64_t>(floor_sqrt(base + 30 * uint64_t{bytes} - 1), large_sieve_root);
  return largest > sieve_table_limit ? largest : 0;
}

uint32_t large_prime_chunks(uint64_t base, uint32_t bytes)
{
  uint64_t largest = largest_needed(base, bytes);
  if (largest == 0)
    return 0;
  const uint64_t chunk = uint64_t{30} * finder_bytes * finder_segments_per_chunk;
  return static_cast<uint32_t>((largest - finder_start()) / chunk + 1);
}

// Clears a mark in the window: with a locked AND where other threads mark
// the same window, since a plain one could put back a bit that another
// thread cleared in the same byte meanwhile.
template <bool shared>
static inline void clear_mark(uint8_t *at, uint8_t bit)
{
  if constexpr (shared)
    __atomic_fetch_and(at, static_cast<uint8_t>(~bit), __ATOMIC_RELAXED);
  else
    *at &= static_cast<uint8_t>(~bit);
}

template <bool shared>
static void mark_chunks(large_prime_finder &f, uint8_t *window, uint64_t base, uint32_t bytes, uint32_t first_chunk, uint32_t end_chunk)
{
  const uint32_t numbers = 30 * bytes;   // below 2^32
  const uint64_t largest = largest_needed(base, bytes);
  const uint64_t start = sieve_table_limit;   // the table holds every odd prime below it, an even number
  if (largest == 0)
    return;
  const uint32_t span = 30 * finder_bytes;
  const uint64_t chunk_lo = finder_start() + uint64_t{first_chunk} * span * finder_segments_per_chunk;
  const uint64_t chunk_end =
    std::min(largest + 1, finder_start() + uint64_t{end_chunk} * span * finder_segments_per_chunk);
  if (chunk_lo >= chunk_end)
    return;
  const uint32_t *primes = sieve_primes;
  uint64_t *multiples = f.multiples;
  const uint32_t finder_first = f.first;
  uint32_t used = finder_first;
  while (used < f.end && static_cast<uint64_t>(primes[used]) * primes[used] < chunk_end)
    used++;
  for (uint32_t j = finder_first; j < used; j++) {
    wheel_position at = wheel_first(primes[j], chunk_lo);
    wheel_prime w = wheel_form(primes[j]);
    multiples[j] = static_cast<uint64_t>(w.quotient << 3 | at.index) << 32 | at.byte;
  }
  const double base_real = static_cast<double>(base);
  uint32_t *found_primes = f.primes;
  // Marks wait here from their prefetch until their change; empty places
  // and multiples outside the window point to a scrap byte of this
  // thread's, a change that changes nothing in the window. So that no
  // branch depends on where a multiple falls, and no thread's misses land
  // on a line of the window that others mark.
  uint8_t scrap = 0;
  uint8_t *pending_at[marks_in_flight];
  uint8_t pending_bit[marks_in_flight] = {};
  std::fill(pending_at, pending_at + marks_in_flight, &scrap);
  uint32_t slot = 0;
  uint8_t *found = f.segment;
  for (uint64_t lo = chunk_lo; lo < chunk_end; lo += span) {
    presieve_wheel_segment(found, lo, finder_bytes);
    for (uint32_t j = finder_first; j < used; j++) {
      uint64_t v = multiples[j];
      uint32_t byte = static_cast<uint32_t>(v), high = static_cast<uint32_t>(v >> 32), index = high & 7;
      strike_wheel_prime(found, finder_bytes, byte, index, {high >> 3, wheel.index_of[primes[j] % 30]});
      multiples[j] = static_cast<uint64_t>((high & ~UINT32_C(7)) | index) << 32 | byte;
    }
    // The segment's primes first, a few words at a time, in a tight loop;
    // those of the table and those from chunk_end on are left out.
    const uint32_t words = static_cast<uint32_t>(std::min<uint64_t>(finder_bytes / 8, (chunk_end - 1 - lo) / 240 + 1));
    for (uint32_t w0 = 0; w0 < words; w0 += finder_scan_words) {
      uint32_t count = 0;
      for (uint32_t w = w0; w < std::min(words, w0 + finder_scan_words); w++) {
        uint64_t word;
        memcpy(&word, found + 8 * w, 8);
        uint32_t first = static_cast<uint32_t>(lo) + 240 * w;   // below 2^32
        for (; word != 0; word &= word - 1)
          found_primes[count++] = first + wheel_word_offset[__builtin_ctzll(word)];
      }
      while (count > 0 && found_primes[count - 1] >= chunk_end)
        count--;
      uint32_t i = 0;
      while (i < count && found_primes[i] < start)
        i++;
      for (; i < count; i++) {
        uint32_t q = found_primes[i];
        // The first odd multiple from base on; q < base, so never q itself.
        uint64_t offset = q - remainder(base, base_real, q);
        offset += q & (((base + offset) & 1) - 1);   // an even multiple: the next one
        // Odd multiples are 2q apart; their residues mod 30 repeat every 15.
        // Most primes have none or one in the window: the first is marked
        // whether or not it lies inside (outside, on the scrap byte), the
        // others in a loop.
        uint64_t o = offset;
        do {
          uint32_t n = static_cast<uint32_t>(o), byte = n / 30;
          uint8_t *at = o < numbers ? window + byte : &scrap;
          uint8_t bit = wheel_bit[n - 30 * byte];
          __builtin_prefetch(at, 1);
          clear_mark<shared>(pending_at[slot], pending_bit[slot]);
          pending_at[slot] = at;
          pending_bit[slot] = bit;
          slot = (slot + 1) % marks_in_flight;
          o += 2 * static_cast<uint64_t>(q);
        } while (o < numbers);
      }
    }
  }
  for (uint32_t i = 0; i < marks_in_flight; i++)
    clear_mark<shared>(pending_at[i], pending_bit[i]);
}

void mark_large_primes(large_prime_finder &f, uint8_t *window, uint64_t base, uint32_t bytes)
{
  mark_chunks<false>(f, window, base, bytes, 0, large_prime_chunks(base, bytes));
}

void mark_large_prime_chunk(large_prime_finder &f, uint8_t *window, uint64_t base, uint32_t bytes, uint32_t chunk)
{
  mark_chunks<true>(f, window, base, bytes, chunk, chunk + 1);
}
