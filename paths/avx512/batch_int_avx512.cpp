// The int kernel in zmm: the tables of a batch and the walk (products and
// test in paths/avx512/int_avx512.h).
#include "base/assertions.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/exact_avx2.h"
#include "paths/avx512/batch_avx512.h"
#include "paths/avx512/exact_avx512.h"
#include "paths/avx512/int_avx512.h"
#include "paths/avx512/walk_avx512.h"

namespace {

// The batch's two vectors of moduli with their reciprocals, and b^-1 per
// lane (scalar: base_inverse_avx2).
KELVARIN_AVX512 void batch_moduli_avx512(const avx512_lanes &lanes, uint32_t base, lane_moduli_avx512 *moduli,
                                         __m512i *y)
{
  alignas(64) uint64_t inverse[avx512_batch], shift[avx512_batch];
  for (uint32_t i = 0; i < avx512_batch; i++) {
    inverse[i] = base_inverse_avx2(base, lanes.p[i]);
    shift[i] = static_cast<uint64_t>(__builtin_clzll(lanes.p[i]));
  }
  for (int h = 0; h < 2; h++) {
    __m512i p = _mm512_load_si512(lanes.p + 8 * h), s = _mm512_load_si512(shift + 8 * h);
    moduli[h] = {p, s, reciprocal_avx512(_mm512_sllv_epi64(p, s))};
    y[h] = _mm512_load_si512(inverse + 8 * h);
  }
}

// Writes a table row: the two vectors' values and their multipliers.
KELVARIN_AVX512_INLINE void store_row_avx512(uint64_t *row, const __m512i *value, const lane_moduli_avx512 *moduli)
{
  for (int h = 0; h < 2; h++) {
    _mm512_store_si512(row + 8 * h, value[h]);
    _mm512_store_si512(row + avx512_batch + 8 * h, shoup_multiplier_avx512(value[h], moduli[h]));
  }
}

// rows[0 .. count) = w0^1 .. w0^count per lane: four vector chains
// W[g+4] = W[g]*W[3] from the first four powers, each row's multiplier
// from the lane's reciprocal.
KELVARIN_AVX512 void power_rows_int_avx512(uint64_t *rows, uint32_t count, const __m512i *w0,
                                           const lane_moduli_avx512 *moduli)
{
  if (count == 0)
    return;
  __m512i chain[4][2], step_w[2];
  for (int h = 0; h < 2; h++) {
    __m512i w0_w = shoup_multiplier_avx512(w0[h], moduli[h]);
    chain[0][h] = w0[h];
    for (int g = 1; g < 4; g++)
      chain[g][h] = int_product_avx512(chain[g - 1][h], w0[h], w0_w, moduli[h].p);
    step_w[h] = shoup_multiplier_avx512(chain[3][h], moduli[h]);
  }
  const __m512i step[2] = {chain[3][0], chain[3][1]};
  for (uint32_t g = 0; g < count && g < 4; g++)
    store_row_avx512(rows + avx512_row_words * g, chain[g], moduli);
  for (uint32_t g = 4; g < count; g += 4)
    for (uint32_t i = 0; i < 4 && g + i < count; i++) {
      for (int h = 0; h < 2; h++)
        chain[i][h] = int_product_avx512(chain[i][h], step[h], step_w[h], moduli[h].p);
      store_row_avx512(rows + avx512_row_words * (g + i), chain[i], moduli);
    }
}

// A table value and its multiplier, both vectors of the batch.
struct power_avx512 {
  __m512i value[2], multiplier[2];
};

KELVARIN_AVX512_INLINE power_avx512 with_multiplier_avx512(__m512i v0, __m512i v1, const lane_moduli_avx512 *moduli)
{
  return {{v0, v1}, {shoup_multiplier_avx512(v0, moduli[0]), shoup_multiplier_avx512(v1, moduli[1])}};
}

KELVARIN_AVX512_INLINE power_avx512 power_product_avx512(const power_avx512 &a, const power_avx512 &b,
                                                         const lane_moduli_avx512 *moduli)
{
  return with_multiplier_avx512(int_product_avx512(a.value[0], b.value[0], b.multiplier[0], moduli[0].p),
                                int_product_avx512(a.value[1], b.value[1], b.multiplier[1], moduli[1].p), moduli);
}

// Digits of the shared powers' exponents (a fixed window): for exponents of
// some 20 bits, three bits take the fewest products (tables and digits).
// The exponents have 32 bits, so a window's shift stays below 32.
constexpr uint32_t window_bits = 3, window_digits = 1 << window_bits;

// y^e[k] for the list's power exponents, which every lane shares, by a
// fixed window over one chain of squarings: window j's table holds
// y^(d * 8^j) for the digits d = 1 .. 7 (1, 2 and 4 are the chain's
// squares, the others a product each), and a power takes one product per
// nonzero digit of its exponent, its lowest one a copy. The segments'
// starts go to the lanes, the unit and giant unit to `units`, the far
// rows' powers and multipliers into their rows.
KELVARIN_AVX512 void list_powers_int_avx512(avx512_walk &walk, const __m512i *y, __m512i units[2][2],
                                            const lane_moduli_avx512 *moduli)
{
  const avx2_walk &list = walk.list;
  uint64_t *far = static_cast<uint64_t *>(walk.table) + avx512_row_words * (list.dense_rows + list.giant_rows);
  alignas(64) uint64_t fixed[avx2_fixed_powers][avx512_batch];
  auto at = [&](uint32_t k) { return k < avx2_fixed_powers ? fixed[k] : far + avx512_row_words * (k - avx2_fixed_powers); };
  const uint32_t *e = list.power_exponents;
  uint64_t bits = 0;
  for (uint32_t k = 0; k < list.powers; k++) {
    bits |= e[k];
    if (e[k] == 0)
      for (int h = 0; h < 2; h++)
        _mm512_store_si512(at(k) + 8 * h, _mm512_set1_epi64(1));   // the moduli are primes, above 1
  }
  power_avx512 square = with_multiplier_avx512(y[0], y[1], moduli);   // y^(8^j)
  for (uint32_t shift = 0; bits >> shift != 0; shift += window_bits) {
    uint32_t used = 0;   // the digits of this window that some exponent has
    for (uint32_t k = 0; k < list.powers; k++)
      used |= 1u << (e[k] >> shift & (window_digits - 1));
    power_avx512 table[window_digits];
    table[1] = square;
    table[2] = power_product_avx512(table[1], table[1], moduli);
    table[4] = power_product_avx512(table[2], table[2], moduli);
    if (used & (1u << 3 | 1u << 7))
      table[3] = power_product_avx512(table[1], table[2], moduli);
    if (used >> 5 & 1)
      table[5] = power_product_avx512(table[1], table[4], moduli);
    if (used >> 6 & 1)
      table[6] = power_product_avx512(table[2], table[4], moduli);
    if (used >> 7 & 1)
      table[7] = power_product_avx512(table[3], table[4], moduli);
    for (uint32_t k = 0; k < list.powers; k++) {
      uint32_t digit = e[k] >> shift & (window_digits - 1);
      if (digit == 0)
        continue;
      uint64_t *power = at(k);
      const power_avx512 &t = table[digit];
      bool first = (e[k] & ((uint32_t{1} << shift) - 1)) == 0;
      for (int h = 0; h < 2; h++)
        _mm512_store_si512(power + 8 * h, first ? t.value[h]
                                                : int_product_avx512(_mm512_load_si512(power + 8 * h), t.value[h],
                                                                     t.multiplier[h], moduli[h].p));
    }
    if (bits >> (shift + window_bits) != 0)
      square = power_product_avx512(table[4], table[4], moduli);
  }
  avx512_lanes &lanes = *walk.lanes;
  for (uint32_t k = 0; k < avx2_segments; k++)
    for (int h = 0; h < 2; h++)
      _mm512_store_si512(&lanes.start[k][8 * h], _mm512_load_si512(fixed[k] + 8 * h));
  for (int u = 0; u < 2; u++)
    for (int h = 0; h < 2; h++)
      units[u][h] = _mm512_load_si512(fixed[avx2_segments + u] + 8 * h);
  for (uint32_t r = 0; r + avx2_fixed_powers < list.powers; r++)
    for (int h = 0; h < 2; h++) {
      uint64_t *row = far + avx512_row_words * r;
      _mm512_store_si512(row + avx512_batch + 8 * h, shoup_multiplier_avx512(_mm512_load_si512(row + 8 * h), moduli[h]));
    }
}

// Start residues, the far rows, then the dense rows and the giant rows, all
// in vectors; only b^-1 is scalar.
KELVARIN_AVX512 void build_tables_int_avx512(avx512_walk &walk, const term_tables &terms)
{
  const avx2_walk &list = walk.list;
  uint64_t *rows = static_cast<uint64_t *>(walk.table);
  lane_moduli_avx512 moduli[2];
  __m512i y[2], units[2][2];
  batch_moduli_avx512(*walk.lanes, terms.base, moduli, y);
  list_powers_int_avx512(walk, y, units, moduli);
  power_rows_int_avx512(rows, list.dense_rows, units[0], moduli);
  power_rows_int_avx512(rows + avx512_row_words * list.dense_rows, list.giant_rows, units[1], moduli);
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
