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

// Slots beyond one per large prime that the buckets need for their partly
// filled blocks, for segments of `bits` bits and primes up to `largest`.
uint32_t bucket_slack(uint32_t bits, uint32_t largest);

// Starts empty buckets for up to `large_count` primes in `slots` (room for
// large_count + bucket_slack slots); the current segment is the first.
void start_buckets(uint64_t *slots, uint32_t large_count, uint32_t bits, uint32_t largest);

// Releases what `start_buckets` allocated.
void stop_buckets();

// Lets the prime p wait for its multiple p*k at byte `byte` above the
// start of the current segment, k of residue index `index`.
void add_to_bucket(uint32_t p, uint32_t byte, uint32_t index);

// Strikes the current segment (30 numbers per byte) with the primes of its
// bucket, hands each on to the bucket of its next multiple, and makes the
// next segment current.
void strike_bucket(uint8_t *segment);
