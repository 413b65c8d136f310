// A code path of the sieve core as a value: the driver runs any path the
// same way. It sets the path up from the prepared terms, hands it primes in
// batches of `batch`, and takes back the hits of each batch; what a hit
// means (a factor line, a message, a count) is the driver's business, and
// so is the digest of the work (terms/work_digest.h), which the driver
// takes from the primes of each batch: a path needs nothing for it.
#pragma once

#include <cstdint>

#include "paths/gap_powers.h"
#include "base/assertions.h"
#include "base/sieve_types.h"

// One thread's working state on one path: its own gap powers and residues,
// and walk tables of its own or of the state it shares them with, over the
// shared, read-only term tables.
struct path_state {
  const term_tables *terms;
  gap_split split;          // this state's gap powers and their split
  void *walk[2];            // per sign the path's walk table; null without terms
  bool walk_shared;         // walk[] belongs to the state it was shared from
  // Per sign the running residues of the generic (two) and SSE2 (four)
  // walks, kept apart from their shared tables.
  alignas(32) uint64_t residues[2][4];
  uint64_t working_set;     // bytes walked per prime, for the prefetch choice
  bool prefetch;            // the inner loop issues software prefetches
  struct avx2_walk *avx2;   // the AVX2 path's merged list and batch tables
  struct avx512_walk *avx512;   // the AVX-512 path's list and batch tables
  struct walk_lists *lists;     // the generic and SSE2 paths' lists, shared as walk[] is
};

struct sieve_path {
  const char *name;
  uint32_t batch;   // primes per call of `test`
  // Builds the state's tables for the terms (kept by pointer, they must
  // outlive the state). Leaves `prefetch` false.
  void (*setup)(path_state *state, const term_tables *terms);
  // Tests the primes primes[0..count) (count <= batch; each 3 <= p < 2^62,
  // above the base and every exponent) and writes their hits to `hits`,
  // prime by prime in increasing order of the primes given, each prime's in
  // the order of its walk. Returns the number written: at most count times
  // the entries of both lists. Opens and closes its own modular contexts.
  uint32_t (*test)(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits);
  void (*release)(path_state *state);
  // Sets the state up as `setup` would, walking the read-only tables of
  // `owner` (set up on the same path, kept until this state is released)
  // with per-prime tables of its own. Null where the path has no such
  // tables: `setup` then builds all of them.
  void (*share)(path_state *state, const path_state *owner);
};

// The residue a sign's walk starts from, -c * b^-n mod p, from r = b^-n
// in [1, p): r for c = -1, p - r for c = +1.
inline uint64_t start_residue(uint64_t r, sign_index s, uint64_t p)
{
  return s == 1 ? p - r : r;
}

// The generic path: each sign's list walked in two halves, two residues a
// step, with x87 quotient estimates (paths/x87/path_x87.cpp).
extern const sieve_path x87_path;
// The SSE2 path: four quarters at once, the remainders in SSE2 lanes
// (paths/sse2/path_sse2.cpp). Only for a processor with SSE2.
extern const sieve_path sse2_path;

#ifdef KELVARIN_AVX2_PATH
// The AVX2 path: eight primes in one walk over both signs (paths/avx2/walk_avx2.h).
// x86_64 only, for a processor with AVX2 and FMA.
extern const sieve_path avx2_path;
// The AVX-512 path: sixteen primes in one walk, the AVX2 path's list in zmm
// registers (paths/avx512/walk_avx512.h). In the same builds as the AVX2
// path, for a processor with AVX-512 F, DQ and VL.
extern const sieve_path avx512_path;
#endif

// The primes up to `small_prime_bound`: p = 2, the primes that divide the
// base, and every prime not above the base and every exponent, for which
// the paths above cannot work (paths/small_primes.cpp). Any 2 <= p < 2^32.
extern const sieve_path small_prime_path;

#ifdef KELVARIN_AVX2_PATH
// The same primes on a processor with AVX2 and FMA: eight at a time in one
// walk, with targets reduced per lane (paths/avx2/small_primes_avx2.cpp). Goes
// with avx2_path.
extern const sieve_path small_prime_avx2_path;
// Sixteen at a time on a processor with AVX-512 (paths/avx512/small_primes_avx512.cpp).
// Goes with avx512_path.
extern const sieve_path small_prime_avx512_path;
#endif

// The path that takes the primes up to small_prime_bound beside `path`.
inline const sieve_path &small_primes_beside([[maybe_unused]] const sieve_path &path)
{
#ifdef KELVARIN_AVX2_PATH
  if (&path == &avx2_path)
    return small_prime_avx2_path;
  if (&path == &avx512_path)
    return small_prime_avx512_path;
#endif
  return small_prime_path;
}

// The largest prime that the other paths cannot take: max(b, largest
// exponent). The driver brings the primes up to it to small_prime_path.
inline uint64_t small_prime_bound(const term_tables &terms)
{
  uint64_t bound = terms.base;
  for (sign_index s = 0; s < 2; s++)
    if (terms.length[s] > 0 && terms.exponents[s][terms.length[s] - 1] > bound)
      bound = terms.exponents[s][terms.length[s] - 1];
  return bound;
}

// The preconditions of `test` for a path above small_prime_bound: at most
// `batch` primes, ascending, each above the bound and below 2^62. Checked
// where assertions are on (base/assertions.h).
inline void assert_test_preconditions([[maybe_unused]] const term_tables &terms,
                                      [[maybe_unused]] const uint64_t *primes, [[maybe_unused]] uint32_t count,
                                      [[maybe_unused]] uint32_t batch)
{
#if defined(KELVARIN_ASSERTIONS) && KELVARIN_ASSERTIONS
  KELVARIN_ASSERT(count >= 1 && count <= batch);
  for (uint32_t k = 0; k < count; k++) {
    KELVARIN_ASSERT(primes[k] >= 3 && primes[k] < (uint64_t{1} << 62));
    KELVARIN_ASSERT(primes[k] > small_prime_bound(terms));
    KELVARIN_ASSERT(k == 0 || primes[k - 1] < primes[k]);
  }
#endif
}

// The bound on the hits of one call of `test` with `count` primes.
inline uint64_t hit_capacity(const term_tables &terms, uint32_t count)
{
  return uint64_t{count} * (uint64_t{terms.length[0]} + terms.length[1]);
}
