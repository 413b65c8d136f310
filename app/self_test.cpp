/*
 * Runs the sieve paths over a table of primes whose factors are known and demands exactly those
 * factors, none missed and none extra. run_self_test lists the paths to try, test_path takes one
 * path through the cases, and test_case feeds it the primes of its kind in batches and compares
 * two sets. The short form is confined to what `code_path` selects, so that choice must be settled
 * before the call. A mismatch ends the path it occurs in, but the remaining paths are still run.
 */
#include "app/self_test.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "app/cpu.h"
#include "base/settings.h"
#include "paths/sieve_path.h"

// When set, test_case hands the kernels a wrong first exponent while the expected factors stay as
// they are, which shows whether a broken kernel would be noticed.
bool self_test_fault = false;

namespace {

// An empty `divides` is a test as well: the prime divides none of the case's terms, so a hit on it
// is a false factor.
struct known_prime {
  uint64_t p;
  std::vector<std::pair<int, uint32_t>> divides;   // sign index, n: every term of 2..9 that p divides
};

// All primes of a case are tested against the same base, so one set of term tables serves the
// whole case.
struct known_case {
  const char *name;
  uint32_t base;
  std::vector<known_prime> primes;
};

// The terms n*b^n+-1 for n = 2..9 of each case's base. The factors were
// found with exact integers; among them terms equal to their prime
// (2*3^2-1 = 17, 2*46340^2-1 = 4294791199), and each of the regions where
// the arithmetic changes: p = 2, the primes up to the base and the
// exponents (the small-prime paths), both sides of 2^32 and of 2^51 (the
// AVX2 path's two kernels), and just below 2^62. Eight primes a case where
// the AVX2 path takes eight at a time.
const known_case known_cases[] = {
  {"p = 2 and the small primes", 3u, {
      {UINT64_C(2), {{0, 3}, {0, 5}, {0, 7}, {0, 9}, {1, 3}, {1, 5}, {1, 7}, {1, 9}}},
      {UINT64_C(3), {}},
      {UINT64_C(5), {{0, 3}, {1, 4}, {1, 6}, {1, 7}}},
      {UINT64_C(7), {{1, 6}}},
  }},
  {"primes above the base and the exponents", 3u, {
      {UINT64_C(11), {}},
      {UINT64_C(13), {{1, 4}}},
      {UINT64_C(17), {{0, 2}, {0, 4}}},
      {UINT64_C(19), {{0, 4}, {1, 2}, {1, 5}}},
      {UINT64_C(23), {{0, 9}}},
      {UINT64_C(29), {}},
      {UINT64_C(31), {}},
      {UINT64_C(37), {}},
      {UINT64_C(41), {{1, 3}}},
      {UINT64_C(43), {{0, 7}}},
      {UINT64_C(47), {}},
      {UINT64_C(53), {}},
      {UINT64_C(59), {}},
      {UINT64_C(61), {}},
      {UINT64_C(67), {{1, 9}}},
      {UINT64_C(71), {}},
      {UINT64_C(73), {{0, 8}}},
      {UINT64_C(79), {}},
      {UINT64_C(83), {}},
      {UINT64_C(89), {{0, 7}}},
      {UINT64_C(97), {}},
      {UINT64_C(101), {}},
      {UINT64_C(103), {}},
      {UINT64_C(107), {}},
      {UINT64_C(109), {}},
      {UINT64_C(113), {}},
  }},
  {"just below 2^32", 46340u, {
      {UINT64_C(4294791199), {{0, 2}, {0, 4}}},
      {UINT64_C(4294791203), {}},
      {UINT64_C(4294791211), {}},
      {UINT64_C(4294791223), {}},
      {UINT64_C(4294791227), {}},
      {UINT64_C(4294791229), {}},
      {UINT64_C(4294791247), {}},
      {UINT64_C(4294791253), {}},
  }},
  {"just above 2^32", 46360u, {
      {UINT64_C(4298499199), {{0, 2}, {0, 4}}},
      {UINT64_C(4298499211), {}},
      {UINT64_C(4298499217), {}},
      {UINT64_C(4298499307), {}},
      {UINT64_C(4298499313), {}},
      {UINT64_C(4298499319), {}},
      {UINT64_C(4298499323), {}},
      {UINT64_C(4298499329), {}},
  }},
  {"just below 2^51", 1077405589u, {
      {UINT64_C(2251799812237511), {{0, 2}, {0, 4}}},
      {UINT64_C(2251799812237567), {}},
      {UINT64_C(2251799812237597), {}},
      {UINT64_C(2251799812237603), {}},
      {UINT64_C(2251799812237621), {}},
      {UINT64_C(2251799812237631), {}},
      {UINT64_C(2251799812237643), {}},
      {UINT64_C(2251799812237649), {}},
  }},
  {"just above 2^51", 3727261591u, {
      {UINT64_C(2251799816475217), {{0, 4}, {1, 2}}},
      {UINT64_C(2251799816475233), {}},
      {UINT64_C(2251799816475269), {}},
      {UINT64_C(2251799816475271), {}},
      {UINT64_C(2251799816475283), {}},
      {UINT64_C(2251799816475323), {}},
      {UINT64_C(2251799816475343), {}},
      {UINT64_C(2251799816475379), {}},
  }},
  {"just below 2^62", 1518500190u, {
      {UINT64_C(4611685654060072019), {}},
      {UINT64_C(4611685654060072099), {}},
      {UINT64_C(4611685654060072117), {}},
      {UINT64_C(4611685654060072123), {}},
      {UINT64_C(4611685654060072129), {}},
      {UINT64_C(4611685654060072139), {}},
      {UINT64_C(4611685654060072157), {}},
      {UINT64_C(4611685654060072201), {{0, 4}, {1, 2}}},
  }},
};

// Both ends count: 9 - 2 + 1 = 8 exponents for each sign, 16 terms in a case.
constexpr uint32_t first_n = 2, last_n = 9, terms_per_sign = last_n - first_n + 1;

using found_set = std::set<std::tuple<uint64_t, int, uint32_t>>;

// One path on one case: the primes it takes, in batches, against the known
// factors. Returns the number of factors found; -1 after a mismatch, which
// it reports.
long test_case(const sieve_path &path, bool small, const known_case &c, uint32_t *primes_tested)
{
  // `exponents` keeps the true values of n, and the hits are translated back through it; the
  // kernels get `faulty` instead.
  uint32_t exponents[terms_per_sign], gaps[terms_per_sign - 1];
  for (uint32_t i = 0; i < terms_per_sign; i++)
    exponents[i] = first_n + i;
  for (uint32_t &g : gaps)
    g = 0;
  // The fault: the kernels read n = 1 where the list says 2, as a kernel
  // that lost its first term's power would.
  uint32_t faulty[terms_per_sign];
  // Without the fault this is a plain copy, 2 to 9. With it the list starts 1, 3, 4, while a hit
  // at position 0 is still reported as n = 2.
  for (uint32_t i = 0; i < terms_per_sign; i++)
    faulty[i] = exponents[i] - (i == 0 && self_test_fault ? 1 : 0);
  // Both signs point to the same lists, as each n occurs with -1 and with +1. The tables refer to
  // local arrays, which stay alive until after path.release.
  term_tables tables = {c.base, 1, 0, {terms_per_sign, terms_per_sign}, {faulty, faulty}, {gaps, gaps}, {nullptr, nullptr}};
  uint64_t bound = small_prime_bound(tables);
  std::vector<uint64_t> primes;
  found_set known;
  // Splits the primes at the bound: up to and including it they belong to the small-prime paths,
  // above it to the others. The expected factors are gathered for the chosen primes only, so a
  // path is not blamed for primes it was never given.
  for (const known_prime &k : c.primes)
    if ((k.p <= bound) == small) {
      primes.push_back(k.p);
      for (auto [s, n] : k.divides)
        known.insert({k.p, s, n});
    }
  // Nothing of this kind in the case counts as zero factors found, not as a failure.
  if (primes.empty())
    return 0;
  path_state state = {};
  path.setup(&state, &tables);
  // Room for the hits of one full batch; each call of path.test fills it from the start again, so
  // the hits are copied out before the next.
  std::vector<sieve_hit> hits(hit_capacity(tables, path.batch));
  found_set found;
  for (size_t at = 0; at < primes.size(); at += path.batch) {
    // The last batch may be short: 26 primes with a batch of 8 go in as 8, 8, 8 and 2.
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(path.batch, primes.size() - at));
    uint32_t got = path.test(&state, primes.data() + at, count, hits.data());
    // A hit names its term by position in the list, not by n. The set makes the order of the hits
    // irrelevant.
    for (uint32_t i = 0; i < got; i++)
      found.insert({hits[i].p, hits[i].sign, exponents[hits[i].position]});
  }
  // Released before the comparison, so that none of the returns below leaves the state set up.
  path.release(&state);
  *primes_tested += static_cast<uint32_t>(primes.size());
  // The result is a count of prime and term pairs, not of primes. If one path takes all four
  // primes of the first case, they give 8 + 0 + 4 + 1 = 13.
  if (found == known)
    return static_cast<long>(found.size());
  // The first difference names the case.
  for (const auto &[p, s, n] : known)
    if (!found.count({p, s, n})) {
      // The message goes to standard error and to standard output, so it is seen in whichever of
      // the two is kept.
      fprintf(stderr, "Self-test FAILED: the %s path missed %" PRIu64 " | %u*%u^%u%+d (%s).\n", path.name, p, n, c.base,
              n, s == 1 ? 1 : -1, c.name);
      printf("Self-test FAILED: the %s path missed %" PRIu64 " | %u*%u^%u%+d (%s).\n", path.name, p, n, c.base, n,
             s == 1 ? 1 : -1, c.name);
      return -1;
    }
  for (const auto &[p, s, n] : found)
    if (!known.count({p, s, n})) {
      fprintf(stderr, "Self-test FAILED: the %s path found %" PRIu64 " | %u*%u^%u%+d, which is false (%s).\n",
              path.name, p, n, c.base, n, s == 1 ? 1 : -1, c.name);
      printf("Self-test FAILED: the %s path found %" PRIu64 " | %u*%u^%u%+d, which is false (%s).\n", path.name, p,
             n, c.base, n, s == 1 ? 1 : -1, c.name);
      return -1;
    }
  // Two unequal sets differ in one direction or the other, so one of the loops above has already
  // returned.
  return -1;
}

// Stops at the first case that fails; test_case has printed the reason by then. The totals are
// printed only when every case passed.
bool test_path(const sieve_path &path, bool small)
{
  uint32_t primes = 0;
  long factors = 0;
  for (const known_case &c : known_cases) {
    long found = test_case(path, small, c, &primes);
    if (found < 0)
      return false;
    factors += found;
  }
  printf("Self-test of the %s path: %u primes, %ld known factors found, none false.\n", path.name, primes, factors);
  return true;
}

}  // namespace

bool run_self_test(bool short_form)
{
  std::vector<std::pair<const sieve_path *, bool>> paths;   // path, takes the small primes
  // A path is listed only if the processor has its instructions, since running it elsewhere would
  // end the process instead of failing the test.
  bool sse2 = has_sse2();
  if (!short_form || code_path == x87_code_path)
    paths.push_back({&x87_path, false});
  if (sse2 && (!short_form || code_path == sse2_code_path))
    paths.push_back({&sse2_path, false});
#ifdef KELVARIN_AVX2_PATH
  bool avx2 = has_avx2();
  bool avx512 = avx2 && has_avx512();
  if (avx2 && (!short_form || code_path == avx2_code_path))
    paths.push_back({&avx2_path, false});
  // The AVX2 and AVX-512 choices each bring a small-prime path of their own, so the short form
  // tests two paths for them, one on each side of the bound.
  if (avx2 && (!short_form || code_path == avx2_code_path))
    paths.push_back({&small_prime_avx2_path, true});
  if (avx512 && (!short_form || code_path == avx512_code_path))
    paths.push_back({&avx512_path, false});
  if (avx512 && (!short_form || code_path == avx512_code_path))
    paths.push_back({&small_prime_avx512_path, true});
#endif
  // The x87 and SSE2 choices are paired with this small-prime path in the short form; the long
  // form tests it in any case.
  if (!short_form || (code_path != avx2_code_path && code_path != avx512_code_path))
    paths.push_back({&small_prime_path, true});
  bool passed = true;
  for (auto [path, small] : paths)
    passed = test_path(*path, small) && passed;
  if (passed)
    printf("Self-test passed.\n");
  return passed;
}
