// The gap-power table costs one product per entry: the contiguous part is
// formed in blocks of four from the entries four below (all multiplied by
// the same G[3], whose scaled multiplier is formed once), so the four
// products of a block are independent and overlap; each ladder entry is one
// product with the fixed G[lmin].
#include "core/build_gap_powers.h"

#include "core/modmath.h"

// G[to] = G[from] * fixed, with the scaled multiplier of fixed.
static inline void scaled_step(uint64_t *G, uint32_t to, uint32_t from, uint64_t fixed, x87_real &s, uint64_t p)
{
  uint64_t q;
  x87_quotient_scaled(q, G[from], s);
  G[to] = mulmod_remainder(G[from], fixed, q, p);
}

void build_gap_powers(const uint32_t *ladder, uint64_t *gap_powers, uint32_t lmin, uint32_t llen, uint64_t p)
{
  uint64_t *G = gap_powers;
  x87_real inv = x87_inv_p();

  x87_real s = x87_scale(G[0], inv);
  for (uint32_t k = 1; k <= 3; k++)
    scaled_step(G, k, k - 1, G[0], s, p);

  if (lmin >= 4) {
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

  if (llen > 0) {
    uint64_t top = G[lmin];
    x87_real s_top = x87_scale(top, inv);
    for (uint32_t i = 0; i < llen; i++)
      scaled_step(G, lmin + ladder[i] + 1, ladder[i], top, s_top, p);
  }
}
