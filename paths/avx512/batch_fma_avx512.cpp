// The fma kernel in zmm: the tables of a batch and the walk (products and
// test in paths/avx512/fma_avx512.h).
#include "base/assertions.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx512/batch_avx512.h"
#include "paths/avx512/fma_avx512.h"
#include "paths/avx512/walk_avx512.h"
#include "paths/avx512/walk_fp_avx512.h"

namespace {

struct fma_lanes {
  __m512d p[2], inv[2];
};

// A table row: sixteen primes' values in (-p, p), then their multipliers.
KELVARIN_AVX512_INLINE void store_row_fma_avx512(double *row, int v, __m512d w, __m512d inv)
{
  _mm512_store_pd(row + 8 * v, w);
  _mm512_store_pd(row + avx512_batch + 8 * v, _mm512_mul_pd(w, inv));
}

// y^e for every exponent of the list's power_exponents in both vectors,
// right to left: the squarings of y are shared by all exponents, and each
// bit's power, with its multiplier formed once, goes into the exponents
// that have the bit. All lanes share an exponent, so a bit decides for all
// of them with one predictable branch. The starts and the unit go to
// `fixed`; each far row's power, then its multiplier, to its table row.
KELVARIN_AVX512_INLINE void list_powers_fma_avx512(const avx512_walk &walk, const __m512d y[2], const fma_lanes &m,
                                             __m512d fixed[avx2_fixed_powers][2])
{
  const avx2_walk &list = walk.list;
  const uint32_t *e = list.power_exponents;
  const uint32_t far_rows = list.powers - avx2_fixed_powers;
  double *far = static_cast<double *>(walk.table) + avx512_row_words * (list.dense_rows + list.giant_rows);
  uint64_t all = 0;   // 64 bits: the shift by 32 below an exponent of 2^31 or more must give 0
  for (uint32_t k = 0; k < list.powers; k++)
    all |= e[k];
  for (uint32_t k = 0; k < avx2_fixed_powers; k++)
    fixed[k][0] = fixed[k][1] = _mm512_set1_pd(1.0);
  for (uint32_t r = 0; r < far_rows; r++)
    for (int v = 0; v < 2; v++)
      _mm512_store_pd(far + avx512_row_words * r + 8 * v, _mm512_set1_pd(1.0));
  __m512d power[2] = {y[0], y[1]};
  for (uint32_t bit = 0; (all >> bit) != 0; bit++)
    for (int v = 0; v < 2; v++) {
      __m512d power_q = _mm512_mul_pd(power[v], m.inv[v]);
      for (uint32_t k = 0; k < avx2_fixed_powers; k++)
        if ((e[k] >> bit) & 1)
          fixed[k][v] = fma_product_avx512(fixed[k][v], power[v], power_q, m.p[v]);
      for (uint32_t r = 0; r < far_rows; r++)
        if ((e[avx2_fixed_powers + r] >> bit) & 1) {
          double *at = far + avx512_row_words * r + 8 * v;
          _mm512_store_pd(at, fma_product_avx512(_mm512_load_pd(at), power[v], power_q, m.p[v]));
        }
      if ((all >> bit) > 1)
        power[v] = fma_product_avx512(power[v], power[v], power_q, m.p[v]);
    }
  for (uint32_t r = 0; r < far_rows; r++)
    for (int v = 0; v < 2; v++)
      store_row_fma_avx512(far + avx512_row_words * r, v, _mm512_load_pd(far + avx512_row_words * r + 8 * v), m.inv[v]);
}

// rows[0 .. count) = w0^1 .. w0^count: the first four by products of w0,
// then four chains W[g+4] = W[g]*W[3], whose products overlap.
KELVARIN_AVX512_INLINE void power_rows_fma_avx512(double *rows, uint32_t count, const __m512d w0[2], const fma_lanes &m)
{
  if (count == 0)
    return;
  __m512d chain[4][2], step[2], step_q[2];
  for (int v = 0; v < 2; v++) {
    chain[0][v] = w0[v];
    for (int g = 1; g < 4; g++)
      chain[g][v] = fma_mulmod_avx512(chain[g - 1][v], w0[v], m.p[v], m.inv[v]);
    step[v] = chain[3][v];
    step_q[v] = _mm512_mul_pd(step[v], m.inv[v]);
    for (uint32_t g = 0; g < 4 && g < count; g++)
      store_row_fma_avx512(rows + avx512_row_words * g, v, chain[g][v], m.inv[v]);
  }
  for (uint32_t g = 4; g < count; g += 4)
    for (uint32_t i = 0; i < 4; i++)
      for (int v = 0; v < 2; v++) {
        chain[i][v] = fma_product_avx512(chain[i][v], step[v], step_q[v], m.p[v]);
        if (g + i < count)
          store_row_fma_avx512(rows + avx512_row_words * (g + i), v, chain[i][v], m.inv[v]);
      }
}

}  // namespace

// Dense row g holds y^((g+1)*unit), giant row j y^((j+1)*giant_unit),
// each run from four chains; the far rows their own powers.
void build_tables_fma_avx512(avx512_walk &walk, const term_tables &terms)
{
  avx512_lanes &lanes = *walk.lanes;
  const avx2_walk &list = walk.list;
  fma_lanes m;
  for (int v = 0; v < 2; v++) {
    m.p[v] = _mm512_load_pd(lanes.p_fp + 8 * v);
    m.inv[v] = _mm512_load_pd(lanes.inv_p + 8 * v);
  }
  alignas(64) double y_lanes[avx512_batch];
  for (uint32_t i = 0; i < avx512_batch; i++)
    y_lanes[i] = static_cast<double>(base_inverse_avx2(terms.base, lanes.p[i]));
  __m512d y[2] = {_mm512_load_pd(y_lanes), _mm512_load_pd(y_lanes + 8)};

  __m512d powers[avx2_fixed_powers][2];
  list_powers_fma_avx512(walk, y, m, powers);
  for (uint32_t k = 0; k < avx2_segments; k++)
    for (int v = 0; v < 2; v++)
      _mm512_store_pd(reinterpret_cast<double *>(lanes.start[k]) + 8 * v, powers[k][v]);

  double *rows = static_cast<double *>(walk.table);
  power_rows_fma_avx512(rows, list.dense_rows, powers[avx2_segments], m);
  power_rows_fma_avx512(rows + avx512_row_words * list.dense_rows, list.giant_rows, powers[avx2_segments + 1], m);
}

sieve_hit *redo_fired_avx512(const avx512_walk &walk, const term_tables &terms, uint32_t block, bool fp,
                             unsigned fired, sieve_hit *hits)
{
  for (uint32_t lane = 0; lane < 8; lane++)
    if ((fired >> lane) & 1) {
      hits = redo_block_avx512(walk, terms, block, fp, lane, lane + 1, hits);
      hits = redo_block_avx512(walk, terms, block, fp, lane + 8, lane + 9, hits);
    }
  return hits;
}

namespace {

// The balanced test's bound, as balanced_test_fits of the AVX2 path:
// 2*nmax < p - 2D, with 2D < floor(p^2 / 2^51) + 2, for every lane.
bool balanced_test_fits(const avx512_walk &walk)
{
  for (uint32_t i = 0; i < avx512_batch; i++) {
    uint64_t p = walk.lanes->p[i];
    unsigned __int128 square = static_cast<unsigned __int128>(p) * p;
    if (2 * uint64_t{walk.list.nmax} + static_cast<uint64_t>(square >> 51) + 2 >= p)
      return false;
  }
  return true;
}

// The short test, where it is exact: |x| = n.
struct balanced_test_avx512 {
  KELVARIN_AVX512_INLINE static __mmask8 unmatched(__mmask8 unmatched, __m512d x, __m512d n, __m512d, __m512d)
  {
    return fma_unmatched_balanced_avx512(unmatched, x, n);
  }
};

// The fold of the residue: min(|x|, p - |x|) = n.
struct folded_test_avx512 {
  KELVARIN_AVX512_INLINE static __mmask8 unmatched(__mmask8 unmatched, __m512d x, __m512d n, __m512d p, __m512d)
  {
    return fma_unmatched_avx512(unmatched, x, n, p);
  }
};

template <typename gap_t>
KELVARIN_AVX512 uint32_t walk_fma_balanced_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  return walk_blocks_fp_avx512<balanced_test_avx512, gap_t>(walk, terms, hits);
}

template <typename gap_t>
KELVARIN_AVX512 uint32_t walk_fma_folded_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  return walk_blocks_fp_avx512<folded_test_avx512, gap_t>(walk, terms, hits);
}

uint32_t walk_batch_fma_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  bool narrow = walk.list.gap_bytes == 1;
  if (balanced_test_fits(walk))
    return narrow ? walk_fma_balanced_avx512<uint8_t>(walk, terms, hits)
                  : walk_fma_balanced_avx512<uint16_t>(walk, terms, hits);
  return narrow ? walk_fma_folded_avx512<uint8_t>(walk, terms, hits)
                : walk_fma_folded_avx512<uint16_t>(walk, terms, hits);
}

}  // namespace

uint32_t test_batch_fma_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes,
                               uint32_t count, sieve_hit *hits)
{
  KELVARIN_ASSERT(count >= 1 && count <= avx512_batch);
  KELVARIN_ASSERT(fma_kernel_fits_avx2(walk.list, primes[0], primes[count - 1]));
  set_lanes_avx512(walk, primes, count);
  build_tables_fma_avx512(walk, terms);
  sieve_hit *end = hits;
  walk_batch_fma_avx512(walk, &terms, &end);
  uint32_t found = static_cast<uint32_t>(end - hits);
  sort_hits_avx2(terms, hits, found);
  return found;
}

uint32_t walk_only_fma_avx512(avx512_walk &walk)
{
  return walk_batch_fma_avx512(walk, nullptr, nullptr);
}
