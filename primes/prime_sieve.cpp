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

#include "base/bitmap.h"
#include "base/tuning.h"
#include "primes/bucket_sieve.h"
#include "primes/large_primes.h"
#include "primes/presieve.h"
#include "primes/prime_sieve.h"
#include "primes/shared_windows.h"
#include "primes/table_primes.h"
#include "primes/wheel.h"

constinit thread_local uint32_t prime_count;
constinit thread_local uint32_t active_sieve_primes;
uint32_t large_window_bytes = default_large_window_bytes;


static inline void hand_over(uint64_t p, const prime_hooks &hooks)
{
  if (*hooks.pending)
    hooks.service(hooks.context, p);
  hooks.primes(hooks.context, &p, 1);
  prime_count++;
}

// Sieving primes below this index have several multiples in a segment and
// strike every segment from their next_multiple slots; the others strike
// straight from the table or wait in buckets (direct_end). They come in
// two kinds by size, which strike a segment one block at a time, a block
// of the L1 or of the L2 cache's size, each block by all primes of the
// kind while it stays in the cache, and with whole rounds of eight
// multiples unrolled. The slots of each kind are kept by the class of the
// prime (its residue mod 30), so that the loop for a class, with its masks
// and offsets as constants, runs over all of its primes in a row.
static thread_local uint32_t small_sieve_primes;
static thread_local uint32_t presieved_primes;   // the table primes that the pattern takes care of
// Table primes from small_sieve_primes up to below this index strike each
// segment straight from the table; the rest wait in buckets.
static thread_local uint32_t direct_end;
constexpr uint32_t kinds = 2;
// Per kind: where its primes end in the table. Below the limits, the
// primes of the kinds have at least 8 rounds in a block.
static thread_local uint32_t kind_end[kinds];
constexpr uint32_t kind_prime_limit[kinds] = {l1_block_bytes / 8, l2_block_bytes / 8};
static_assert(kind_prime_limit[kinds - 1] == slot_prime_limit, "the slots end where the last kind does");

// The index of 7 in the table (3, 5, 7, ...): 3 and 5 have no multiples in
// a byte of 30 numbers.
constexpr uint32_t first_wheel_prime = 2;

// The slots of the primes of one class and one kind that take part:
// next_multiple[start ... start + fill - 1].
struct class_slots {
  uint32_t start, fill;
};
static thread_local class_slots kind_slots[kinds][8];

// A small prime p = 30q + r in its slot: the byte of its next multiple
// above the current segment's start, q, and k's residue index.
static inline uint64_t pack_multiple(uint32_t byte, uint32_t quotient, uint32_t index)
{
  return static_cast<uint64_t>(quotient << 3 | index) << 32 | byte;
}

static inline uint32_t kind_of(uint32_t j)
{
  return j < kind_end[0] ? 0 : 1;
}

// Lays out the slots of the small primes by kind and class, all empty.
static void start_class_slots()
{
  uint32_t counts[kinds][8] = {};
  for (uint32_t j = presieved_primes; j < small_sieve_primes; j++)
    counts[kind_of(j)][wheel_form(sieve_primes[j]).cls]++;
  uint32_t at = presieved_primes;
  for (uint32_t k = 0; k < kinds; k++)
    for (uint32_t c = 0; c < 8; c++) {
      kind_slots[k][c] = {at, 0};
      at += counts[k][c];
    }
}

// The table primes j of first_new <= j < active that wait in buckets
// enter them from their first multiples from lo on; those below direct_end
// need nothing.
static void activate_bucket_primes(uint64_t lo, uint32_t first_new, uint32_t active)
{
  for (uint32_t j = std::max(first_new, direct_end); j < active; j++) {
    wheel_position at = wheel_first(sieve_primes[j], lo);
    add_to_bucket(sieve_primes[j], static_cast<uint32_t>(at.byte), at.index);   // below p/4
  }
}

// The table primes above the small ones that take part strike the segment
// from lo: straight from the table below direct_end, from their buckets
// above.
static void strike_table_segment(uint8_t *segment, uint32_t bytes, uint64_t lo)
{
  uint32_t direct = std::min(active_sieve_primes, direct_end);
  if (direct > small_sieve_primes)
    strike_table_primes(segment, bytes, lo, sieve_primes + small_sieve_primes, direct - small_sieve_primes);
  if (direct_end < sieve_prime_count)
    strike_bucket(segment);
}

// Lets the sieving primes whose squares reach the segment end `top` take
// part, each starting at its first multiple from `lo` on. The primes that
// the pattern takes care of have no slot.
static void activate_sieve_primes(uint64_t lo, uint64_t top)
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
  for (uint32_t j = std::max(first_new, presieved_primes); j < std::min(active, small_sieve_primes); j++) {
    wheel_position at = wheel_first(sieve_primes[j], lo);
    wheel_prime w = wheel_form(sieve_primes[j]);
    class_slots &slots = kind_slots[kind_of(j)][w.cls];
    next_multiple[slots.start + slots.fill++] = pack_multiple(static_cast<uint32_t>(at.byte), w.quotient, at.index);
  }
  activate_bucket_primes(lo, first_new, active);
  active_sieve_primes = active;
}

// Strikes `bytes` bytes from `segment` with the primes of class `cls` in
// `count` slots, each with many multiples in the bytes: the unrolled
// rounds pay.
template <uint32_t cls>
static void strike_class_slots(uint8_t *segment, uint32_t bytes, uint64_t *slot, uint32_t count)
{
  for (uint64_t *end = slot + count; slot < end; slot++) {
    uint64_t v = *slot;
    uint32_t at = static_cast<uint32_t>(v);
    if (at >= bytes) {
      *slot = v - bytes;
      continue;
    }
    uint32_t high = static_cast<uint32_t>(v >> 32), quotient = high >> 3, i = high & 7;
    strike_class<cls>(segment, bytes, at, i, quotient);
    *slot = pack_multiple(at, quotient, i);
  }
}

static void strike_slots(uint8_t *segment, uint32_t bytes, const class_slots *slots)
{
  uint64_t *multiples = next_multiple;
  strike_class_slots<0>(segment, bytes, multiples + slots[0].start, slots[0].fill);
  strike_class_slots<1>(segment, bytes, multiples + slots[1].start, slots[1].fill);
  strike_class_slots<2>(segment, bytes, multiples + slots[2].start, slots[2].fill);
  strike_class_slots<3>(segment, bytes, multiples + slots[3].start, slots[3].fill);
  strike_class_slots<4>(segment, bytes, multiples + slots[4].start, slots[4].fill);
  strike_class_slots<5>(segment, bytes, multiples + slots[5].start, slots[5].fill);
  strike_class_slots<6>(segment, bytes, multiples + slots[6].start, slots[6].fill);
  strike_class_slots<7>(segment, bytes, multiples + slots[7].start, slots[7].fill);
}

// A segment from lo <= 41, which the pattern cannot start: the primes it
// would take care of strike it from their first multiples on (the next
// segments lie above 41 and take the pattern).
static void strike_presieve_primes(uint8_t *segment, uint32_t bytes, uint64_t lo)
{
  uint32_t end = std::min(presieved_primes, active_sieve_primes);
  for (uint32_t j = first_wheel_prime; j < end; j++) {
    wheel_position at = wheel_first(sieve_primes[j], lo);
    uint32_t byte = static_cast<uint32_t>(at.byte), index = at.index;
    strike_wheel_prime(segment, bytes, byte, index, wheel_form(sieve_primes[j]));
  }
}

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

// The timer is checked once per run of numbers as the bitmap of odd
// numbers had them: a run starts at a prime and spans the next
// 2 * positions_per_check numbers, but never past the end of that
// bitmap's segment of 2 * sieve_bitmap_bits numbers from the phase's
// start. The check comes before the first prime beyond a run, or at the
// end.
struct check_runs {
  uint64_t run_end, segment_end, span;
  bool open;
};

static inline void hand_over_in_runs(uint64_t p, const prime_hooks &hooks, check_runs &runs)
{
  if (p >= runs.run_end) {
    if (runs.open)
      hooks.check(hooks.context);
    runs.open = true;
    while (p >= runs.segment_end)
      runs.segment_end += runs.span;
    runs.run_end = std::min(p + 2 * static_cast<uint64_t>(positions_per_check), runs.segment_end);
  }
  hand_over(p, hooks);
}

static inline bool abandoned(const prime_hooks &hooks)
{
  return hooks.abandon != nullptr && hooks.abandon->load(std::memory_order_relaxed) != 0;
}

// The bits of a word set to 1 (the baseline instruction set has no
// popcnt, and the library call is slower than this).
static inline uint32_t ones(uint64_t w)
{
  w -= (w >> 1) & UINT64_C(0x5555555555555555);
  w = (w & UINT64_C(0x3333333333333333)) + ((w >> 2) & UINT64_C(0x3333333333333333));
  w = (w + (w >> 4)) & UINT64_C(0x0F0F0F0F0F0F0F0F);
  return static_cast<uint32_t>((w * UINT64_C(0x0101010101010101)) >> 56);
}

// Lists the survivors of `bytes` bytes of a segment (whole 64-bit words)
// from `first`, the first byte's number, ANDed with the window's marks
// where it takes part. Each word writes scan_word_survivors entries
// whether it has that many or not, and only a word with more takes a
// loop: the survivors per word are random, and a loop to the last one
// would mispredict its end once a word. Writes up to
// 64 * words + scan_word_survivors entries of `out`; returns the count.
template <bool windowed>
static inline uint32_t list_survivors(const uint8_t *segment, const uint8_t *window, uint32_t bytes, uint64_t first,
                                      uint64_t *out)
{
  uint64_t *o = out;
  for (uint32_t i = 0; i < bytes; i += 8, first += 240) {
    uint64_t word;
    memcpy(&word, segment + i, 8);
    if (windowed) {
      uint64_t marks;
      memcpy(&marks, window + i, 8);
      word &= marks;
    }
    const uint32_t n = ones(word);
    // The top bit keeps the count of trailing zeros defined once the word
    // is empty; what is written then lies beyond the count.
    for (uint32_t k = 0; k < scan_word_survivors; k++) {
      o[k] = first + wheel_word_offset[__builtin_ctzll(word | UINT64_C(1) << 63)];
      word &= word - 1;
    }
    if (n > scan_word_survivors)
      for (uint32_t k = scan_word_survivors; word != 0; k++) {
        o[k] = first + wheel_word_offset[__builtin_ctzll(word)];
        word &= word - 1;
      }
    o += n;
  }
  return static_cast<uint32_t>(o - out);
}

static inline void hand_over_run(const uint64_t *p, uint32_t n, const prime_hooks &hooks)
{
  if (n == 0)
    return;
  hooks.primes(hooks.context, p, n);
  prime_count += n;
}

// The survivors of a segment from lo, listed a chunk of words at a time
// and handed over as one run; where large primes take part, only those the
// window agrees on. A prime at the end of a timer's run, or met with a
// request pending, ends the run before it and goes over alone. The count
// goes to prime_count with each run, so that the service and the checks
// see it as it is.
template <bool windowed>
__attribute__((noinline)) static void scan_segment(const uint8_t *segment, const uint8_t *window, uint32_t bytes,
                                                   uint64_t lo, const prime_hooks &given, check_runs &runs)
{
  const prime_hooks hooks = given;
  constexpr uint32_t chunk_bytes = 8 * scan_chunk_words;
  uint64_t listed[64 * scan_chunk_words + scan_word_survivors];
  uint64_t run_end = runs.run_end;
  for (uint32_t i = 0; i < bytes; i += chunk_bytes) {
    const uint32_t n = list_survivors<windowed>(segment + i, windowed ? window + i : nullptr,
                                                std::min(chunk_bytes, bytes - i), lo + 30 * static_cast<uint64_t>(i),
                                                listed);
    uint32_t from = 0;
    // Most chunks lie inside a timer's run with no request pending: they
    // go over whole, without a test per prime.
    if (n != 0 && (listed[n - 1] >= run_end || *hooks.pending)) [[unlikely]]
      for (uint32_t k = 0; k < n; k++)
        if (listed[k] >= run_end || *hooks.pending) {
          hand_over_run(listed + from, k - from, hooks);
          hand_over_in_runs(listed[k], hooks, runs);
          run_end = runs.run_end;
          from = k + 1;
        }
    hand_over_run(listed + from, n - from, hooks);
  }
}

// The primes from base (even, above the table) to p1, a segment at a
// time; with `shared`, all in one shared grid window.
static void sieve_segments(uint64_t base, uint64_t p1, const prime_hooks &given, bool shared)
{
  const prime_hooks hooks = given;   // as in prime_sieve
  const uint32_t count = sieve_prime_count;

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
    window = reinterpret_cast<uint8_t *>(
      alloc_bitmap(static_cast<uint32_t>(8 * static_cast<uint64_t>(window_segments) * bytes), "Sieve of Eratosthenes bitmap"));
  }
  active_sieve_primes = 0;
  // Only the blocked kinds keep slots: the larger primes strike each
  // segment from the table.
  small_sieve_primes = static_cast<uint32_t>(
    std::lower_bound(sieve_primes, sieve_primes + count, std::min(bits, slot_prime_limit)) - sieve_primes);
  bool large = small_sieve_primes < count;
  presieved_primes = std::max(first_wheel_prime, static_cast<uint32_t>(
    std::upper_bound(sieve_primes, sieve_primes + count, wheel_presieve_largest) - sieve_primes));
  small_sieve_primes = std::max(small_sieve_primes, presieved_primes);
  for (uint32_t k = 0; k < kinds; k++)
    kind_end[k] = std::max(presieved_primes, static_cast<uint32_t>(
      std::lower_bound(sieve_primes, sieve_primes + small_sieve_primes, kind_prime_limit[k]) - sieve_primes));
  start_class_slots();
  direct_end = std::max(small_sieve_primes, static_cast<uint32_t>(
    std::lower_bound(sieve_primes, sieve_primes + count, direct_prime_limit(bits)) - sieve_primes));
  bool buckets = direct_end < count;
  if (buckets)
    start_buckets(next_multiple + small_sieve_primes, count - direct_end, bits, sieve_primes[count - 1]);
  if (large_primes)
    start_large_primes();
  check_runs runs = {0, base + 2 * static_cast<uint64_t>(bits), 2 * static_cast<uint64_t>(bits), false};
  // 5 has no bit in a byte of 30 numbers.
  if (base <= 5 && p1 >= 5)
    hand_over_in_runs(5, hooks, runs);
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
      mark_large_primes(window, lo, window_left * bytes);
    }
    activate_sieve_primes(lo, top);
    // The last segment is sieved only as far as the range reaches, in whole
    // words: a thread's window that ends early in a segment would pay for
    // all of it (15-20 ms near 10^12). The slots' positions it leaves are
    // never used: the next range starts them afresh.
    uint32_t used = bytes;
    if (p1 < top - 1)
      used = static_cast<uint32_t>(std::min<uint64_t>(bytes, ((p1 - lo) / 30 + 64) / 64 * 64));
    if (lo > wheel_presieve_largest) {
      presieve_wheel_segment(segment, lo, used);
    } else {
      memset(segment, 0xFF, used);
      strike_presieve_primes(segment, used, lo);
    }
    for (uint32_t b = 0; b < used; b += l1_block_bytes)
      strike_slots(segment + b, std::min(l1_block_bytes, used - b), kind_slots[0]);
    for (uint32_t b = 0; b < used; b += l2_block_bytes)
      strike_slots(segment + b, std::min(l2_block_bytes, used - b), kind_slots[1]);
    if (large)
      strike_table_segment(segment, used, lo);

    if (lo < base)
      clear_below(segment, lo, base);
    if (p1 < top - 1)
      clear_above(segment, used, lo, p1);
    // A shared window is taken only now: the first segment's start, a
    // first multiple for every sieving prime, runs while the threads still
    // in the window before it end their part and free its slot.
    if (shared && marks == nullptr) {
      uint32_t window_bytes;
      marks = acquire_shared_window(base, hooks.abandon, &window_lo, &window_bytes);
      if (marks == nullptr)
        break;   // told to stop while it waited
    }
    if (large_primes) {
      scan_segment<true>(segment, marks + (lo - window_lo) / 30, used, lo, hooks, runs);
      window_left--;
    } else {
      scan_segment<false>(segment, nullptr, used, lo, hooks, runs);
    }
  }
  if (runs.open)
    hooks.check(hooks.context);
  if (large_primes)
    stop_large_primes();
  if (buckets)
    stop_buckets();
  if (shared && marks != nullptr)
    release_shared_window(marks);
  free(window);
  free(segment);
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
  // Threads that share the large primes' windows take them one grid
  // window at a time, each part a range of its own.
  if (large_sieve_root != 0 && shared_window_numbers() != 0) {
    for (uint64_t from = base; from <= p1 && !abandoned(hooks);) {
      uint64_t to = std::min(p1, shared_window_end(from) - 1);
      sieve_segments(from, to, given, true);
      from = to + 1;
    }
    return;
  }
  sieve_segments(base, p1, given, false);
}
