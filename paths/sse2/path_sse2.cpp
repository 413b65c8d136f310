// The SSE2 code path: the same method as the generic path's, each sign's
// list walked in four quarters at once, the integer parts of four products
// a step formed in SSE2 registers (paths/sse2/walk_quads.cpp). The top terms
// that fill no group of four are tested one by one first.
#include "paths/gap_powers.h"
#include "arith/modmath.h"
#include "arith/powmod_sse2.h"
#include "paths/sse2/quad_table.h"
#include "paths/sieve_path.h"
#include "paths/sign_walks.h"
#include "paths/sse2/walk_quads.h"
#include "base/tuning.h"

static sieve_hit *walk_sign_sse2(path_state *state, sign_index s, uint64_t inverse, uint64_t p,
                                 sieve_hit *hits)
{
  const sign_list &list = state->lists->sign[s];
  const uint32_t *T = list.exponent, *position = list.position;
  const uint64_t *G = state->split.gap_powers;
  uint32_t n = list.length, q = n / 4;
  const quad_record *table = static_cast<const quad_record *>(state->walk[s]);
  uint64_t *lane = state->residues[s];

  // Lane 3 starts at the very top and steps down, one plain product at a
  // time, through the entries that fill no group, to entry 4q - 1.
  uint32_t j = n - 1;
  uint64_t top = start_residue(powmod_sse2(inverse, T[j], p), s, p);
  while (j % 4 != 3) {
    if (top == walk_target(list, j))
      *hits++ = {p, position[j], s};
    j--;
    top = mulmod(top, G[list.row[j]], p);
  }
  lane[3] = top;
  for (uint32_t k = 0; k < 3; k++)
    lane[k] = start_residue(powmod_sse2(inverse, T[(k + 1) * q - 1], p), s, p);

  // Groups from the top down; the walk stops at every match, so all four
  // lanes of the group it stops at are compared again here, in lane order.
  int c = static_cast<int>(q) - 1;
  do {
    const quad_record &record = table[c + 1];
    for (uint32_t k = 0; k < 4; k++)
      if (lane[k] == record.exponent[k])
        *hits++ = {p, position[k * q + static_cast<uint32_t>(c)], s};
    c = state->prefetch ? walk_quads_prefetch(c, G, table, lane, p) : walk_quads(c, G, table, lane, p);
  } while (c >= 0);
  return hits;
}

namespace {

struct sse2_walk {
  static uint64_t powmod(uint64_t b, uint64_t e, uint64_t p) { return powmod_sse2(b, e, p); }
  static void build_gap_powers(const gap_split &split, uint64_t p) { build_gap_powers_sse2(split, p); }
  static sieve_hit *walk_sign(path_state *state, sign_index s, uint64_t inverse, uint64_t p, sieve_hit *hits)
  {
    return walk_sign_sse2(state, s, inverse, p, hits);
  }
  static void *build_table(const sign_list &list, uint64_t *bytes) { return build_quad_table(list, bytes); }
  static constexpr walk_costs costs = {sse2_row_quarters, sse2_power_product_quarters};
};

}  // namespace

const sieve_path sse2_path = {"sse2", 1, setup_sign_walks<sse2_walk>, test_by_sign_walks<sse2_walk>,
                              release_sign_walks, share_sign_walks};
