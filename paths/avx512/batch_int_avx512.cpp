// The int kernel in zmm: the tables of a batch and the walk (products and
// test in paths/avx512/int_avx512.h).
#include "base/assertions.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/exact_avx2.h"
#include "paths/avx512/batch_avx512.h"
#include "paths/avx512/int_avx512.h"
#include "paths/avx512/walk_avx512.h"

namespace {

// rows[0 .. count) = w0^1 .. w0^count per lane: the first four by exact
// products, then four vector chains W[g+4] = W[g]*W[3]; each row's
// multipliers from the lane's reciprocal.
KELVARIN_AVX512 void power_rows_int_avx512(uint64_t *rows, uint32_t count, const uint64_t *w0, const uint64_t *p_lanes,
                                 const exact_divisor *divisors)
{
  if (count == 0)
    return;
  alignas(64) uint64_t first[4][avx512_batch], first_w[4][avx512_batch];
  for (uint32_t i = 0; i < avx512_batch; i++) {
    uint64_t w = w0[i];
    for (uint32_t g = 0; g < 4; g++) {
      first[g][i] = w;
      first_w[g][i] = shoup_multiplier(w, divisors[i]);
      if (g < count) {
        rows[avx512_row_words * g + i] = w;
        rows[avx512_row_words * g + avx512_batch + i] = first_w[g][i];
      }
      w = mulmod_exact(w, w0[i], divisors[i]);
    }
  }
  __m512i p[2];
  for (int v = 0; v < 2; v++)
    p[v] = _mm512_load_si512(p_lanes + 8 * v);
  __m512i chain[4][2], step[2], step_w[2];
  for (int v = 0; v < 2; v++) {
    for (int g = 0; g < 4; g++)
      chain[g][v] = _mm512_load_si512(&first[g][8 * v]);
    step[v] = chain[3][v];
    step_w[v] = _mm512_load_si512(&first_w[3][8 * v]);
  }
  for (uint32_t g = 4; g < count; g += 4)
    for (uint32_t i = 0; i < 4 && g + i < count; i++) {
      uint64_t *row = rows + avx512_row_words * (g + i);
      for (int v = 0; v < 2; v++) {
        chain[i][v] = int_product_avx512(chain[i][v], step[v], step_w[v], p[v]);
        _mm512_store_si512(row + 8 * v, chain[i][v]);
      }
      for (uint32_t lane = 0; lane < avx512_batch; lane++)
        row[avx512_batch + lane] = shoup_multiplier(row[lane], divisors[lane]);
    }
}

// Start residues and the far rows (scalar, exact, on shared squarings),
// then the dense rows and the giant rows, each run by power_rows; every
// multiplier from the lane's reciprocal (one division per lane, as on the AVX2 path).
KELVARIN_AVX512 void build_tables_int_avx512(avx512_walk &walk, const term_tables &terms)
{
  avx512_lanes &lanes = *walk.lanes;
  const avx2_walk &list = walk.list;
  uint64_t *rows = static_cast<uint64_t *>(walk.table);
  exact_divisor divisors[avx512_batch];
  alignas(64) uint64_t w0[2][avx512_batch];
  for (uint32_t i = 0; i < avx512_batch; i++) {
    uint64_t p = lanes.p[i], y = base_inverse_avx2(terms.base, p);
    const exact_divisor &d = divisors[i] = exact_divisor_of(p);
    uint64_t powers[avx2_fixed_powers];
    uint64_t *far = rows + avx512_row_words * (list.dense_rows + list.giant_rows) + i;
    shared_powers_exact(y, list.power_exponents, list.powers, d, [&](uint32_t k) {
      return k < avx2_fixed_powers ? &powers[k] : far + avx512_row_words * (k - avx2_fixed_powers);
    });
    for (uint32_t r = 0; r + avx2_fixed_powers < list.powers; r++)
      far[avx512_row_words * r + avx512_batch] = shoup_multiplier(far[avx512_row_words * r], d);
    for (uint32_t k = 0; k < avx2_segments; k++)
      lanes.start[k][i] = powers[k];
    w0[0][i] = powers[avx2_segments];
    w0[1][i] = powers[avx2_segments + 1];
  }
  power_rows_int_avx512(rows, list.dense_rows, w0[0], lanes.p, divisors);
  power_rows_int_avx512(rows + avx512_row_words * list.dense_rows, list.giant_rows, w0[1], lanes.p, divisors);
}

// The walk of both vectors through every block: test the entry's
// residues, then move them on.
template <typename gap_t>
KELVARIN_AVX512 uint32_t walk_int_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  avx512_lanes &lanes = *walk.lanes;
  const uint64_t *rows = static_cast<const uint64_t *>(walk.table);
  const uint64_t *targets = int_targets_avx2(walk.list);
  const gap_t *gaps = gaps_as<gap_t>(walk.list);
  __m512i p[2], x[avx2_segments][2];
  for (int v = 0; v < 2; v++) {
    p[v] = _mm512_load_si512(lanes.p + 8 * v);
    for (uint32_t k = 0; k < avx2_segments; k++)
      x[k][v] = _mm512_load_si512(&lanes.start[k][8 * v]);
  }
  uint32_t blocks = walk.list.steps / avx2_block, matched = 0;
  for (uint32_t block = 0; block < blocks; block++) {
#pragma GCC unroll 8
    for (uint32_t k = 0; k < avx2_segments; k++)
#pragma GCC unroll 2
      for (int v = 0; v < 2; v++)
        _mm512_store_si512(&lanes.saved[k][8 * v], x[k][v]);
    __mmask8 unmatched[avx2_segments] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t end = size_t{block + 1} * avx2_block * avx2_segments;
    for (size_t slot = end - avx2_block * avx2_segments; slot < end; slot += avx2_segments) {
#pragma GCC unroll 8
      for (uint32_t k = 0; k < avx2_segments; k++) {
        const uint64_t *row = rows + avx512_row_words * gaps[slot + k];
        __m512i n = _mm512_set1_epi64(static_cast<long long>(targets[slot + k]));
#pragma GCC unroll 2
        for (int v = 0; v < 2; v++) {
          unmatched[k] = int_unmatched_avx512(unmatched[k], x[k][v], n, _mm512_sub_epi64(p[v], n));
          x[k][v] = int_product_avx512(x[k][v], _mm512_load_si512(row + 8 * v),
                                       _mm512_load_si512(row + avx512_batch + 8 * v), p[v]);
        }
      }
    }
    unsigned fired = static_cast<uint8_t>(~(unmatched[0] & unmatched[1] & unmatched[2] & unmatched[3]));
    if (fired != 0) {
      matched++;
      if (hits != nullptr)
        *hits = redo_fired_avx512(walk, *terms, block, false, fired, *hits);
    }
  }
  return matched;
}

uint32_t walk_batch_int_avx512(avx512_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  if (walk.list.gap_bytes == 1)
    return walk_int_avx512<uint8_t>(walk, terms, hits);
  return walk_int_avx512<uint16_t>(walk, terms, hits);
}

}  // namespace

uint32_t test_batch_int_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes,
                               uint32_t count, sieve_hit *hits)
{
  KELVARIN_ASSERT(count >= 1 && count <= avx512_batch);
  for (uint32_t k = 0; k < count; k++)
    KELVARIN_ASSERT(primes[k] > walk.list.nmax && primes[k] < (uint64_t{1} << 62));
  set_lanes_avx512(walk, primes, count);
  build_tables_int_avx512(walk, terms);
  sieve_hit *end = hits;
  walk_batch_int_avx512(walk, &terms, &end);
  uint32_t found = static_cast<uint32_t>(end - hits);
  sort_hits_avx2(terms, hits, found);
  return found;
}

uint32_t walk_only_int_avx512(avx512_walk &walk)
{
  return walk_batch_int_avx512(walk, nullptr, nullptr);
}

uint32_t test_batch_avx512(avx512_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                           sieve_hit *hits)
{
  if (fma_kernel_fits_avx2(walk.list, primes[0], primes[count - 1]))
    return test_batch_fma_avx512(walk, terms, primes, count, hits);
  if (primes[count - 1] < fma_limit)
    return test_batch_mod_avx512(walk, terms, primes, count, hits);
  return test_batch_int_avx512(walk, terms, primes, count, hits);
}
