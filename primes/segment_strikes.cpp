// Sieving primes below the generator's `small_primes` have several
// multiples in a segment and strike every segment from their next_multiple
// slots; the others strike straight from the table or wait in buckets
// (direct_end). They come in two kinds by size, which strike a segment one
// block at a time, a block of the L1 or of the L2 cache's size, each block
// by all primes of the kind while it stays in the cache, and with whole
// rounds of eight multiples unrolled. The slots of each kind are kept by
// the class of the prime (its residue mod 30), so that the loop for a
// class, with its masks and offsets as constants, runs over all of its
// primes in a row.
#include "primes/segment_strikes.h"

#include <algorithm>
#include <cstring>

#include "base/tuning.h"
#include "primes/bucket_sieve.h"
#include "primes/presieve.h"
#include "primes/sieving_table.h"
#include "primes/table_primes.h"
#include "primes/wheel.h"

using class_slots = segment_strikes::class_slots;
constexpr uint32_t kinds = segment_strikes::kinds;

// Per kind, below the limits, the primes of the kinds have at least 8
// rounds in a block.
constexpr uint32_t kind_prime_limit[kinds] = {l1_block_bytes / 8, l2_block_bytes / 8};
static_assert(kind_prime_limit[kinds - 1] == slot_prime_limit, "the slots end where the last kind does");

// The index of 7 in the table (3, 5, 7, ...): 3 and 5 have no multiples in
// a byte of 30 numbers.
constexpr uint32_t first_wheel_prime = 2;

// A small prime p = 30q + r in its slot: the byte of its next multiple
// above the current segment's start, q, and k's residue index.
static inline uint64_t pack_multiple(uint32_t byte, uint32_t quotient, uint32_t index)
{
  return static_cast<uint64_t>(quotient << 3 | index) << 32 | byte;
}

static inline uint32_t kind_of(const segment_strikes &g, uint32_t j)
{
  return j < g.kind_end[0] ? 0 : 1;
}

// Lays out the slots of the small primes by kind and class, all empty.
static void start_class_slots(segment_strikes &g)
{
  uint32_t counts[kinds][8] = {};
  for (uint32_t j = g.presieved_primes; j < g.small_primes; j++)
    counts[kind_of(g, j)][wheel_form(sieve_primes[j]).cls]++;
  uint32_t at = g.presieved_primes;
  for (uint32_t k = 0; k < kinds; k++)
    for (uint32_t c = 0; c < 8; c++) {
      g.kind_slots[k][c] = {at, 0};
      at += counts[k][c];
    }
}

void start_segment_strikes(segment_strikes &g, uint32_t bits, uint32_t table_end)
{
  const uint32_t count = table_end;
  g.table_end = table_end;
  g.active_primes = 0;
  // Only the blocked kinds keep slots: the larger primes strike each
  // segment from the table.
  g.small_primes = static_cast<uint32_t>(
    std::lower_bound(sieve_primes, sieve_primes + count, std::min(bits, slot_prime_limit)) - sieve_primes);
  g.presieved_primes = std::max(first_wheel_prime, static_cast<uint32_t>(
    std::upper_bound(sieve_primes, sieve_primes + count, wheel_presieve_largest) - sieve_primes));
  g.small_primes = std::max(g.small_primes, g.presieved_primes);
  for (uint32_t k = 0; k < kinds; k++)
    g.kind_end[k] = std::max(g.presieved_primes, static_cast<uint32_t>(
      std::lower_bound(sieve_primes, sieve_primes + g.small_primes, kind_prime_limit[k]) - sieve_primes));
  start_class_slots(g);
  g.direct_end = std::max(g.small_primes, static_cast<uint32_t>(
    std::lower_bound(sieve_primes, sieve_primes + count, direct_prime_limit(bits)) - sieve_primes));
  if (g.direct_end < count)
    start_buckets(g.buckets, g.next_multiple + g.small_primes, count - g.direct_end, bits, sieve_primes[count - 1]);
}

void stop_segment_strikes(segment_strikes &g)
{
  if (g.direct_end < g.table_end)
    stop_buckets(g.buckets);
}

// The table primes j of first_new <= j < active that wait in buckets
// enter them from their first multiples from lo on; those below direct_end
// need nothing.
static void activate_bucket_primes(segment_strikes &g, uint64_t lo, uint32_t first_new, uint32_t active)
{
  for (uint32_t j = std::max(first_new, g.direct_end); j < active; j++) {
    wheel_position at = wheel_first(sieve_primes[j], lo);
    add_to_bucket(g.buckets, sieve_primes[j], static_cast<uint32_t>(at.byte), at.index);   // below p/4
  }
}

// The primes that the pattern takes care of have no slot.
void activate_sieve_primes(segment_strikes &g, uint64_t lo, uint64_t top)
{
  uint32_t count = g.table_end, active = g.active_primes;
  if (active >= count)
    return;
  uint32_t first_new = active;
  if (active == 0)
    active = activation_block;
  while (active < count && static_cast<uint64_t>(sieve_primes[active - 1]) * sieve_primes[active - 1] <= top)
    active += activation_block;
  active = std::min(active, count);
  for (uint32_t j = std::max(first_new, g.presieved_primes); j < std::min(active, g.small_primes); j++) {
    wheel_position at = wheel_first(sieve_primes[j], lo);
    wheel_prime w = wheel_form(sieve_primes[j]);
    class_slots &slots = g.kind_slots[kind_of(g, j)][w.cls];
    g.next_multiple[slots.start + slots.fill++] = pack_multiple(static_cast<uint32_t>(at.byte), w.quotient, at.index);
  }
  activate_bucket_primes(g, lo, first_new, active);
  g.active_primes = active;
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

static void strike_slots(uint8_t *segment, uint32_t bytes, uint64_t *multiples, const class_slots *slots)
{
  strike_class_slots<0>(segment, bytes, multiples + slots[0].start, slots[0].fill);
  strike_class_slots<1>(segment, bytes, multiples + slots[1].start, slots[1].fill);
  strike_class_slots<2>(segment, bytes, multiples + slots[2].start, slots[2].fill);
  strike_class_slots<3>(segment, bytes, multiples + slots[3].start, slots[3].fill);
  strike_class_slots<4>(segment, bytes, multiples + slots[4].start, slots[4].fill);
  strike_class_slots<5>(segment, bytes, multiples + slots[5].start, slots[5].fill);
  strike_class_slots<6>(segment, bytes, multiples + slots[6].start, slots[6].fill);
  strike_class_slots<7>(segment, bytes, multiples + slots[7].start, slots[7].fill);
}

// The table primes above the small ones that take part strike the segment
// from lo: straight from the table below direct_end, from their buckets
// above.
static void strike_table_segment(segment_strikes &g, uint8_t *segment, uint32_t bytes, uint64_t lo)
{
  uint32_t direct = std::min(g.active_primes, g.direct_end);
  if (direct > g.small_primes)
    strike_table_primes(segment, bytes, lo, sieve_primes + g.small_primes, direct - g.small_primes);
  if (g.direct_end < g.table_end)
    strike_bucket(g.buckets, segment);
}

// A segment from lo <= 41, which the pattern cannot start: the primes it
// would take care of strike it from their first multiples on (the next
// segments lie above 41 and take the pattern).
static void strike_presieve_primes(const segment_strikes &g, uint8_t *segment, uint32_t bytes, uint64_t lo)
{
  uint32_t end = std::min(g.presieved_primes, g.active_primes);
  for (uint32_t j = first_wheel_prime; j < end; j++) {
    wheel_position at = wheel_first(sieve_primes[j], lo);
    uint32_t byte = static_cast<uint32_t>(at.byte), index = at.index;
    strike_wheel_prime(segment, bytes, byte, index, wheel_form(sieve_primes[j]));
  }
}

void strike_segment(segment_strikes &g, uint8_t *segment, uint32_t used, uint64_t lo)
{
  if (lo > wheel_presieve_largest) {
    presieve_wheel_segment(segment, lo, used);
  } else {
    memset(segment, 0xFF, used);
    strike_presieve_primes(g, segment, used, lo);
  }
  uint64_t *multiples = g.next_multiple;
  for (uint32_t b = 0; b < used; b += l1_block_bytes)
    strike_slots(segment + b, std::min(l1_block_bytes, used - b), multiples, g.kind_slots[0]);
  for (uint32_t b = 0; b < used; b += l2_block_bytes)
    strike_slots(segment + b, std::min(l2_block_bytes, used - b), multiples, g.kind_slots[1]);
  if (g.small_primes < g.table_end)
    strike_table_segment(g, segment, used, lo);
}
