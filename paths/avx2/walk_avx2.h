// The AVX2 code path (x86_64 only): eight primes in one walk.
//
// The vector lanes hold different primes, all standing at the same list
// entry, so the entry's gap index and target are loaded once for all eight
// and each gap power is one aligned 32-byte load of four primes' values.
// Both signs share one walk: n*b^n+c = 0 (mod p) exactly when the canonical
// residue r of x = b^-n equals n (c = -1) or p - n (c = +1), so the list
// holds each distinct exponent of either sign once. The list is cut into
// four segments walked together: with two vectors of four primes each,
// eight independent chains of products hide the product's latency.
//
// Three kernels share that dataflow:
//   fma  residues as exact integers in doubles, products by fused
//        multiply-add; odd p < 2^51 with p > 2*nmax (paths/avx2/batch_fma_avx2.cpp);
//   mod  the fma kernel with each target reduced mod p per lane: any odd
//        p < 2^51 that does not divide the base, also below the exponents
//        (paths/avx2/batch_mod_avx2.cpp), the small primes' kernel;
//   int  residues in 64-bit lanes, Shoup's product with a fixed multiplier;
//        every p > nmax below 2^62 (paths/avx2/batch_int_avx2.cpp).
// A lane matches rarely; the walk ORs its comparisons into one accumulator,
// tests it once per block of steps and redoes a block that matched in exact
// scalar arithmetic (paths/avx2/redo_avx2.cpp), which also finds the sign. Every
// hit is checked directly before it is reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/sieve_types.h"
#include "base/tuning.h"   // avx2_block

inline constexpr uint32_t avx2_batch = 8;      // primes per walk: two vectors of four
inline constexpr uint32_t avx2_segments = 4;   // 4 segments x 2 vectors = 8 chains
// The fma kernel's products are exact below this bound (paths/avx2/batch_fma_avx2.cpp).
inline constexpr uint64_t fma_limit = uint64_t{1} << 51;
// The table's contiguous rows never go beyond this gap index: a table row
// is 128 bytes (eight primes' values and their multipliers), so they stay
// within 512 KB. A larger gap gets dummy entries, or a row of its own.
inline constexpr uint32_t avx2_max_gap_index = 4095;
// Rows of their own, each the power for one large gap value: a few huge
// gaps (a term far above the rest, a short list spread wide) cost a
// power each per batch instead of a dummy entry per 4096 units.
inline constexpr uint32_t avx2_max_far_rows = 4096;
// The giant rows: y^(j*giant_unit) for j = 1 .. giant_rows, so that a gap
// beyond the dense rows costs one dummy entry (the rest below giant_unit,
// then a giant step), not one every giant_unit.
inline constexpr uint32_t avx2_max_giant_rows = 4096;
// The powers a batch forms from b^-1 directly: the segments' starts, the
// unit, the giant unit, then the far rows' exponents.
inline constexpr uint32_t avx2_fixed_powers = avx2_segments + 2;

// The merged walk list of a range and the per-batch tables, built once.
// Entry i of segment k is stored at index i*4 + k, so one step reads the
// four segments' entries from adjacent slots.
struct avx2_walk {
  uint32_t steps;                 // entries per segment, a multiple of avx2_block
  uint32_t unit;                  // exponent step of gap index 0: gcd of the merged gaps
  uint32_t table_rows;            // gap-power rows: dense, giant, then far rows
  uint32_t dense_rows;            // row g < dense_rows holds b^-((g+1)*unit); at least 4
  uint32_t giant_rows;            // then row dense_rows + j holds b^-((j+1)*giant_unit)
  uint32_t giant_unit;            // (limit + 1)*unit; 0 without giant rows
  uint32_t powers;                // entries of power_exponents: avx2_fixed_powers + far rows
  uint32_t *power_exponents;      // start[0..3], unit, giant_unit, then each far row's exponent
  uint32_t start[avx2_segments];  // exponent of each segment's first entry
  uint32_t nmax;                  // largest exponent that can match
  uint32_t entries;               // entries before padding
  void *gaps;                     // steps*4: gap index from an entry to the next, gap_t
  uint32_t gap_bytes;             // of a gap index: 1 when every index fits, else 2
  double *target_fma;             // steps*4: n for the fma and mod kernels, NaN never matches
  uint64_t *target_int;           // steps*4: n for the int kernel, 2^63 never matches;
                                  // null until int_targets_avx2 builds it
  uint32_t *base_cofactors;       // for a base up to fma_cofactor_bases: entry r < b holds
                                  // -r^-1 mod b (b^-1 mod p is then (k*p + 1)/b with
                                  // k the entry of p mod b); null for larger bases
  bool list_shared;               // gaps, target_fma, power_exponents and base_cofactors
                                  // belong to the walk it was shared from
  void *table;                    // table_rows rows of 128 bytes: values, then multipliers
  struct avx2_lanes *lanes;       // the current batch
};

// A gap index of one byte where the table has at most 256 rows (a short
// or dense list), of two above: the walks exist for both.
template <typename gap_t>
inline const gap_t *gaps_as(const avx2_walk &walk)
{
  return static_cast<const gap_t *>(walk.gaps);
}

inline uint32_t gap_index(const avx2_walk &walk, size_t slot)
{
  return walk.gap_bytes == 1 ? gaps_as<uint8_t>(walk)[slot] : gaps_as<uint16_t>(walk)[slot];
}

// The exponent step of table row g: the power of b^-1 it holds.
inline uint64_t row_exponent(const avx2_walk &walk, uint32_t g)
{
  if (g < walk.dense_rows)
    return (uint64_t{g} + 1) * walk.unit;
  g -= walk.dense_rows;
  if (g < walk.giant_rows)
    return (uint64_t{g} + 1) * walk.giant_unit;
  return walk.power_exponents[avx2_fixed_powers + (g - walk.giant_rows)];
}

// The current batch, in the lane order of the vectors: lanes 0-3 are the
// first vector, 4-7 the second. Padding lanes repeat the last prime.
struct alignas(64) avx2_lanes {
  uint64_t p[avx2_batch];
  double p_fp[avx2_batch];
  double inv_p[avx2_batch];                          // RN(1/p), fma kernel
  uint64_t start[avx2_segments][avx2_batch];         // b^-n of each segment's first entry
  uint64_t saved[avx2_segments][avx2_batch];         // residues at the start of a block
  uint32_t count;                                    // real lanes
};

// What a batch's rows and powers cost against a walk step of the path, in
// quarters of a step, per kernel (base/tuning.h).
struct list_costs {
  uint64_t fma_row, fma_product, int_row, int_product;
};
inline constexpr list_costs avx2_list_costs = {fma_row_quarters, fma_power_product_quarters, int_row_quarters,
                                               int_power_product_quarters};

// Builds the walk list from the prepared terms (both kernels' targets),
// its rows weighed by `costs`.
void setup_walk_avx2(avx2_walk &walk, const term_tables &terms, const list_costs &costs = avx2_list_costs);
// A walk over the list of `owner` (which must outlive it) with batch
// tables of its own: threads share the list, which is the bulk of the
// memory and of the cache traffic per batch. Each builds its own int
// targets, if a batch needs them.
void share_walk_avx2(avx2_walk &walk, const avx2_walk &owner);
void free_walk_avx2(avx2_walk &walk);

// The int kernel's targets, built from target_fma on the first call: a
// range below 2^51 never needs them.
uint64_t *int_targets_avx2(avx2_walk &walk);

// True when the fma kernel is exact for every prime lo <= p <= hi.
bool fma_kernel_fits_avx2(const avx2_walk &walk, uint64_t lo, uint64_t hi);

// Tests primes[0 .. count) (1 <= count <= 8, ascending, each prime above
// nmax and below 2^62) against every term and writes the hits to `hits`
// (room for count times the entries of both lists), returning how many:
// by p, then in the order of the generic path's walk (sign -1 first; the
// unpaired top term, then the pairs from the top down, lower before upper).
// The int kernel takes any such batch; the fma kernel only one that
// fma_kernel_fits_avx2 accepts.
uint32_t test_batch_fma_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                         sieve_hit *hits);
// The mod kernel takes any batch of odd primes below 2^51 that do not
// divide the base, above or below the exponents, in the same order.
uint32_t test_batch_mod_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                             sieve_hit *hits);
uint32_t test_batch_int_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                         sieve_hit *hits);
// The fastest kernel the batch allows: fma, else mod below 2^51, else int
// (the mod kernel: no prime that divides the base, as above the base).
uint32_t test_batch_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                     sieve_hit *hits);

// The bare walk of each kernel, for the benchmark: the products and tests
// of one batch through the whole list with the tables of the last batch,
// returning the number of blocks that matched (without redoing them).
uint32_t walk_only_fma_avx2(avx2_walk &walk);
uint32_t walk_only_int_avx2(avx2_walk &walk);
uint32_t walk_only_mod_avx2(avx2_walk &walk);
