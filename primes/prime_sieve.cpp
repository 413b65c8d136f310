// The segmented Sieve of Eratosthenes that hands out the primes of a range.
// Primes of the sieving table itself come straight from the table; above
// it, the range is sieved one segment at a time, 30 numbers per byte
// (primes/wheel.h), so that the multiples of 2, 3 and 5 take neither room
// nor strikes. What makes it fast: a segment starts from a pattern already
// free of the multiples of 7 ... 41 (primes/presieve.h); sieving primes
// join only once their square reaches the segment, in blocks, so a range
// far below the table's end pays only for the primes it needs; the small
// ones strike by their class mod 30 with constant masks and offsets, the
// smallest a block of the L1 or L2 cache at a time; the larger ones, which
// strike a segment only a few times, find their first multiple in each
// segment afresh from the shared table (primes/table_primes.h) and keep
// nothing per thread; only those beyond a segment's span, where segments
// are short, wait in buckets (primes/bucket_sieve.h) instead of being
// looked at in every segment; and the scan for survivors takes 64 bits
// (240 numbers) at a time.
// Above 2^50 the sieving primes beyond the table mark a window of many
// segments at once (primes/large_primes.h) before its segments are sieved;
// a segment's survivors are then handed over only where the window agrees.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "primes/prime_sieve.h"

#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "primes/hand_over.h"
#include "primes/large_primes.h"
#include "primes/presieve.h"
#include "primes/segment_strikes.h"
#include "primes/shared_windows.h"
#include "primes/survivor_scan.h"
#include "primes/wheel.h"
#include "primes/window_memory.h"


// Clears the bits of the numbers below `from` in a segment from lo.
static void clear_below(uint8_t *segment, uint64_t lo, uint64_t from)
{
  uint64_t byte = (from - lo) / 30;
  memset(segment, 0, static_cast<size_t>(byte));
  uint32_t r = static_cast<uint32_t>(from - lo - 30 * byte);
  for (uint32_t j = 0; j < 8 && wheel_residue[j] < r; j++)
    segment[byte] &= static_cast<uint8_t>(~(1u << j));
}

// Clears the bits of the numbers above `to` in a segment of `bytes` bytes.
static void clear_above(uint8_t *segment, uint32_t bytes, uint64_t lo, uint64_t to)
{
  uint64_t byte = (to - lo) / 30;
  uint32_t r = static_cast<uint32_t>(to - lo - 30 * byte);
  for (uint32_t j = 0; j < 8; j++)
    if (wheel_residue[j] > r)
      segment[byte] &= static_cast<uint8_t>(~(1u << j));
  memset(segment + byte + 1, 0, static_cast<size_t>(bytes - byte - 1));
}

// The primes from base (even, above the table) to p1, a segment at a
// time; with `shared`, all in one shared grid window.
static void sieve_segments(prime_generator &g, uint64_t base, uint64_t p1, const prime_hooks &given, bool shared)
{
  const prime_hooks hooks = given;   // as in prime_sieve

  const uint32_t bits = sieve_bitmap_bits;
  const uint32_t bytes = wheel_segment_bytes(bits);
  const uint64_t span = 30 * static_cast<uint64_t>(bytes);   // numbers per segment
  uint8_t *segment = reinterpret_cast<uint8_t *>(alloc_bitmap(8 * bytes, "Sieve of Eratosthenes bitmap"));
  // Whole segments per window, each window from a segment's start.
  const bool large_primes = large_sieve_root != 0;
  uint32_t window_segments = 0;
  uint8_t *window = nullptr;
  if (large_primes && !shared) {
    window_segments = std::max<uint32_t>(large_window_bytes / bytes, 1);
    window = alloc_window(static_cast<size_t>(window_segments) * bytes);
  }
  start_segment_strikes(g.strikes, bits, sieve_prime_count);
  if (large_primes)
    start_large_primes(g.finder);
  check_runs runs = {0, base + 2 * static_cast<uint64_t>(bits), 2 * static_cast<uint64_t>(bits), false};
  // 5 has no bit in a byte of 30 numbers.
  if (base <= 5 && p1 >= 5)
    hand_over_in_runs(g, 5, hooks, runs);
  uint64_t window_lo = 0;
  uint32_t window_left = shared ? UINT32_MAX : 0;   // segments of the window still to come
  const uint8_t *marks = nullptr;   // the window the segments read
  for (uint64_t lo = base / 30 * 30; lo <= p1 && !abandoned(hooks); lo += span) {
    uint64_t top = lo + span;
    if (large_primes && window_left == 0) {
      marks = window;
      window_left = static_cast<uint32_t>(std::min<uint64_t>(window_segments, (p1 - lo) / span + 1));
      window_lo = lo;
      memset(window, 0xFF, static_cast<size_t>(window_left) * bytes);
      mark_large_primes(g.finder, window, lo, window_left * bytes);
    }
    activate_sieve_primes(g.strikes, lo, top);
    // The last segment is sieved only as far as the range reaches, in whole
    // words: a thread's window that ends early in a segment would pay for
    // all of it (15-20 ms near 10^12). The slots' positions it leaves are
    // never used: the next range starts them afresh.
    uint32_t used = bytes;
    if (p1 < top - 1)
      used = static_cast<uint32_t>(std::min<uint64_t>(bytes, ((p1 - lo) / 30 + 64) / 64 * 64));
    strike_segment(g.strikes, segment, used, lo);

    if (lo < base)
      clear_below(segment, lo, base);
    if (p1 < top - 1)
      clear_above(segment, used, lo, p1);
    // A shared window is taken only now: the first segment's start, a
    // first multiple for every sieving prime, runs while the threads still
    // in the window before it end their part and free its slot.
    if (shared && marks == nullptr) {
      uint32_t window_bytes;
      marks = acquire_shared_window(g.finder, &g.window_seconds, base, hooks.abandon, &window_lo, &window_bytes);
      if (marks == nullptr)
        break;   // told to stop while it waited
    }
    if (large_primes) {
      scan_segment<true>(g, segment, marks + (lo - window_lo) / 30, used, lo, hooks, runs);
      window_left--;
    } else {
      scan_segment<false>(g, segment, nullptr, used, lo, hooks, runs);
    }
  }
  if (runs.open)
    hooks.check(hooks.context);
  if (large_primes)
    stop_large_primes(g.finder);
  stop_segment_strikes(g.strikes);
  if (shared && marks != nullptr)
    release_shared_window(marks);
  free(window);
  free(segment);
}

void prime_sieve(prime_generator &g, uint64_t p0, uint64_t p1, const prime_hooks &given)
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
        hand_over(g, sieve_primes[i], hooks);
      }
      hooks.check(hooks.context);
    }
    base = static_cast<uint64_t>(sieve_primes[count - 1]) + 1;
  } else {
    base = p0 & ~UINT64_C(1);
  }
  // Threads that share the large primes' windows take them one grid
  // window at a time, each part a range of its own.
  if (large_sieve_root != 0 && shared_window_numbers() != 0) {
    for (uint64_t from = base; from <= p1 && !abandoned(hooks);) {
      uint64_t to = std::min(p1, shared_window_end(from) - 1);
      sieve_segments(g, from, to, given, true);
      from = to + 1;
    }
    return;
  }
  sieve_segments(g, base, p1, given, false);
}
