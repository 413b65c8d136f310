// The AVX-512 path's walk: the AVX2 path's merged list with batch tables
// sixteen lanes wide.
#include "paths/avx512/walk_avx512.h"

#include <cstdlib>
#include <cstring>

#include "base/tables.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx512/avx512_lanes.h"

namespace {

// The list's own batch tables are eight lanes wide: this walk has its own.
void replace_batch_tables(avx512_walk &walk)
{
  free(walk.list.table);
  free(walk.list.lanes);
  walk.list.table = nullptr;
  walk.list.lanes = nullptr;
  walk.table = aligned_table(walk.list.table_rows, avx512_row_words * sizeof(uint64_t), "the AVX-512 batch table");
  walk.lanes = static_cast<avx512_lanes *>(aligned_table(1, sizeof(avx512_lanes), "the AVX-512 lanes"));
  memset(walk.lanes, 0, sizeof(avx512_lanes));
}

}  // namespace

void setup_walk_avx512(avx512_walk &walk, const term_tables &terms)
{
  walk = avx512_walk{};
  constexpr list_costs costs = {fma_row_quarters_avx512, fma_power_product_quarters, int_row_quarters_avx512,
                                 int_power_product_quarters_avx512};
  setup_walk_avx2(walk.list, terms, costs);
  replace_batch_tables(walk);
}

void share_walk_avx512(avx512_walk &walk, const avx512_walk &owner)
{
  walk = avx512_walk{};
  share_walk_avx2(walk.list, owner.list);
  replace_batch_tables(walk);
}

void free_walk_avx512(avx512_walk &walk)
{
  free(walk.table);
  free(walk.lanes);
  free_walk_avx2(walk.list);
  walk = avx512_walk{};
}

// p in doubles and RN(1/p) in vectors: the conversion and the division
// round to nearest as their scalar forms do.
KELVARIN_AVX512 void set_lanes_avx512(avx512_walk &walk, const uint64_t *primes, uint32_t count)
{
  avx512_lanes &lanes = *walk.lanes;
  lanes.count = count;
  for (uint32_t i = 0; i < avx512_batch; i++)
    lanes.p[i] = primes[i < count ? i : count - 1];
  for (int v = 0; v < 2; v++) {
    __m512d p = _mm512_cvtepu64_pd(_mm512_load_si512(lanes.p + 8 * v));
    _mm512_store_pd(lanes.p_fp + 8 * v, p);
    _mm512_store_pd(lanes.inv_p + 8 * v, _mm512_div_pd(_mm512_set1_pd(1.0), p));
  }
}

sieve_hit *redo_block_avx512(const avx512_walk &walk, const term_tables &terms, uint32_t block, bool fp,
                             uint32_t first, uint32_t last, sieve_hit *hits)
{
  const avx512_lanes &lanes = *walk.lanes;
  redo_lanes layout = {lanes.p, &lanes.saved[0][0], walk.table, avx512_batch, lanes.count};
  return redo_block_lanes(walk.list, terms, block, fp, layout, first, last, hits);
}
