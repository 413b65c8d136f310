// The AVX-512 code path (x86_64 only): sixteen primes in one walk.
//
// The AVX2 path's design in zmm registers: the lanes hold different primes
// at the same entry of the AVX2 path's merged list of both signs
// (paths/avx2/walk_avx2.h), cut into the same four segments; two vectors of
// eight primes per segment make eight independent chains of products. The
// list, its targets and the redo of a block that matched are the AVX2
// path's; the batch tables are twice as wide.
//
// Three kernels, as on the AVX2 path:
//   fma  exact integers in doubles, odd p < 2^51 with p > 2*nmax
//        (paths/avx512/batch_fma_avx512.cpp);
//   mod  the fma kernel with targets reduced mod p per lane: any odd
//        p < 2^51 that does not divide the base (batch_mod_avx512.cpp);
//   int  64-bit lanes, Shoup's product with vpmullq for the low halves;
//        every p > nmax below 2^62 (batch_int_avx512.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/sieve_types.h"
#include "paths/avx2/walk_avx2.h"

inline constexpr uint32_t avx512_batch = 16;   // primes per walk: two vectors of eight
// A table row: sixteen values, then their multipliers.
inline constexpr uint32_t avx512_row_words = 2 * avx512_batch;

// The current batch, in the lane order of the vectors: lanes 0-7 are the
// first vector, 8-15 the second. Padding lanes repeat the last prime.
struct alignas(64) avx512_lanes {
  uint64_t p[avx512_batch];
  double p_fp[avx512_batch];
  double inv_p[avx512_batch];                          // RN(1/p), fma kernel
  uint64_t start[avx2_segments][avx512_batch];         // b^-n of each segment's first entry
  uint64_t saved[avx2_segments][avx512_batch];         // residues at the start of a block
  uint32_t count;                                      // real lanes
};

struct avx512_walk {
  avx2_walk list;        // the merged list (its own batch tables unused)
  void *table;           // list.table_rows rows of avx512_row_words words
  avx512_lanes *lanes;   // the current batch
};

void setup_walk_avx512(avx512_walk &walk, const term_tables &terms);
// Over the list of `owner` (which must outlive it), with batch tables of its own.
void share_walk_avx512(avx512_walk &walk, const avx512_walk &owner);
void free_walk_avx512(avx512_walk &walk);

// Fills walk.lanes for primes[0 .. count), padding lanes with the last.
void set_lanes_avx512(avx512_walk &walk, const uint64_t *primes, uint32_t count);
// Redoes block `block` exactly for the real lanes first .. last - 1
// (paths/avx2/batch_avx2.h: redo_block_lanes).
sieve_hit *redo_block_avx512(const avx512_walk &walk, const term_tables &terms, uint32_t block, bool fp,
                             uint32_t first, uint32_t last, sieve_hit *hits);

// As the AVX2 path's kernels (paths/avx2/walk_avx2.h), for 1 <= count <= 16
// ascending primes, with hits in the same order.
uint32_t test_batch_fma_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes,
                               uint32_t count, sieve_hit *hits);
uint32_t test_batch_mod_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes,
                               uint32_t count, sieve_hit *hits);
uint32_t test_batch_int_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes,
                               uint32_t count, sieve_hit *hits);
// The fastest kernel the batch allows: fma, else mod below 2^51, else int.
uint32_t test_batch_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                           sieve_hit *hits);

// The bare walks for the benchmark, as walk_only_fma_avx2 and its kind.
uint32_t walk_only_fma_avx512(avx512_walk &walk);
uint32_t walk_only_int_avx512(avx512_walk &walk);
uint32_t walk_only_mod_avx512(avx512_walk &walk);
