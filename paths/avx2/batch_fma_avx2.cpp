// The fma kernel: the tables of a batch and the walk (products and test in
// paths/avx2/fma_avx2.h).
#include "arith/modmath.h"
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

// An integer-valued double in [0, 2^52) as a 64-bit integer: added to
// 2^52, its bits below the exponent are the integer.
KELVARIN_AVX2_INLINE __m256i small_integers_avx2(__m256d x)
{
  const __m256d magic = _mm256_set1_pd(0x1p52);
  return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(x, magic)), _mm256_castpd_si256(magic));
}

// b^-1 mod p for every lane, into y. With b below every lane's p, the
// first division of Euclid's algorithm is made for all lanes at once in
// doubles: p/b lies at least 1/b from the integers on either side (p is a
// prime above b), and RN(p * RN(1/b)) within (p/b) * (2^-52 + 2^-106) of
// it, less than 1/(2b) for p < 2^51, so q = floor(RN(p * RN(1/b))) is
// floor(p/b), and r = p - q*b is exact in one fma. For a base with the
// list's cofactor table, k = -r^-1 mod b from it gives
// b^-1 = (k*p + 1)/b = k*q + (k*r + 1)/b, every part an integer below p
// and exact in doubles; the exact quotient m = (k*r + 1)/b < b is the
// integer nearest RN((k*r + 1) * RN(1/b)), which is within m * 2^-51 of
// it. Otherwise each lane ends Euclid's algorithm on its own, on numbers
// below b, or (a lane at or below b) does all of it.
KELVARIN_AVX2_INLINE void base_inverses_fma_avx2(const avx2_walk &walk, uint32_t b, __m256d y[2])
{
  const avx2_lanes &lanes = *walk.lanes;
  bool all_above = b >= 2;
  for (uint32_t i = 0; i < avx2_batch; i++)
    all_above &= lanes.p[i] > b;
  alignas(32) double y_lanes[avx2_batch];
  if (!all_above) {
    for (uint32_t i = 0; i < avx2_batch; i++)
      y_lanes[i] = static_cast<double>(base_inverse_avx2(b, lanes.p[i]));
  } else {
    alignas(32) uint64_t q[avx2_batch], r[avx2_batch];
    const __m256d base = _mm256_set1_pd(static_cast<double>(b));
    const __m256d base_inv = _mm256_set1_pd(1.0 / static_cast<double>(b));
    for (int v = 0; v < 2; v++) {
      __m256d p = _mm256_load_pd(lanes.p_fp + 4 * v);
      __m256d quotient = _mm256_floor_pd(_mm256_mul_pd(p, base_inv));
      __m256d rest = _mm256_fnmadd_pd(quotient, base, p);
      if (walk.base_cofactors != nullptr) {
        const int *table = reinterpret_cast<const int *>(walk.base_cofactors);
        __m256d k = _mm256_cvtepi32_pd(_mm256_i64gather_epi32(table, small_integers_avx2(rest), 4));
        __m256d small = _mm256_round_pd(_mm256_mul_pd(_mm256_fmadd_pd(k, rest, _mm256_set1_pd(1.0)), base_inv),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        y[v] = _mm256_add_pd(_mm256_mul_pd(k, quotient), small);
        continue;
      }
      _mm256_store_si256(reinterpret_cast<__m256i *>(q + 4 * v), small_integers_avx2(quotient));
      _mm256_store_si256(reinterpret_cast<__m256i *>(r + 4 * v), small_integers_avx2(rest));
    }
    if (walk.base_cofactors != nullptr)
      return;
    for (uint32_t i = 0; i < avx2_batch; i++)
      y_lanes[i] = static_cast<double>(invmod_after_division(b, lanes.p[i], q[i], static_cast<uint32_t>(r[i])));
  }
  y[0] = _mm256_load_pd(y_lanes);
  y[1] = _mm256_load_pd(y_lanes + 4);
}

// y^e for several exponents e in both vectors at once, right to left: the
// squarings of y are shared by all of them, and each bit's power, with its
// multiplier formed once, goes into the exponents that have the bit. All
// lanes share an exponent, so a bit decides for all of them with one
// predictable branch. A step is one bit, so that the caller can weave the
// chain of squarings (one product's latency after another) into the table
// rows, whose products are independent. The fixed powers (starts, unit,
// giant unit) stay in registers; a far row's power builds up in its table
// row.
struct power_ladder_fma {
  __m256d power[2];                           // y^(2^bit)
  __m256d fixed[avx2_fixed_powers][2];
  uint32_t exponent[avx2_fixed_powers];       // 0: not built by this ladder
  const uint32_t *far_exponent;
  double *far;                                // far_rows table rows
  uint32_t far_rows;
  uint32_t bit;
  uint64_t all;                               // 64 bits: a shift by 32 must give 0
};

KELVARIN_AVX2_INLINE void start_ladder_fma(power_ladder_fma &l, const __m256d y[2], const uint32_t exponent[avx2_fixed_powers],
                                     const uint32_t *far_exponent, double *far, uint32_t far_rows)
{
  l.all = 0;
  for (uint32_t k = 0; k < avx2_fixed_powers; k++) {
    l.exponent[k] = exponent[k];
    l.all |= exponent[k];
    l.fixed[k][0] = l.fixed[k][1] = _mm256_set1_pd(1.0);
  }
  l.far_exponent = far_exponent;
  l.far = far;
  l.far_rows = far_rows;
  for (uint32_t r = 0; r < far_rows; r++) {
    l.all |= far_exponent[r];
    for (int v = 0; v < 2; v++)
      _mm256_store_pd(far + 16 * r + 4 * v, _mm256_set1_pd(1.0));
  }
  l.power[0] = y[0];
  l.power[1] = y[1];
  l.bit = 0;
}

KELVARIN_AVX2_INLINE bool ladder_done_fma(const power_ladder_fma &l)
{
  return (l.all >> l.bit) == 0;
}

// One bit, unless every bit is done.
KELVARIN_AVX2_INLINE void ladder_step_fma(power_ladder_fma &l, const fma_lanes &m)
{
  if (ladder_done_fma(l))
    return;
  __m256d was[2] = {l.power[0], l.power[1]}, was_q[2];
  for (int v = 0; v < 2; v++)
    was_q[v] = _mm256_mul_pd(was[v], m.inv[v]);
  if ((l.all >> l.bit) > 1)
    for (int v = 0; v < 2; v++)
      l.power[v] = fma_product_avx2(was[v], was[v], was_q[v], m.p[v]);
  // An exponent's lowest set bit takes the power itself: its product so
  // far is 1. Not y itself for a start, though: y is canonical, in [0, p),
  // and the balanced test needs every residue it meets to be a product
  // (paths/avx2/fma_avx2.h), as 1*y and every squaring are.
  const uint64_t below = (uint64_t{1} << l.bit) - 1;
#pragma GCC unroll 8
  for (uint32_t k = 0; k < avx2_fixed_powers; k++)
    if ((l.exponent[k] >> l.bit) & 1) {
      bool first = (l.exponent[k] & below) == 0 && (l.bit > 0 || k >= avx2_segments);
      for (int v = 0; v < 2; v++)
        l.fixed[k][v] = first ? was[v] : fma_product_avx2(l.fixed[k][v], was[v], was_q[v], m.p[v]);
    }
  for (uint32_t r = 0; r < l.far_rows; r++)
    if ((l.far_exponent[r] >> l.bit) & 1)
      for (int v = 0; v < 2; v++) {
        double *at = l.far + 16 * r + 4 * v;
        _mm256_store_pd(at, (l.far_exponent[r] & below) == 0 ? was[v]
                                                             : fma_product_avx2(_mm256_load_pd(at), was[v], was_q[v], m.p[v]));
      }
  l.bit++;
}

// The far rows' multipliers, once their powers are complete.
KELVARIN_AVX2_INLINE void finish_far_rows_fma(const power_ladder_fma &l, const fma_lanes &m)
{
  for (uint32_t r = 0; r < l.far_rows; r++)
    for (int v = 0; v < 2; v++)
      store_row_fma_avx2(l.far + 16 * r, v, _mm256_load_pd(l.far + 16 * r + 4 * v), m.inv[v]);
}

// rows[0 .. count) = w0^1 .. w0^count: the first four from w0 and its
// square (two products deep), then four chains W[g+4] = W[g]*W[3], whose
// products overlap; a step of `ladder` beside every four rows.
KELVARIN_AVX2_INLINE void power_rows_fma_avx2(double *rows, uint32_t count, const __m256d w0[2], const fma_lanes &m,
                                        power_ladder_fma &ladder)
{
  if (count == 0)
    return;
  __m256d chain[4][2], step[2], step_q[2];
  for (int v = 0; v < 2; v++) {
    __m256d w0_q = _mm256_mul_pd(w0[v], m.inv[v]);
    chain[0][v] = w0[v];
    chain[1][v] = fma_product_avx2(w0[v], w0[v], w0_q, m.p[v]);
    __m256d square_q = _mm256_mul_pd(chain[1][v], m.inv[v]);
    chain[2][v] = fma_product_avx2(chain[1][v], w0[v], w0_q, m.p[v]);
    chain[3][v] = fma_product_avx2(chain[1][v], chain[1][v], square_q, m.p[v]);
    step[v] = chain[3][v];
    step_q[v] = _mm256_mul_pd(step[v], m.inv[v]);
    for (uint32_t g = 0; g < 4 && g < count; g++)
      store_row_fma_avx2(rows + 16 * g, v, chain[g][v], m.inv[v]);
  }
  for (uint32_t g = 4; g < count; g += 4) {
    ladder_step_fma(ladder, m);
    for (uint32_t i = 0; i < 4; i++)
      for (int v = 0; v < 2; v++) {
        chain[i][v] = fma_product_avx2(chain[i][v], step[v], step_q[v], m.p[v]);
        if (g + i < count)
          store_row_fma_avx2(rows + 16 * (g + i), v, chain[i][v], m.inv[v]);
      }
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
  __m256d y[2];
  base_inverses_fma_avx2(walk, terms.base, y);

  // The unit first, alone (the dense rows start from it; usually 1), then
  // the giant unit, the starts and the far rows, woven into the rows.
  const uint32_t *e = walk.power_exponents;
  const uint32_t unit_only[avx2_fixed_powers] = {0, 0, 0, 0, e[avx2_segments], 0};
  const uint32_t others[avx2_fixed_powers] = {e[0], e[1], e[2], e[3], 0, e[avx2_segments + 1]};
  static_assert(avx2_segments == 4 && avx2_fixed_powers == 6, "starts, unit, giant unit");
  power_ladder_fma unit, ladder;
  start_ladder_fma(unit, y, unit_only, nullptr, nullptr, 0);
  while (!ladder_done_fma(unit))
    ladder_step_fma(unit, m);
  double *rows = static_cast<double *>(walk.table);
  start_ladder_fma(ladder, y, others, e + avx2_fixed_powers, rows + 16 * (walk.dense_rows + walk.giant_rows),
                   walk.powers - avx2_fixed_powers);
  power_rows_fma_avx2(rows, walk.dense_rows, unit.fixed[avx2_segments], m, ladder);
  // The giant rows start from the giant unit: its bits first.
  while (!ladder_done_fma(ladder) && (uint64_t{walk.giant_unit} >> ladder.bit) != 0)
    ladder_step_fma(ladder, m);
  power_rows_fma_avx2(rows + 16 * walk.dense_rows, walk.giant_rows, ladder.fixed[avx2_segments + 1], m, ladder);
  while (!ladder_done_fma(ladder))
    ladder_step_fma(ladder, m);
  finish_far_rows_fma(ladder, m);
  for (uint32_t k = 0; k < avx2_segments; k++)
    for (int v = 0; v < 2; v++)
      _mm256_store_pd(reinterpret_cast<double *>(lanes.start[k]) + 4 * v, ladder.fixed[k][v]);
}

namespace {

// True when every lane's p leaves the balanced test exact for every target
// (paths/avx2/fma_avx2.h): 2*nmax < p - 2D, with 2D < floor(p^2 / 2^51) + 2.
// The room p - floor(p^2 / 2^51) never falls from p to p + 1 below 2^50 and
// never rises above it, so over the batch's ascending lanes it is least at
// the first or the last.
bool balanced_test_fits(const avx2_walk &walk)
{
  const uint64_t ends[2] = {walk.lanes->p[0], walk.lanes->p[avx2_batch - 1]};
  for (uint64_t p : ends) {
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
