// The split chooses, once per range, how far the table is filled
// contiguously. The fill costs one product per entry: the contiguous part
// is formed in blocks of four from the entries four below (all multiplied by
// the same G[3], whose scaled multiplier is formed once), so the four
// products of a block are independent and overlap; each ladder entry is one
// product with the fixed G[lmin].
#include "paths/gap_powers.h"

#include <cstdlib>
#include <cstring>

#include "arith/modmath.h"
#include "arith/sse2_lanes.h"
#include "base/tables.h"
#include "base/tuning.h"

void choose_lmin(const uint8_t *occurs, uint32_t top, uint32_t *lmin, uint32_t *llen)
{
  // Extend the contiguous part over the run of occurring values just above
  // the middle, then over whole blocks of four occurring values.
  uint32_t middle = top / 2;
  uint32_t j = middle;
  if (middle < top && occurs[middle + 1])
    j = middle + 1;
  while (j < top && occurs[j + 1])
    j++;
  uint64_t k = j | 3;
  while (k + 4 <= top && occurs[k + 1] && occurs[k + 2] && occurs[k + 3] && occurs[k + 4])
    k += 4;
  // With too few values left above k a ladder saves too little.
  if (k + min_ladder_span > top) {
    *lmin = top;
    *llen = 0;
    return;
  }
  *lmin = static_cast<uint32_t>(k);
  uint32_t count = 0;
  for (uint64_t v = k + 1; v <= top; v++)
    count += occurs[v];
  *llen = count;
}

// Products of one power by the context's powmod: two for each bit of the
// exponent (v + 1 <= top + 1).
static uint64_t power_cost(uint32_t top)
{
  uint64_t bits = 0;
  for (uint64_t e = uint64_t{top} + 1; e != 0; e >>= 1)
    bits++;
  return 2 * bits;
}

void choose_powered(const uint8_t *occurs, uint32_t top, uint32_t ladder_lmin, uint32_t llen, uint32_t *lmin,
                    uint32_t *plen)
{
  *lmin = ladder_lmin;
  *plen = 0;
  // Every occurring value above a cut c costs one power, the contiguous
  // fill one product per value up to c; the cuts worth trying lie at the
  // occurring values (and at 3, below which the fill is always made).
  uint64_t above = 0;
  for (uint64_t v = 4; v <= top; v++)
    above += occurs[v];
  const uint64_t each = power_cost(top);
  uint64_t best = uint64_t{ladder_lmin} + llen;
  uint64_t cut = 3;
  for (;;) {
    uint64_t cost = cut + above * each;
    if (cost * min_powered_gain < best) {
      best = cost * min_powered_gain;
      *lmin = static_cast<uint32_t>(cut);
      *plen = static_cast<uint32_t>(above);
    }
    if (above == 0)
      break;
    do
      cut++;
    while (!occurs[cut]);
    above--;
  }
}

void setup_gap_split(gap_split *split, const term_tables &terms)
{
  choose_gap_split(split, terms);
  split->gap_powers = static_cast<uint64_t *>(aligned_table(uint64_t{terms.gmax} + 4, sizeof(uint64_t), "the gap powers"));
}

void setup_compact_gap_split(gap_split *split, const gap_split &from)
{
  *split = from;
  split->compact = true;
  split->gap_powers = static_cast<uint64_t *>(aligned_table(from.rows, sizeof(uint64_t), "the gap powers"));
  split->ladder = nullptr;
  split->powered = nullptr;
  if (from.llen > 0) {
    split->ladder = static_cast<uint32_t *>(aligned_table(from.llen, sizeof(uint32_t), "the gap ladder"));
    memcpy(split->ladder, from.ladder, size_t{from.llen} * sizeof(uint32_t));
  }
  if (from.plen > 0) {
    split->powered = static_cast<uint32_t *>(aligned_table(from.plen, sizeof(uint32_t), "the powered gap values"));
    memcpy(split->powered, from.powered, size_t{from.plen} * sizeof(uint32_t));
  }
}

void choose_gap_split(gap_split *split, const term_tables &terms)
{
  const uint32_t gmax = terms.gmax;
  split->gap_powers = nullptr;
  split->compact = false;
  split->rows = 0;

  uint8_t *occurs = static_cast<uint8_t *>(aligned_table(uint64_t{gmax} + 1, 1, "the gaps that occur"));
  for (uint64_t v = 0; v <= gmax; v++)
    occurs[v] = 0;
  for (sign_index s = 0; s < 2; s++)
    for (uint32_t j = 0; j + 1 < terms.length[s]; j++)
      occurs[terms.gaps[s][j]] = 1;

  choose_lmin(occurs, gmax, &split->lmin, &split->llen);
  uint32_t powered_lmin;
  choose_powered(occurs, gmax, split->lmin, split->llen, &powered_lmin, &split->plen);
  split->powered = nullptr;
  if (split->plen > 0) {
    split->lmin = powered_lmin;
    split->llen = 0;
    split->powered = static_cast<uint32_t *>(aligned_table(split->plen, sizeof(uint32_t), "the powered gap values"));
    uint32_t next = 0;
    for (uint64_t v = uint64_t{split->lmin} + 1; v <= gmax; v++)
      if (occurs[v])
        split->powered[next++] = static_cast<uint32_t>(v);
  }
  split->ladder = nullptr;
  if (split->llen > 0) {
    split->ladder = static_cast<uint32_t *>(aligned_table(split->llen, sizeof(uint32_t), "the gap ladder"));
    uint32_t next = 0;
    for (uint64_t v = uint64_t{split->lmin} + 1; v <= gmax; v++)
      if (occurs[v])
        split->ladder[next++] = static_cast<uint32_t>(v - split->lmin - 1);
  }
  free(occurs);
}

void free_gap_split(gap_split *split)
{
  free(split->gap_powers);
  if (split->llen != 0)
    free(split->ladder);
  if (split->plen != 0)
    free(split->powered);
  split->gap_powers = nullptr;
  split->ladder = nullptr;
  split->powered = nullptr;
}

// G[to] = G[from] * fixed, with the scaled multiplier s of fixed.
static inline void scaled_step(uint64_t *G, uint32_t to, uint32_t from, uint64_t fixed, x87_real &s, uint64_t p)
{
  uint64_t q;
  x87_quotient_scaled(q, G[from], s);
  G[to] = mulmod_remainder(G[from], fixed, q, p);
}

void fill_first_gap_powers(uint64_t *G, uint64_t p)
{
  x87_real inv = x87_inv_p();
  x87_real s = x87_scale(G[0], inv);
  for (uint32_t k = 1; k <= 3; k++)
    scaled_step(G, k, k - 1, G[0], s, p);
}

void fill_ladder_gap_powers(const gap_split &split, uint64_t p)
{
  if (split.llen == 0)
    return;
  uint64_t *G = split.gap_powers;
  const uint32_t lmin = split.lmin, *ladder = split.ladder;
  x87_real inv = x87_inv_p();
  uint64_t top = G[lmin];
  x87_real s = x87_scale(top, inv);
  for (uint32_t i = 0; i < split.llen; i++)
    scaled_step(G, split.compact ? lmin + 1 + i : lmin + ladder[i] + 1, ladder[i], top, s, p);
}

void fill_powered_gap_powers(const gap_split &split, uint64_t p)
{
  uint64_t *G = split.gap_powers;
  const uint32_t first = split.lmin + 1 + split.llen;
  for (uint32_t i = 0; i < split.plen; i++)
    G[split.compact ? first + i : split.powered[i]] = powmod(G[0], uint64_t{split.powered[i]} + 1, p);
}

void build_gap_powers(const gap_split &split, uint64_t p)
{
  uint64_t *G = split.gap_powers;
  const uint32_t lmin = split.lmin;
  fill_first_gap_powers(G, p);
  if (lmin >= 4) {
    x87_real inv = x87_inv_p();
    uint64_t g3 = G[3];
    x87_real s3 = x87_scale(g3, inv);
    for (uint32_t k = 0; k + 4 <= lmin; k += 4) {
      uint64_t q[4];
      for (uint32_t j = 0; j < 4; j++)
        x87_quotient_scaled(q[j], G[k + j], s3);
      for (uint32_t j = 0; j < 4; j++)
        G[k + 4 + j] = mulmod_remainder(G[k + j], g3, q[j], p);
    }
  }
  fill_ladder_gap_powers(split, p);
  fill_powered_gap_powers(split, p);
}

KELVARIN_SSE2 void build_gap_powers_sse2(const gap_split &split, uint64_t p)
{
  uint64_t *G = split.gap_powers;
  const uint32_t lmin = split.lmin;
  fill_first_gap_powers(G, p);
  if (lmin >= 4) {
    x87_real inv = x87_inv_p();
    uint64_t g3 = G[3];
    x87_real s3 = x87_scale(g3, inv);
    const __m128i modulus = _mm_set1_epi64x(static_cast<long long>(p));
    const __m128i fixed = _mm_set1_epi64x(static_cast<long long>(g3));
    for (uint32_t k = 0; k + 4 <= lmin; k += 4) {
      uint64_t *block = G + k + 4;   // the quotients wait where the results go
      for (uint32_t j = 0; j < 4; j++)
        x87_quotient_scaled(block[j], G[k + j], s3);
      __m128i low = mulmod_lanes_sse2(load_pair_sse2(&G[k], &G[k + 1]), fixed, load_pair_sse2(&block[0], &block[1]), modulus);
      __m128i high = mulmod_lanes_sse2(load_pair_sse2(&G[k + 2], &G[k + 3]), fixed, load_pair_sse2(&block[2], &block[3]), modulus);
      store_pair_sse2(&block[0], &block[1], low);
      store_pair_sse2(&block[2], &block[3], high);
    }
  }
  fill_ladder_gap_powers(split, p);
  fill_powered_gap_powers(split, p);
}
