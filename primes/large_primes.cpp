// The large sieving primes, found per window: the numbers from the table's
// end up to the square root of the window's end are sieved in segments of
// 30 numbers per byte (primes/wheel.h) by the table's primes, with the
// generator's own strikes (primes/segment_strikes.h), and each prime found
// marks the window straight away: one division for its first multiple,
// then a bit clear per multiple q*k with k prime to 210 (at most a few,
// since each prime is at least 2^25; primes/wheel_210.h).
// What makes it affordable: a window of 128 MB spans 4*10^9 numbers, about
// 93 million primes near 2^62, over which the pass over 100 million large
// primes is spread; the finder's segment stays in the L2 cache; the first
// multiples of a batch come from divisions of doubles, two at a time;
// only the multiples that lie in the window go on to be marked; and the
// marks, which land anywhere in the window, are prefetched well ahead so
// that many cache misses overlap.
#include "primes/large_primes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "primes/segment_strikes.h"
#include "primes/sieving_table.h"
#include "primes/wheel.h"
#include "primes/wheel_210.h"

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
  uint64_t root = floor_sqrt(large_sieve_root);
  f.end = static_cast<uint32_t>(std::upper_bound(primes, primes + count, root) - primes);
  f.segment = reinterpret_cast<uint8_t *>(alloc_bitmap(8 * finder_bytes, "Sieve of Eratosthenes bitmap"));
  // The slots of the finder's own sieve: one per table prime it uses.
  f.sieve.next_multiple = static_cast<uint64_t *>(malloc_or_die(sizeof(uint64_t) * (f.end + 2), "the large primes' multiples"));
  // One more than a scan can list: a batch's divisions take two at a time.
  f.primes = static_cast<uint32_t *>(malloc_or_die(sizeof(uint32_t) * (64 * finder_scan_words + 1), "the large primes"));
  f.buckets = f.bucket_fill = nullptr;   // only for a shared window, when it comes
  f.bucket_regions = 0;
}

void stop_large_primes(large_prime_finder &f)
{
  free(f.segment);
  free(f.sieve.next_multiple);
  free(f.primes);
  free(f.buckets);
  free(f.bucket_fill);
  f.segment = nullptr;
  f.sieve.next_multiple = nullptr;
  f.buckets = f.bucket_fill = nullptr;
  f.bucket_regions = 0;
}

// Where the window's marks of a batch of large primes start: the byte of
// each one's first multiple q*k >= base with k prime to 210, and k's
// residue index among those beside q's class mod 30 (i | cls << 6).
struct first_marks {
  uint32_t byte[large_prime_batch];
  uint16_t wheel_indices[large_prime_batch];
};

// The first multiples for base < 2^62 (a multiple of 30) and
// 2^25 <= q < 2^31, from Q = floor((base - 1) / q) and its rest. With SSE2
// the quotient comes from a division of doubles, two primes at a time:
// base - 1 in a double is off by at most 2^9, which moves the quotient by
// at most 2^-16, and the division rounds a quotient below 2^37 by at most
// 2^-16 more, so the quotient rounded to the nearest integer is the true
// one or one above it. The rounding is an addition of
// 2^52, whose low bits then hold the integer. The rest, below q either
// way, takes 32 bits alone, and shows which; (Q + 1) mod 210 comes from the
// rounded quotient in doubles too, where every step is exact. On the x87
// unit alone the conversions would cost more: divide.
static void first_large_multiples(uint64_t base, const uint32_t *primes, uint32_t n, first_marks &at)
{
  const uint64_t below = base - 1;
#ifdef __SSE2__
  uint64_t quotients[large_prime_batch];
  int32_t residues[large_prime_batch + 2];   // of the rounded quotient + 1, mod 210
  const __m128d below_real = _mm_set1_pd(static_cast<double>(below)), magic = _mm_set1_pd(0x1p52);
  const __m128d one = _mm_set1_pd(1), inverse = _mm_set1_pd(1.0 / 210), turn = _mm_set1_pd(210);
  // floor(v / 210) for an integer v < 2^40 is v / 210 - 209/420 rounded:
  // the fraction of v / 210 is a multiple of 1/210, so the rounded value
  // lies 1/420 or more from a half, far beyond the product's error (2^-19).
  const __m128d lower = _mm_set1_pd(209.0 / 420);
  for (uint32_t j = 0; j < n; j += 2) {
    // For an odd n, the last pair reads one prime beyond: there is room.
    __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(primes + j));
    __m128d x = _mm_add_pd(_mm_div_pd(below_real, _mm_cvtepi32_pd(pair)), magic);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(quotients + j),
                     _mm_sub_epi64(_mm_castpd_si128(x), _mm_castpd_si128(magic)));
    __m128d k0 = _mm_add_pd(_mm_sub_pd(x, magic), one);
    __m128d rounds = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(k0, inverse), lower), magic), magic);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(residues + j),
                     _mm_cvttpd_epi32(_mm_sub_pd(k0, _mm_mul_pd(rounds, turn))));
  }
  const uint32_t below_low = static_cast<uint32_t>(below);
#endif
  for (uint32_t j = 0; j < n; j++) {
    const uint32_t q = primes[j];
#ifdef __SSE2__
    int32_t rest = static_cast<int32_t>(below_low - static_cast<uint32_t>(quotients[j]) * q);
    // Whether the quotient is one above is random: masks, not branches.
    const int32_t above = rest >> 31;
    rest += static_cast<int32_t>(q & static_cast<uint32_t>(above));
    int32_t c = residues[j] + above;
    c += 210 & (c >> 31);
#else
    uint64_t quotient = below / q;
    uint32_t rest = static_cast<uint32_t>(below - quotient * q);
    uint32_t c = static_cast<uint32_t>((quotient + 1) % 210);
#endif
    // q*k0, k0 = Q + 1, lies q - 1 - rest above base; the first k from k0
    // on that is prime to 210 lies first_step[k0 mod 210] further.
    const uint64_t offset = q - 1 - static_cast<uint32_t>(rest) + static_cast<uint64_t>(q) * wheel_210.first_step[c];
    at.byte[j] = static_cast<uint32_t>(offset / 30);   // below 11q/30
    at.wheel_indices[j] = static_cast<uint16_t>(wheel_210.first_index[c] | wheel.index_of[q % 30] << 6);
  }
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

uint32_t window_regions(uint32_t bytes)
{
  return (bytes + window_region_bytes - 1) / window_region_bytes;
}

namespace {

// Marks wait here from their prefetch until their change, so that many
// misses of the window overlap. The places not yet used point to a scrap
// byte of this thread's, a change that changes nothing in the window.
struct mark_ring {
  uint8_t *window;
  uint8_t scrap = 0;
  uint8_t *at[marks_in_flight];
  uint8_t clear[marks_in_flight] = {};
  uint32_t slot = 0;

  explicit mark_ring(uint8_t *w) : window(w) { std::fill(at, at + marks_in_flight, &scrap); }
  mark_ring(const mark_ring &) = delete;

  // ANDs `mask` into the window's byte `byte`, a few marks later.
  void mark(uint32_t byte, uint8_t mask)
  {
    uint8_t *target = window + byte;
    __builtin_prefetch(target, 1);
    *at[slot] &= clear[slot];
    at[slot] = target;
    clear[slot] = mask;
    slot = (slot + 1) % marks_in_flight;
  }

  void flush()
  {
    for (uint32_t i = 0; i < marks_in_flight; i++) {
      *at[i] &= clear[i];
      at[i] = &scrap;
    }
  }
};

// The marks of a window that other threads mark at the same time. A plain
// AND could put back a bit that another thread cleared in the same byte
// meanwhile, and a locked one costs a third more marking (near 4.6*10^18
// in 8 threads): instead the marks wait in this thread's bucket of their
// region of the window, and a full bucket goes in at once with plain ANDs
// under the region's lock. Each entry holds a byte's place in its region
// and the mask to AND in.
struct region_marks {
  uint8_t *window;
  std::mutex *locks;
  uint32_t *entries;   // region_bucket_marks per region
  uint32_t *fill;      // per region

  void mark(uint32_t byte, uint8_t mask)
  {
    const uint32_t r = byte / window_region_bytes;
    uint32_t *bucket = entries + size_t{r} * region_bucket_marks;
    bucket[fill[r]] = (byte % window_region_bytes) << 8 | mask;
    if (++fill[r] == region_bucket_marks)
      flush(r);
  }

  void flush(uint32_t r)
  {
    const uint32_t n = fill[r];
    const uint32_t *bucket = entries + size_t{r} * region_bucket_marks;
    uint8_t *region = window + size_t{r} * window_region_bytes;
    std::lock_guard<std::mutex> hold(locks[r]);
    for (uint32_t k = 0; k < n; k++) {
      if (k + marks_in_flight < n)
        __builtin_prefetch(region + (bucket[k + marks_in_flight] >> 8), 1);
      region[bucket[k] >> 8] &= static_cast<uint8_t>(bucket[k]);
    }
    fill[r] = 0;
  }
};

// A prime's next multiple among those with k prime to 210.
inline void step_multiple(uint32_t &byte, uint32_t &i, uint32_t quotient, uint32_t cls)
{
  byte += quotient * wheel_210.gap[i] + wheel_210.carry[cls][i];
  i = i + 1 == wheel_210_spokes ? 0 : i + 1;
}

constexpr uint32_t unrolled_marks = 4;

// The multiples of a batch of primes that lie in the window, with the
// masks that clear their bits.
struct batch_hits {
  uint32_t byte[large_prime_batch * unrolled_marks];
  uint8_t clear[large_prime_batch * unrolled_marks];
};

// The marks of a batch of primes with at most `most` multiples each in the
// window (0: any number). Most large primes have none or one, and whether
// they have one is random: for up to unrolled_marks, each of them is
// listed whether it lies in the window or not, and only the count moves
// on by whether it does; the marks of the list follow, all in the window.
template <uint32_t most, typename marks>
void mark_batch(marks &sink, uint32_t bytes, const uint32_t *primes, uint32_t n, const first_marks &at)
{
  if constexpr (most == 0) {
    for (uint32_t j = 0; j < n; j++) {
      uint32_t b = at.byte[j], quotient = primes[j] / 30;
      uint32_t i = at.wheel_indices[j] & 63, cls = at.wheel_indices[j] >> 6;
      for (; b < bytes; step_multiple(b, i, quotient, cls))
        sink.mark(b, wheel_210.clear[cls][i]);
    }
  } else {
    batch_hits hits;
    uint32_t count = 0;
    for (uint32_t j = 0; j < n; j++) {
      uint32_t b = at.byte[j], quotient = primes[j] / 30;
      uint32_t i = at.wheel_indices[j] & 63, cls = at.wheel_indices[j] >> 6;
      for (uint32_t m = 0; m < most; m++) {
        hits.byte[count] = b;
        hits.clear[count] = wheel_210.clear[cls][i];
        count += b < bytes;
        if (m + 1 < most)
          step_multiple(b, i, quotient, cls);
      }
    }
    for (uint32_t h = 0; h < count; h++)
      sink.mark(hits.byte[h], hits.clear[h]);
  }
}

// The most multiples with k prime to 210 that a prime p = 30q + r has in
// `bytes` bytes: n + 1 of them span at least least_span[n] * q bytes
// (primes/wheel_210.h); above unrolled_marks, 0.
uint32_t most_marks(uint32_t bytes, uint32_t quotient)
{
  uint32_t m = 1;
  while (m <= unrolled_marks && uint64_t{wheel_210.least_span[m]} * quotient <= bytes - 1)
    m++;
  return m > unrolled_marks ? 0 : m;
}

// The marks of `count` large primes in increasing order, a batch at a time.
template <typename marks>
void mark_primes(marks &sink, uint32_t bytes, uint64_t base, const uint32_t *primes, uint32_t count)
{
  first_marks at;
  for (uint32_t done = 0; done < count;) {
    // A batch of primes with as many multiples at most as its first, the
    // smallest: fewer, where it would take more, at the few points where
    // the most changes.
    uint32_t n = std::min(count - done, large_prime_batch);
    uint32_t most = most_marks(bytes, primes[done] / 30);
    while (n > 1 && most_marks(bytes, primes[done + n - 1] / 30) != most)
      n /= 2;
    first_large_multiples(base, primes + done, n, at);
    switch (most) {
    case 1: mark_batch<1>(sink, bytes, primes + done, n, at); break;
    case 2: mark_batch<2>(sink, bytes, primes + done, n, at); break;
    case 3: mark_batch<3>(sink, bytes, primes + done, n, at); break;
    case 4: mark_batch<4>(sink, bytes, primes + done, n, at); break;
    default: mark_batch<0>(sink, bytes, primes + done, n, at); break;
    }
    done += n;
  }
}

}  // namespace

template <typename marks>
static void mark_chunks(large_prime_finder &f, marks &sink, uint64_t base, uint32_t bytes, uint32_t first_chunk, uint32_t end_chunk)
{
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
  // The finder's sieve: every table prime up to the square root of the
  // largest, each from its first multiple in the chunk. Its slots are
  // those of small primes, which strike block by block.
  start_segment_strikes(f.sieve, slot_prime_limit, f.end);
  uint32_t *found_primes = f.primes;
  uint8_t *found = f.segment;
  for (uint64_t lo = chunk_lo; lo < chunk_end; lo += span) {
    activate_sieve_primes(f.sieve, lo, lo + span);
    // The last segment in whole words, as far as the chunk reaches.
    const uint32_t used = static_cast<uint32_t>(std::min<uint64_t>(finder_bytes, ((chunk_end - lo) / 30 + 8) / 8 * 8));
    strike_segment(f.sieve, found, used, lo);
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
      mark_primes(sink, bytes, base, found_primes + i, count - i);
    }
  }
  stop_segment_strikes(f.sieve);
}

void mark_large_primes(large_prime_finder &f, uint8_t *window, uint64_t base, uint32_t bytes)
{
  mark_ring ring(window);
  mark_chunks(f, ring, base, bytes, 0, large_prime_chunks(base, bytes));
  ring.flush();
}

void mark_large_prime_chunk(large_prime_finder &f, uint8_t *window, std::mutex *region_locks, uint64_t base,
                            uint32_t bytes, uint32_t chunk)
{
  const uint32_t regions = window_regions(bytes);
  if (f.bucket_regions < regions) {
    free(f.buckets);
    free(f.bucket_fill);
    f.buckets = static_cast<uint32_t *>(
        malloc_or_die(sizeof(uint32_t) * region_bucket_marks * regions, "the large primes' buckets"));
    f.bucket_fill = static_cast<uint32_t *>(malloc_or_die(sizeof(uint32_t) * regions, "the large primes' buckets"));
    f.bucket_regions = regions;
  }
  std::fill(f.bucket_fill, f.bucket_fill + regions, 0u);
  region_marks sink = {window, region_locks, f.buckets, f.bucket_fill};
  mark_chunks(f, sink, base, bytes, chunk, chunk + 1);
  for (uint32_t r = 0; r < regions; r++)
    if (f.bucket_fill[r] != 0)
      sink.flush(r);
}
