// The exact side of the AVX2 path: a block that matched is walked again
// lane by lane with 128-bit products, which tells which sign (if any)
// matched, and every such term is checked directly, n*b^n+c mod p from
// scratch, before it counts as a hit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "base/bitmap.h"
#include "paths/avx2/batch_avx2.h"
#include "paths/avx2/exact_avx2.h"
#include "arith/modmath.h"

void set_lanes_avx2(avx2_walk &walk, const uint64_t *primes, uint32_t count)
{
  avx2_lanes &lanes = *walk.lanes;
  lanes.count = count;
  for (uint32_t i = 0; i < avx2_batch; i++) {
    uint64_t p = primes[i < count ? i : count - 1];
    lanes.p[i] = p;
    lanes.p_fp[i] = static_cast<double>(p);
    lanes.inv_p[i] = 1.0 / static_cast<double>(p);
  }
}

uint32_t test_batch_with_avx2(avx2_walk &walk, const term_tables &terms, const uint64_t *primes, uint32_t count,
                              sieve_hit *hits, void (*build)(avx2_walk &, const term_tables &),
                              uint32_t (*walk_batch)(avx2_walk &, const term_tables *, sieve_hit **))
{
  set_lanes_avx2(walk, primes, count);
  build(walk, terms);
  sieve_hit *end = hits;
  walk_batch(walk, &terms, &end);
  uint32_t found = static_cast<uint32_t>(end - hits);
  sort_hits_avx2(terms, hits, found);
  return found;
}

uint64_t base_inverse_avx2(uint32_t b, uint64_t p)
{
  uint64_t reduced = b % p;
  if (reduced <= 1)
    return reduced;
  return invmod(static_cast<uint32_t>(reduced), p);
}

namespace {

// Position of n in a sign's list, or -1 when the sign lacks it or has a
// dummy term there (the walk leaves the dummies out: a real term of the
// other sign may share the exponent).
int64_t reportable_position(const term_tables &terms, int s, uint64_t n)
{
  const uint32_t *list = terms.exponents[s], *end = list + terms.length[s];
  const uint32_t *found = std::lower_bound(list, end, n);
  if (found == end || *found != n)
    return -1;
  uint32_t position = static_cast<uint32_t>(found - list);
  if (terms.dummies[s] != nullptr && bit_is_set(terms.dummies[s], position))
    return -1;
  return position;
}

// p divides n*b^n+c, computed without any table.
bool divides_directly(uint64_t n, int s, uint32_t b, uint64_t p)
{
  uint64_t v = mulmod_exact(n % p, powmod_exact(b % p, n, p), p);
  return s == 0 ? v == 1 : v == p - 1;
}

// A lane's residue or table value in [0, p). The fma kernel keeps both as
// exact integers in (-p, p).
uint64_t lane_value(const void *where, bool fp, uint64_t p)
{
  if (!fp)
    return *static_cast<const uint64_t *>(where);
  double d;
  memcpy(&d, where, sizeof d);
  int64_t x = static_cast<int64_t>(d);
  return x < 0 ? static_cast<uint64_t>(x + static_cast<int64_t>(p)) : static_cast<uint64_t>(x);
}

}  // namespace

sieve_hit *redo_block_lanes(const avx2_walk &list, const term_tables &terms, uint32_t block, bool fp,
                            const redo_lanes &lanes, uint32_t first, uint32_t last, sieve_hit *hits)
{
  const uint64_t *rows = static_cast<const uint64_t *>(lanes.rows);
  constexpr uint64_t never = uint64_t{1} << 63;
  for (uint32_t lane = first; lane < last && lane < lanes.count; lane++) {
    uint64_t p = lanes.p[lane];
    for (uint32_t k = 0; k < avx2_segments; k++) {
      uint64_t r = lane_value(&lanes.saved[k * lanes.width + lane], fp, p);
      for (uint32_t j = 0; j < avx2_block; j++) {
        uint32_t slot = (block * avx2_block + j) * avx2_segments + k;
        double target = list.target_fma[slot];
        uint64_t n = std::isnan(target) ? never : static_cast<uint64_t>(target);
        // The mod kernel takes primes below exponents: r = n or p - n mod p.
        // A t of 0 matches neither, as no residue b^-n is 0.
        uint64_t t = n < p ? n : n % p;
        if (n != never)
          for (int s = 0; s < 2; s++)
            if (r == (s == 0 ? t : p - t)) {
              int64_t position = reportable_position(terms, s, n);
              if (position >= 0 && divides_directly(n, s, terms.base, p))
                *hits++ = {p, static_cast<uint32_t>(position), s};
            }
        r = mulmod_exact(r, lane_value(&rows[size_t{gap_index(list, slot)} * 2 * lanes.width + lane], fp, p), p);
      }
    }
  }
  return hits;
}

sieve_hit *redo_block_avx2(const avx2_walk &walk, const term_tables &terms, uint32_t block, bool fp,
                           uint32_t first, uint32_t last, sieve_hit *hits)
{
  const avx2_lanes &lanes = *walk.lanes;
  redo_lanes layout = {lanes.p, &lanes.saved[0][0], walk.table, avx2_batch, lanes.count};
  return redo_block_lanes(walk, terms, block, fp, layout, first, last, hits);
}

// Where the generic path's walk reports a position of a list of n entries:
// the unpaired top term (n odd) first, then the pairs from the top down,
// the lower term of a pair before the upper one.
static uint32_t walk_rank(uint32_t position, uint32_t n)
{
  uint32_t m = n / 2;
  if (position == 2 * m)
    return 0;
  uint32_t pair = position % m, upper = position / m;
  return 1 + 2 * (m - 1 - pair) + upper;
}

void sort_hits_avx2(const term_tables &terms, sieve_hit *hits, uint32_t count)
{
  std::sort(hits, hits + count, [&](const sieve_hit &a, const sieve_hit &b) {
    uint32_t ra = walk_rank(a.position, terms.length[a.sign]), rb = walk_rank(b.position, terms.length[b.sign]);
    return std::tie(a.p, a.sign, ra) < std::tie(b.p, b.sign, rb);
  });
}
