// Buckets of large sieving primes, one per coming segment, in a ring as
// long as the farthest jump of the largest prime. A bucket is a chain of
// fixed blocks of entries taken from one pool; a block goes back to the
// pool as soon as its entries have moved on, so the pool needs one slot
// per prime plus one partly filled block per bucket. What makes it fast:
// per segment, only the primes that strike it are touched, each with one
// bit clear, one division and one append.
#include "primes/bucket_sieve.h"

#include <cstddef>
#include <cstdlib>

#include "core/memory.h"
#include "core/tuning.h"

constexpr uint32_t block_entries = bucket_block_entries;
constexpr uint32_t no_block = UINT32_MAX;

// Every thread that generates primes has buckets of its own.

static thread_local bucket_entry *pool;
static thread_local uint32_t segment_bits;
static thread_local uint32_t ring_mask;          // ring length - 1 (a power of two)
static thread_local uint32_t current;            // bucket of the current segment
static thread_local uint32_t *chain_next;        // per block: the next block of its bucket
static thread_local uint32_t *free_blocks;       // a stack of the blocks not in use
static thread_local uint32_t free_count;
static thread_local uint32_t *first_block, *last_block, *last_fill;   // per bucket

static uint32_t ring_length(uint32_t bits, uint32_t largest)
{
  // A prime jumps at most largest/bits + 1 segments ahead; the ring must
  // not wrap onto the bucket being struck.
  uint32_t reach = largest / bits + 2, length = 1;
  while (length < reach)
    length *= 2;
  return length;
}

uint32_t bucket_slack(uint32_t bits, uint32_t largest)
{
  return (ring_length(bits, largest) + 3) * block_entries;
}

template <typename T>
static T *allocate(uint32_t count)
{
  return static_cast<T *>(malloc_or_die(sizeof(T) * count));
}

void start_buckets(uint64_t *slots, uint32_t large_count, uint32_t bits, uint32_t largest)
{
  pool = reinterpret_cast<bucket_entry *>(slots);
  segment_bits = bits;
  uint32_t length = ring_length(bits, largest);
  ring_mask = length - 1;
  current = 0;
  uint32_t blocks = large_count / block_entries + length + 3;
  chain_next = allocate<uint32_t>(blocks);
  free_blocks = allocate<uint32_t>(blocks);
  for (uint32_t b = 0; b < blocks; b++)
    free_blocks[b] = blocks - 1 - b;
  free_count = blocks;
  first_block = allocate<uint32_t>(length);
  last_block = allocate<uint32_t>(length);
  last_fill = allocate<uint32_t>(length);
  for (uint32_t b = 0; b < length; b++) {
    first_block[b] = last_block[b] = no_block;
    last_fill[b] = 0;
  }
}

void stop_buckets()
{
  free(chain_next);
  free(free_blocks);
  free(first_block);
  free(last_block);
  free(last_fill);
}

static inline void append(uint32_t bucket, bucket_entry entry)
{
  uint32_t block = last_block[bucket];
  if (block == no_block || last_fill[bucket] == block_entries) {
    uint32_t fresh = free_blocks[--free_count];
    chain_next[fresh] = no_block;
    if (block == no_block)
      first_block[bucket] = fresh;
    else
      chain_next[block] = fresh;
    last_block[bucket] = block = fresh;
    last_fill[bucket] = 0;
  }
  pool[static_cast<size_t>(block) * block_entries + last_fill[bucket]++] = entry;
}

void add_to_bucket(uint32_t q, uint64_t offset)
{
  // An offset below 2^32 (all of a restart's, which lie within a prime of
  // the segment's start) by a 32-bit division: a 64-bit one took half the
  // restart of a window near 10^15 (AMD EPYC, Zen 3).
  uint32_t ahead, bit;
  if (offset <= UINT32_MAX) {
    uint32_t small = static_cast<uint32_t>(offset);
    ahead = small / segment_bits;
    bit = small - ahead * segment_bits;
  } else {
    ahead = static_cast<uint32_t>(offset / segment_bits);
    bit = static_cast<uint32_t>(offset - static_cast<uint64_t>(ahead) * segment_bits);
  }
  append((current + ahead) & ring_mask, {q, bit});
}

void strike_bucket(uint32_t *bitmap)
{
  const uint32_t bits = segment_bits;
#ifdef __SSE2_MATH__
  // The segments ahead by a multiplication, not a division (a third faster
  // near 10^18 on an AMD EPYC Zen 3): far < 2^32 is exact in a double and
  // far/bits < 2^16, so the product is off by less than 2^-36, far below the
  // 1/bits between two quotients; only an exact multiple can come out one
  // short, and the remainder shows it. Without SSE2 arithmetic the
  // conversion would change the x87 control word twice: divide there.
  const double per_bit = 1.0 / bits;
#endif
  uint32_t block = first_block[current], fill = last_fill[current];
  first_block[current] = last_block[current] = no_block;
  last_fill[current] = 0;
  while (block != no_block) {
    uint32_t next = chain_next[block];
    uint32_t count = next == no_block ? fill : block_entries;
    const bucket_entry *entry = pool + static_cast<size_t>(block) * block_entries;
    // Every prime here is at least `bits`, so its next multiple lies in a
    // later segment: nothing is appended to the bucket being struck.
    for (uint32_t i = 0; i < count; i++) {
      uint32_t q = entry[i].prime, k = entry[i].bit;
      bitmap[k / 32] &= ~(UINT32_C(1) << (k % 32));
      uint32_t far = k + q;   // below 2^24 + 2^31 + 1
#ifdef __SSE2_MATH__
      uint32_t ahead = static_cast<uint32_t>(static_cast<double>(far) * per_bit);
      uint32_t rest = far - ahead * bits;
      if (rest >= bits) {
        ahead++;
        rest -= bits;
      }
#else
      uint32_t ahead = far / bits, rest = far - ahead * bits;
#endif
      append((current + ahead) & ring_mask, {q, rest});
    }
    free_blocks[free_count++] = block;
    block = next;
  }
  current = (current + 1) & ring_mask;
}
