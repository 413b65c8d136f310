// Primes p <= max(nmax, b). The other paths compare a residue with the
// exponent itself and need p above the base and every exponent, so the
// driver brings the primes up to that bound here.
//
// For p that does not divide b, p divides n*b^n+c exactly when
// n = -c*b^-n (mod p). As on the generic path that residue is formed at
// the top of each half of the list and walked down, one product with a gap
// power a step; here it is compared with n mod p, which walks down beside
// it by the gap residues (k+1)*gmul mod p: one subtraction and one
// conditional addition a step, no division. The products of the two halves
// are independent and overlap, and a hit is stored without a branch (for
// p = 3 a third of the terms are hit, a branch would guess wrong often).
//
// A prime that divides b divides no term: n*b^n+c = c (mod p). And p = 2,
// below the moduli of the arithmetic, is decided directly: n*b^n+c is even
// exactly when b and n are both odd.
#include <cstdlib>

#include "paths/gap_powers.h"
#include "arith/modmath.h"
#include "paths/sieve_path.h"
#include "base/tables.h"

// The state's walk[0] holds the gap residues, one entry per gap power.
static uint32_t *gap_residues(const path_state *state)
{
  return static_cast<uint32_t *>(state->walk[0]);
}

// (k+1)*gmul mod p for the entries the gap powers fill: by additions up to
// lmin, one division for each ladder or powered value above it.
static void fill_gap_residues(const path_state *state, uint32_t p)
{
  const gap_split &split = state->split;
  const uint32_t gmul = state->terms->gmul;
  uint32_t *D = gap_residues(state);
  uint64_t step = gmul % p, d = 0;
  for (uint32_t k = 0; k <= split.lmin; k++) {
    d += step;
    d = d >= p ? d - p : d;
    D[k] = static_cast<uint32_t>(d);
  }
  for (uint32_t i = 0; i < split.llen; i++) {
    uint64_t k = uint64_t{split.lmin} + split.ladder[i] + 1;
    D[k] = static_cast<uint32_t>((k + 1) * gmul % p);
  }
  for (uint32_t i = 0; i < split.plen; i++) {
    uint64_t k = split.powered[i];
    D[k] = static_cast<uint32_t>((k + 1) * gmul % p);
  }
}

// a - d mod p, both in [0, p).
static inline uint32_t sub_residue(uint32_t a, uint32_t d, uint32_t p)
{
  return a >= d ? a - d : a - d + p;
}

static sieve_hit *walk_sign(const path_state *state, sign_index s, uint64_t inverse, uint32_t p, sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  const uint32_t *T = terms.exponents[s];
  const uint32_t *gaps = terms.gaps[s];
  const uint64_t *G = state->split.gap_powers;
  const uint32_t *D = gap_residues(state);
  const uint32_t length = terms.length[s], m = length / 2;

  uint64_t upper = start_residue(powmod(inverse, T[length - 1], p), s, p);
  uint32_t upper_n = T[length - 1] % p;
  if (length % 2 == 1) {
    // The top term is in no pair: test it alone, then step to T[2m - 1].
    *hits = {p, length - 1, s};
    hits += upper == upper_n;
    uint32_t g = gaps[length - 2];
    upper = mulmod(upper, G[g], p);
    upper_n = sub_residue(upper_n, D[g], p);
  }
  uint64_t lower = start_residue(powmod(inverse, T[m - 1], p), s, p);
  uint32_t lower_n = T[m - 1] % p;

  // Invariant at position i of the lower half and m + i of the upper:
  // lower = -c*b^-T[i], lower_n = T[i] mod p, and the same for the upper.
  x87_real inv = x87_inv_p();
  for (uint32_t i = m - 1;; i--) {
    *hits = {p, i, s};
    hits += lower == lower_n;
    *hits = {p, m + i, s};
    hits += upper == upper_n;
    if (i == 0)
      break;
    uint32_t gl = gaps[i - 1], gu = gaps[m + i - 1];
    uint64_t ql, qu;
    x87_quotient2(ql, lower, G[gl], qu, upper, G[gu], inv);
    lower = mulmod_remainder(lower, G[gl], ql, p);
    upper = mulmod_remainder(upper, G[gu], qu, p);
    lower_n = sub_residue(lower_n, D[gl], p);
    upper_n = sub_residue(upper_n, D[gu], p);
  }
  return hits;
}

static sieve_hit *test_two(const term_tables &terms, sieve_hit *hits)
{
  if (terms.base % 2 == 0)
    return hits;
  for (sign_index s = 0; s < 2; s++)
    for (uint32_t j = 0; j < terms.length[s]; j++) {
      *hits = {2, j, s};
      hits += terms.exponents[s][j] % 2;
    }
  return hits;
}

static sieve_hit *test_small_prime(path_state *state, uint64_t p, sieve_hit *hits)
{
  const term_tables &terms = *state->terms;
  if (p == 2)
    return test_two(terms, hits);
  uint64_t b = terms.base % p;
  if (b == 0)
    return hits;
  mod_init(p);
  uint64_t *G = state->split.gap_powers;
  G[0] = powmod(b, terms.gmul, p);
  build_gap_powers(state->split, p);
  fill_gap_residues(state, static_cast<uint32_t>(p));
  uint64_t inverse = powmod(b, p - 2, p);   // p is prime
  for (sign_index s = 0; s < 2; s++)
    if (terms.length[s] > 0)
      hits = walk_sign(state, s, inverse, static_cast<uint32_t>(p), hits);
  mod_fini();
  return hits;
}

static uint32_t test_small(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  sieve_hit *end = hits;
  for (uint32_t k = 0; k < count; k++) {
    KELVARIN_ASSERT(primes[k] >= 2 && primes[k] < (uint64_t{1} << 32));
    end = test_small_prime(state, primes[k], end);
  }
  return static_cast<uint32_t>(end - hits);
}

static void setup_small(path_state *state, const term_tables *terms)
{
  state->terms = terms;
  state->prefetch = false;
  setup_gap_split(&state->split, *terms);
  state->walk[0] = aligned_table(uint64_t{terms->gmax} + 4, sizeof(uint32_t), "the small primes' gap powers");
  state->walk[1] = nullptr;
  state->working_set = (uint64_t{terms->gmax} + 4) * (sizeof(uint64_t) + sizeof(uint32_t));
  for (sign_index s = 0; s < 2; s++)
    state->working_set += uint64_t{terms->length[s]} * 2 * sizeof(uint32_t);
}

static void release_small(path_state *state)
{
  free_gap_split(&state->split);
  free(state->walk[0]);
  state->walk[0] = nullptr;
}

const sieve_path small_prime_path = {"small primes", 1, setup_small, test_small, release_small, nullptr};
