// Buckets of large sieving primes, one per coming segment, in a ring as
// long as the farthest jump of the largest prime. A bucket is a chain of
// fixed blocks of entries taken from one pool; a block goes back to the
// pool as soon as its entries have moved on, so the pool needs one slot
// per prime plus one partly filled block per bucket. What makes it fast:
// per segment, only the primes that strike it are touched, each with one
// bit clear, one multiplication for its segment and one append.
#include "primes/bucket_sieve.h"

#include <cstddef>
#include <cstdlib>

#include "base/memory.h"
#include "base/tuning.h"
#include "primes/wheel.h"

constexpr uint32_t block_entries = bucket_block_entries;
constexpr uint32_t no_block = UINT32_MAX;

static uint32_t ring_length(uint32_t bits, uint32_t largest)
{
  // A prime p's next multiple lies at most p/5 + 6 bytes beyond a byte of
  // the segment, and its first one less than p/4 bytes above the segment's
  // start; the ring must not wrap onto the bucket being struck.
  uint32_t reach = (largest / 4 + 8) / wheel_segment_bytes(bits) + 3, length = 1;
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
  return static_cast<T *>(malloc_or_die(sizeof(T) * count, "the buckets of the sieving primes"));
}

void start_buckets(bucket_ring &r, uint64_t *slots, uint32_t large_count, uint32_t bits, uint32_t largest)
{
  r.pool = reinterpret_cast<bucket_entry *>(slots);
  r.segment_bytes = wheel_segment_bytes(bits);
  r.per_byte = (UINT64_C(1) << 40) / r.segment_bytes;
  uint32_t length = ring_length(bits, largest);
  r.ring_mask = length - 1;
  r.current = 0;
  uint32_t blocks = large_count / block_entries + length + 3;
  r.chain_next = allocate<uint32_t>(blocks);
  r.free_blocks = allocate<uint32_t>(blocks);
  for (uint32_t b = 0; b < blocks; b++)
    r.free_blocks[b] = blocks - 1 - b;
  r.free_count = blocks;
  r.first_block = allocate<uint32_t>(length);
  r.last_block = allocate<uint32_t>(length);
  r.last_fill = allocate<uint32_t>(length);
  for (uint32_t b = 0; b < length; b++) {
    r.first_block[b] = r.last_block[b] = no_block;
    r.last_fill[b] = 0;
  }
}

void stop_buckets(bucket_ring &r)
{
  free(r.chain_next);
  free(r.free_blocks);
  free(r.first_block);
  free(r.last_block);
  free(r.last_fill);
}

static inline void append(bucket_ring &r, uint32_t bucket, bucket_entry entry)
{
  uint32_t block = r.last_block[bucket];
  if (block == no_block || r.last_fill[bucket] == block_entries) {
    uint32_t fresh = r.free_blocks[--r.free_count];
    r.chain_next[fresh] = no_block;
    if (block == no_block)
      r.first_block[bucket] = fresh;
    else
      r.chain_next[block] = fresh;
    r.last_block[bucket] = block = fresh;
    r.last_fill[bucket] = 0;
  }
  r.pool[static_cast<size_t>(block) * block_entries + r.last_fill[bucket]++] = entry;
}

// The segments ahead of the current one and the byte in that segment of
// `byte`, which is below 2^27: a multiplication instead of a division,
// whose quotient is at most one short (byte / 2^40 < 1), and the remainder
// shows when.
static inline void pass_on(bucket_ring &r, uint32_t sieving, uint32_t byte)
{
  uint32_t ahead = static_cast<uint32_t>((byte * r.per_byte) >> 40);
  uint32_t rest = byte - ahead * r.segment_bytes;
  if (rest >= r.segment_bytes) {
    ahead++;
    rest -= r.segment_bytes;
  }
  append(r, (r.current + ahead) & r.ring_mask, {sieving, rest});
}

void add_to_bucket(bucket_ring &r, uint32_t p, uint32_t byte, uint32_t index)
{
  wheel_prime w = wheel_form(p);
  pass_on(r, w.quotient << 6 | w.cls << 3 | index, byte);
}

void strike_bucket(bucket_ring &r, uint8_t *segment)
{
  const uint32_t bytes = r.segment_bytes;
  uint32_t block = r.first_block[r.current], fill = r.last_fill[r.current];
  r.first_block[r.current] = r.last_block[r.current] = no_block;
  r.last_fill[r.current] = 0;
  while (block != no_block) {
    uint32_t next = r.chain_next[block];
    uint32_t count = next == no_block ? fill : block_entries;
    const bucket_entry *entry = r.pool + static_cast<size_t>(block) * block_entries;
    // Every prime here steps past the segment's end before it moves on:
    // nothing is appended to the bucket being struck.
    for (uint32_t e = 0; e < count; e++) {
      uint32_t sieving = entry[e].sieving, b = entry[e].byte;
      uint32_t quotient = sieving >> 6, cls = (sieving >> 3) & 7, i = sieving & 7;
      do {
        segment[b] &= wheel.clear[cls][i];
        b += quotient * wheel_gap[i] + wheel.carry[cls][i];
        i = (i + 1) & 7;
      } while (b < bytes);
      pass_on(r, (sieving & ~UINT32_C(7)) | i, b);
    }
    r.free_blocks[r.free_count++] = block;
    block = next;
  }
  r.current = (r.current + 1) & r.ring_mask;
}
