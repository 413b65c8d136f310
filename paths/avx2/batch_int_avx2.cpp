// The int kernel: the tables of a batch and the walk (products and test in
// paths/avx2/int_avx2.h).
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/exact_avx2.h"
#include "paths/avx2/int_avx2.h"
#include "paths/avx2/walk_avx2.h"

namespace {

// rows[0 .. count) = w0^1 .. w0^count per lane: the first four by exact
// products, then four vector chains W[g+4] = W[g]*W[3]; each row's
// multipliers from the lane's reciprocal.
KELVARIN_AVX2 void power_rows_int_avx2(uint64_t *rows, uint32_t count, const uint64_t *w0, const uint64_t *p_lanes,
                                 const exact_divisor *divisors)
{
  if (count == 0)
    return;
  // The first four powers are formed whatever count is, because the chains step by w0^4; they stay
  // out of rows, which may hold fewer than four.
  alignas(64) uint64_t first[4][avx2_batch], first_w[4][avx2_batch];
  for (uint32_t i = 0; i < avx2_batch; i++) {
    uint64_t w = w0[i];
    for (uint32_t g = 0; g < 4; g++) {
      first[g][i] = w;
      first_w[g][i] = shoup_multiplier(w, divisors[i]);
      if (g < count) {
        rows[16 * g + i] = w;
        rows[16 * g + 8 + i] = first_w[g][i];
      }
      w = mulmod_exact(w, w0[i], divisors[i]);
    }
  }
  int_modulus m[2];
  for (int v = 0; v < 2; v++) {
    m[v].p = _mm256_load_si256(reinterpret_cast<const __m256i *>(p_lanes + 4 * v));
    m[v].p_high = _mm256_srli_epi64(m[v].p, 32);
  }
  __m256i chain[4][2], step[2], step_w[2];
  for (int v = 0; v < 2; v++) {
    for (int g = 0; g < 4; g++)
      chain[g][v] = _mm256_load_si256(reinterpret_cast<const __m256i *>(&first[g][4 * v]));
    // Copied out, as the loop overwrites chain[3].
    step[v] = chain[3][v];
    step_w[v] = _mm256_load_si256(reinterpret_cast<const __m256i *>(&first_w[3][4 * v]));
  }
  // With count = 6 the single pass makes W[4] = W[0]*W[3] = w0^5 and W[5] = w0^6, then stops at g
  // + i = 6.
  for (uint32_t g = 4; g < count; g += 4)
    for (uint32_t i = 0; i < 4 && g + i < count; i++) {
      uint64_t *row = rows + 16 * (g + i);
      for (int v = 0; v < 2; v++) {
        chain[i][v] = int_product_avx2(chain[i][v], step[v], step_w[v], m[v]);
        _mm256_store_si256(reinterpret_cast<__m256i *>(row + 4 * v), chain[i][v]);
      }
      // The product leaves residues in [0, p), as the multiplier's division needs: its high word
      // must be below the divisor.
      for (uint32_t lane = 0; lane < avx2_batch; lane++)
        row[8 + lane] = shoup_multiplier(row[lane], divisors[lane]);
    }
}

// Start residues and the far rows (scalar, exact, on shared squarings),
// then the dense rows and the giant rows, each run by power_rows; every
// multiplier from the lane's reciprocal.
KELVARIN_AVX2 void build_tables_int_avx2(avx2_walk &walk, const term_tables &terms)
{
  avx2_lanes &lanes = *walk.lanes;
  uint64_t *rows = static_cast<uint64_t *>(walk.table);
  exact_divisor divisors[avx2_batch];
  alignas(64) uint64_t w0[2][avx2_batch];
  for (uint32_t i = 0; i < avx2_batch; i++) {
    uint64_t p = lanes.p[i], y = base_inverse_avx2(terms.base, p);
    const exact_divisor &d = divisors[i] = exact_divisor_of(p);
    uint64_t powers[avx2_fixed_powers];
    uint64_t *far = rows + 16 * (walk.dense_rows + walk.giant_rows) + i;
    // setup_walk_avx2 orders the exponents: segment starts, unit, giant unit, then far gaps. The
    // fixed ones land in the local array, the rest directly in lane i of their table rows.
    shared_powers_exact(y, walk.power_exponents, walk.powers, d, [&](uint32_t k) {
      return k < avx2_fixed_powers ? &powers[k] : far + 16 * (k - avx2_fixed_powers);
    });
    // Only now are the far residues final: shared_powers_exact multiplies them up in place.
    for (uint32_t r = 0; r + avx2_fixed_powers < walk.powers; r++)
      far[16 * r + 8] = shoup_multiplier(far[16 * r], d);
    for (uint32_t k = 0; k < avx2_segments; k++)
      lanes.start[k][i] = powers[k];
    w0[0][i] = powers[avx2_segments];
    w0[1][i] = powers[avx2_segments + 1];
  }
  // Row g moves a residue on by g + 1 units: with unit 2, exponents 10 and 16 have gap index 6/2 -
  // 1 = 2, and row 2 holds y^6.
  power_rows_int_avx2(rows, walk.dense_rows, w0[0], lanes.p, divisors);
  power_rows_int_avx2(rows + 16 * walk.dense_rows, walk.giant_rows, w0[1], lanes.p, divisors);
}

// The walk of lane vectors first .. first + vectors - 1 (4 lanes each)
// through every block: test the entry's residues, then move them on.
template <int vectors, typename gap_t>
KELVARIN_AVX2_INLINE uint32_t walk_int_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits,
                                            int first)
{
  avx2_lanes &lanes = *walk.lanes;
  const uint64_t *rows = static_cast<const uint64_t *>(walk.table);
  // Dummy slots hold 2^63. Residues stay below 2^62 and p - 2^63 wraps to at least 2^63, so
  // neither comparison can match.
  const uint64_t *targets = int_targets_avx2(walk);
  const gap_t *gaps = gaps_as<gap_t>(walk);
  int_modulus m[vectors];
  __m256i x[avx2_segments][vectors];
#pragma GCC unroll 8
  for (int v = 0; v < vectors; v++) {
    m[v].p = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes.p + 4 * (first + v)));
    m[v].p_high = _mm256_srli_epi64(m[v].p, 32);
#pragma GCC unroll 8
    for (uint32_t k = 0; k < avx2_segments; k++)
      x[k][v] = _mm256_load_si256(reinterpret_cast<const __m256i *>(&lanes.start[k][4 * (first + v)]));
  }
  uint32_t blocks = walk.steps / avx2_block, matched = 0;
  for (uint32_t block = 0; block < blocks; block++) {
#pragma GCC unroll 8
    // The steps below overwrite x, and redo_block_avx2 is handed no residues, so the block's entry
    // state is kept in the lanes.
    for (uint32_t k = 0; k < avx2_segments; k++)
#pragma GCC unroll 8
      for (int v = 0; v < vectors; v++)
        _mm256_store_si256(reinterpret_cast<__m256i *>(&lanes.saved[k][4 * (first + v)]), x[k][v]);
    __m256i acc = _mm256_setzero_si256();
    // Slots interleave the segments: step j of segment k is at j * avx2_segments + k, so one pass
    // of the slot loop moves every segment on by one entry.
    size_t end = size_t{block + 1} * avx2_block * avx2_segments;
    for (size_t slot = end - avx2_block * avx2_segments; slot < end; slot += avx2_segments) {
#pragma GCC unroll 8
      for (uint32_t k = 0; k < avx2_segments; k++) {
        // A segment's last step has row 0: its product is still formed, but no target is compared
        // with it.
        const uint64_t *row = rows + 16 * gaps[slot + k];
        __m256i n = _mm256_set1_epi64x(static_cast<long long>(targets[slot + k]));
#pragma GCC unroll 8
        for (int v = 0; v < vectors; v++) {
          int lane = 4 * (first + v);
          // x is b^-n mod p, so a match means n * b^n is 1 or -1 mod p: for b = 2, n = 2, p = 7, x
          // = 2 = n, and 2 * 4 = 8 leaves 1.
          acc = _mm256_or_si256(acc, int_matches_avx2(x[k][v], n, m[v].p));
          x[k][v] = int_product_avx2(x[k][v], _mm256_load_si256(reinterpret_cast<const __m256i *>(row + lane)),
                                     _mm256_load_si256(reinterpret_cast<const __m256i *>(row + 8 + lane)), m[v]);
        }
      }
    }
    if (!_mm256_testz_si256(acc, acc)) {
      matched++;
      // walk_only_int_avx2 passes null for both terms and hits, so terms may be dereferenced only
      // under this check.
      if (hits != nullptr)
        *hits = redo_block_avx2(walk, *terms, block, false, 4 * first, 4 * (first + vectors), *hits);
    }
  }
  return matched;
}

template <typename gap_t>
KELVARIN_AVX2 uint32_t walk_all_int_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  uint32_t matched = 0;
  for (int first = 0; first < 2; first += int_vectors)
    matched += walk_int_avx2<int_vectors, gap_t>(walk, terms, hits, first);
  return matched;
}

uint32_t walk_batch_int_avx2(avx2_walk &walk, const term_tables *terms, sieve_hit **hits)
{
  // One byte holds row numbers up to 255, so setup_walk_avx2 picks it for tables of at most 256
  // rows.
  if (walk.gap_bytes == 1)
    return walk_all_int_avx2<uint8_t>(walk, terms, hits);
  return walk_all_int_avx2<uint16_t>(walk, terms, hits);
}

}  // namespace

uint32_t test_batch_int_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                             sieve_hit *hits)
{
  return test_batch_with_avx2(walk, terms, primes, count, hits, build_tables_int_avx2, walk_batch_int_avx2);
}

// Returns the count of matched blocks without redoing them. It builds no tables, so the lanes and
// rows must already be filled.
uint32_t walk_only_int_avx2(avx2_walk &walk)
{
  return walk_batch_int_avx2(walk, nullptr, nullptr);
}

// Only the first and last primes are examined, so the batch must be ascending and hold at least
// one prime.
uint32_t test_batch_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                     sieve_hit *hits)
{
  // With nmax = 1000, a first prime of 2003 passes (2003/2 = 1001), while 1999 gives 999 and
  // fails.
  if (fma_kernel_fits_avx2(walk, primes[0], primes[count - 1]))
    return test_batch_fma_avx2(walk, terms, primes, count, hits);
  // Primes up to 2*nmax, or a batch that crosses it: the mod kernel, with
  // its reduction of the targets, still beats the int kernel by 2x.
  if (primes[count - 1] < fma_limit)
    return test_batch_mod_avx2(walk, terms, primes, count, hits);
  return test_batch_int_avx2(walk, terms, primes, count, hits);
}
