// The fma kernel: the tables of a batch and the walk (products and test in
// paths/avx2/fma_avx2.h).
#include "base/assertions.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/fma_avx2.h"
#include "paths/avx2/walk_avx2.h"
#include "paths/avx2/walk_fp_avx2.h"

namespace {

struct fma_lanes {
  __m256d p[2], inv[2];
};

// A table row: eight primes' values in (-p, p), then their multipliers.
KELVARIN_AVX2_INLINE void store_row_fma_avx2(double *row, int v, __m256d w, __m256d inv)
{
  _mm256_store_pd(row + 4 * v, w);
  _mm256_store_pd(row + 8 + 4 * v, _mm256_mul_pd(w, inv));
}

// y^e for every exponent of the list's power_exponents in both vectors,
// right to left: the squarings of y are shared by all exponents, and each
// bit's power, with its multiplier formed once, goes into the exponents
// that have the bit. All lanes share an exponent, so a bit decides for all
// of them with one predictable branch. The starts and the unit go to
// `fixed`; each far row's power, then its multiplier, to its table row.
KELVARIN_AVX2_INLINE void list_powers_fma_avx2(const avx2_walk &walk, const __m256d y[2], const fma_lanes &m,
                                             __m256d fixed[avx2_fixed_powers][2])
{
  const avx2_walk &list = walk;
  const uint32_t *e = list.power_exponents;
  const uint32_t far_rows = list.powers - avx2_fixed_powers;
  double *far = static_cast<double *>(walk.table) + 16 * (list.dense_rows + list.giant_rows);
  uint64_t all = 0;   // 64 bits: the shift by 32 below an exponent of 2^31 or more must give 0
  for (uint32_t k = 0; k < list.powers; k++)
    all |= e[k];
  for (uint32_t k = 0; k < avx2_fixed_powers; k++)
    fixed[k][0] = fixed[k][1] = _mm256_set1_pd(1.0);
  for (uint32_t r = 0; r < far_rows; r++)
    for (int v = 0; v < 2; v++)
      _mm256_store_pd(far + 16 * r + 4 * v, _mm256_set1_pd(1.0));
  __m256d power[2] = {y[0], y[1]};
  for (uint32_t bit = 0; (all >> bit) != 0; bit++)
    for (int v = 0; v < 2; v++) {
      __m256d power_q = _mm256_mul_pd(power[v], m.inv[v]);
      for (uint32_t k = 0; k < avx2_fixed_powers; k++)
        if ((e[k] >> bit) & 1)
          fixed[k][v] = fma_product_avx2(fixed[k][v], power[v], power_q, m.p[v]);
      for (uint32_t r = 0; r < far_rows; r++)
        if ((e[avx2_fixed_powers + r] >> bit) & 1) {
          double *at = far + 16 * r + 4 * v;
          _mm256_store_pd(at, fma_product_avx2(_mm256_load_pd(at), power[v], power_q, m.p[v]));
        }
      if ((all >> bit) > 1)
        power[v] = fma_product_avx2(power[v], power[v], power_q, m.p[v]);
    }
  for (uint32_t r = 0; r < far_rows; r++)
    for (int v = 0; v < 2; v++)
      store_row_fma_avx2(far + 16 * r, v, _mm256_load_pd(far + 16 * r + 4 * v), m.inv[v]);
}

// rows[0 .. count) = w0^1 .. w0^count: the first four by products of w0,
// then four chains W[g+4] = W[g]*W[3], whose products overlap.
KELVARIN_AVX2_INLINE void power_rows_fma_avx2(double *rows, uint32_t count, const __m256d w0[2], const fma_lanes &m)
{
  if (count == 0)
    return;
  __m256d chain[4][2], step[2], step_q[2];
  for (int v = 0; v < 2; v++) {
    chain[0][v] = w0[v];
    for (int g = 1; g < 4; g++)
      chain[g][v] = fma_mulmod_avx2(chain[g - 1][v], w0[v], m.p[v], m.inv[v]);
    step[v] = chain[3][v];
    step_q[v] = _mm256_mul_pd(step[v], m.inv[v]);
    for (uint32_t g = 0; g < 4 && g < count; g++)
      store_row_fma_avx2(rows + 16 * g, v, chain[g][v], m.inv[v]);
  }
  for (uint32_t g = 4; g < count; g += 4)
    for (uint32_t i = 0; i < 4; i++)
      for (int v = 0; v < 2; v++) {
        chain[i][v] = fma_product_avx2(chain[i][v], step[v], step_q[v], m.p[v]);
        if (g + i < count)
          store_row_fma_avx2(rows + 16 * (g + i), v, chain[i][v], m.inv[v]);
      }
}

}  // namespace

// The start residues of the segments and the gap-power rows: dense row g
// holds y^((g+1)*unit), giant row j y^((j+1)*giant_unit), each run from
// four chains; the far rows their own powers.
void build_tables_fma_avx2(avx2_walk &walk, const term_tables &terms)
{
  avx2_lanes &lanes = *walk.lanes;
  fma_lanes m;
  for (int v = 0; v < 2; v++) {
    m.p[v] = _mm256_load_pd(lanes.p_fp + 4 * v);
    m.inv[v] = _mm256_load_pd(lanes.inv_p + 4 * v);
  }
  alignas(32) double y_lanes[avx2_batch];
  for (uint32_t i = 0; i < avx2_batch; i++)
    y_lanes[i] = static_cast<double>(base_inverse_avx2(terms.base, lanes.p[i]));
  __m256d y[2] = {_mm256_load_pd(y_lanes), _mm256_load_pd(y_lanes + 4)};

  __m256d powers[avx2_fixed_powers][2];
  list_powers_fma_avx2(walk, y, m, powers);
  for (uint32_t k = 0; k < avx2_segments; k++)
    for (int v = 0; v < 2; v++)
      _mm256_store_pd(reinterpret_cast<double *>(lanes.start[k]) + 4 * v, powers[k][v]);

  double *rows = static_cast<double *>(walk.table);
  power_rows_fma_avx2(rows, walk.dense_rows, powers[avx2_segments], m);
  power_rows_fma_avx2(rows + 16 * walk.dense_rows, walk.giant_rows, powers[avx2_segments + 1], m);
}

namespace {

// True when every lane's p leaves the balanced test exact for every target
// (paths/avx2/fma_avx2.h): 2*nmax < p - 2D, with 2D < floor(p^2 / 2^51) + 2.
bool balanced_test_fits(const avx2_walk &walk)
{
  for (uint32_t i = 0; i < avx2_batch; i++) {
    uint64_t p = walk.lanes->p[i];
    unsigned __int128 square = static_cast<unsigned __int128>(p) * p;
    if (2 * uint64_t{walk.nmax} + static_cast<uint64_t>(square >> 51) + 2 >= p)
      return false;
  }
  return true;
}

// A match of either test redoes the block in every lane.
KELVARIN_AVX2_INLINE sieve_hit *redo_all_lanes_avx2(const avx2_walk &walk, const term_tables &terms, uint32_t block,
                                                    __m256d, sieve_hit *hits)
{
  return redo_block_avx2(walk, terms, block, true, 0, avx2_batch, hits);
}

// The short test, where it is exact: |x| = n.
struct balanced_test_avx2 {
  KELVARIN_AVX2_INLINE static __m256d matches(__m256d x, __m256d n, __m256d, __m256d)
  {
    return fma_matches_balanced_avx2(x, n);
  }
  KELVARIN_AVX2_INLINE static sieve_hit *redo(const avx2_walk &walk, const term_tables &terms, uint32_t block,
                                              __m256d acc, sieve_hit *hits)
  {
    return redo_all_lanes_avx2(walk, terms, block, acc, hits);
  }
};

// The fold of the residue: min(|x|, p - |x|) = n.
struct folded_test_avx2 {
  KELVARIN_AVX2_INLINE static __m256d matches(__m256d x, __m256d n, __m256d p, __m256d)
  {
    return fma_matches_avx2(x, n, p);
  }
  KELVARIN_AVX2_INLINE static sieve_hit *redo(const avx2_walk &walk, const term_tables &terms, uint32_t block,
                                              __m256d acc, sieve_hit *hits)
  {
    return redo_all_lanes_avx2(walk, terms, block, acc, hits);
  }
};

template <typename gap_t>
KELVARIN_AVX2 uint32_t walk_fma_balanced_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  return walk_blocks_fp_avx2<balanced_test_avx2, gap_t>(walk, terms, hits);
}

template <typename gap_t>
KELVARIN_AVX2 uint32_t walk_fma_folded_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  return walk_blocks_fp_avx2<folded_test_avx2, gap_t>(walk, terms, hits);
}

// The walk of the batch in walk.lanes, with the shorter test where it fits.
uint32_t walk_batch_fma_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  bool narrow = walk.gap_bytes == 1;
  if (balanced_test_fits(walk))
    return narrow ? walk_fma_balanced_avx2<uint8_t>(walk, terms, hits)
                  : walk_fma_balanced_avx2<uint16_t>(walk, terms, hits);
  return narrow ? walk_fma_folded_avx2<uint8_t>(walk, terms, hits)
                : walk_fma_folded_avx2<uint16_t>(walk, terms, hits);
}

}  // namespace

uint32_t test_batch_fma_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                             sieve_hit *hits)
{
  KELVARIN_ASSERT(fma_kernel_fits_avx2(walk, primes[0], primes[count - 1]));
  return test_batch_with_avx2(walk, terms, primes, count, hits, build_tables_fma_avx2, walk_batch_fma_avx2);
}

uint32_t walk_only_fma_avx2(avx2_walk &walk)
{
  return walk_batch_fma_avx2(walk, nullptr, nullptr);
}
