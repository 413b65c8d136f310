// Sieving primes whose multiples lie more than a few segments apart strike
// a segment at most a few times, and most segments not at all. Instead of
// being looked at in every segment, each waits in the bucket of the
// segment that holds its next multiple; a segment strikes only the primes
// of its own bucket and passes each one on to the bucket of its next
// segment.
#pragma once

#include <cstdint>

// One waiting sieving prime p = 30q + wheel_residue[c], whose next
// multiple p*k has k of residue index i (primes/wheel.h): `sieving` holds
// q << 6 | c << 3 | i, `byte` that multiple's byte in the segment of its
// bucket. It takes the 8-byte slot that a smaller prime uses for its next
// multiple.
struct bucket_entry {
  uint32_t sieving;
  uint32_t byte;
};

// The buckets of one generator (primes/prime_sieve.h), in its thread.
struct bucket_ring {
  bucket_entry *pool;
  uint32_t segment_bytes;
  uint64_t per_byte;            // floor(2^40 / segment_bytes)
  uint32_t ring_mask;           // ring length - 1 (a power of two)
  uint32_t current;             // bucket of the current segment
  uint32_t *chain_next;         // per block: the next block of its bucket
  uint32_t *free_blocks;        // a stack of the blocks not in use
  uint32_t free_count;
  uint32_t *first_block, *last_block, *last_fill;   // per bucket
};

// Slots beyond one per large prime that the buckets need for their partly
// filled blocks, for segments of `bits` bits and primes up to `largest`.
uint32_t bucket_slack(uint32_t bits, uint32_t largest);

// Starts empty buckets for up to `large_count` primes in `slots` (room for
// large_count + bucket_slack slots); the current segment is the first.
void start_buckets(bucket_ring &b, uint64_t *slots, uint32_t large_count, uint32_t bits, uint32_t largest);

// Releases what `start_buckets` allocated.
void stop_buckets(bucket_ring &b);

// Lets the prime p wait for its multiple p*k at byte `byte` above the
// start of the current segment, k of residue index `index`.
void add_to_bucket(bucket_ring &b, uint32_t p, uint32_t byte, uint32_t index);

// Strikes the current segment (30 numbers per byte) with the primes of its
// bucket, hands each on to the bucket of its next multiple, and makes the
// next segment current.
void strike_bucket(bucket_ring &b, uint8_t *segment);
