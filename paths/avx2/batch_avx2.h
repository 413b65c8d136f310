// What the AVX2 kernels share around their walks: the batch's lanes, the
// redo of a block that matched, the order of the hits, and the test of a
// batch from these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "paths/avx2/avx2_lanes.h"
#include "paths/avx2/walk_avx2.h"

// Fills walk.lanes for primes[0 .. count), padding lanes with the last.
void set_lanes_avx2(avx2_walk &walk, const uint64_t *primes, uint32_t count);

// The start residues and the gap-power rows of the batch in walk.lanes, as
// exact integers in (-p, p) in doubles: the fma and mod kernels' tables.
// Each lane's p odd, below 2^51 and not dividing the base.
KELVARIN_AVX2 void build_tables_fma_avx2(avx2_walk &walk, const term_tables &terms);

// b^-1 mod p; 0 when p divides b (no term is then divisible by p).
uint64_t base_inverse_avx2(uint32_t b, uint64_t p);

// Walks block `block` again for every real lane of first .. last - 1 and
// every segment from the residues saved at its start, exactly and one lane
// at a time, and writes every hit that a direct check confirms (returning
// the end). `fp`: the
// kernel keeps residues and table values as doubles (fma), else as 64-bit
// integers.
sieve_hit *redo_block_avx2(const avx2_walk &walk, const term_tables &terms, uint32_t block, bool fp,
                           uint32_t first, uint32_t last, sieve_hit *hits);

// The lanes of a batch as the redo reads them, for any width: the primes,
// the residues saved at a block's start (segment k, lane i at
// saved[k*width + i]) and the table, whose row g holds `width` values and
// then their multipliers.
struct redo_lanes {
  const uint64_t *p;
  const uint64_t *saved;
  const void *rows;
  uint32_t width;   // lanes of the batch
  uint32_t count;   // real lanes
};

// redo_block_avx2 for a batch of any width walking the list of `list`.
sieve_hit *redo_block_lanes(const avx2_walk &list, const term_tables &terms, uint32_t block, bool fp,
                            const redo_lanes &lanes, uint32_t first, uint32_t last, sieve_hit *hits);

// Sorts hits[0 .. count) into the order of the batch's result.
void sort_hits_avx2(const term_tables &terms, sieve_hit *hits, uint32_t count);

// A batch on one kernel: its lanes, its tables (`build`), the walk that
// redoes the blocks that matched (`walk_batch`, writing from *hits on),
// and the hits in order; returns their count.
uint32_t test_batch_with_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                              sieve_hit *hits, void (*build)(avx2_walk &, const term_tables &),
                              uint32_t (*walk_batch)(avx2_walk &, const term_tables *, sieve_hit **));
