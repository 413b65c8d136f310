#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/cpu.h"
#include "driver/prefetch_choice.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "arith/modmath.h"
#include "paths/x87/pair_table.h"
#include "paths/sse2/quad_table.h"
#include "paths/sieve_path.h"
#include "paths/walk_lists.h"
#include "base/bitmap.h"
#include "paths/x87/walk_pairs.h"
#include "paths/sse2/walk_quads.h"
#ifdef KELVARIN_AVX2_PATH
#include "paths/avx2/walk_avx2.h"
#include "paths/avx512/walk_avx512.h"
#endif
#include "factors/factors.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/exact_arith.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

namespace {

struct report {
  uint64_t p;
  uint32_t n;
  int c;
  bool operator==(const report &) const = default;
  bool operator<(const report &o) const { return std::tie(p, c, n) < std::tie(o.p, o.c, o.n); }
};

// Every term p divides, by exact arithmetic.
std::vector<report> divisors_of(uint64_t p, uint32_t b, const std::vector<std::pair<uint32_t, int>> &terms)
{
  std::vector<report> found;
  for (auto [n, c] : terms) {
    uint64_t residue = exact_mulmod(n % p, exact_powmod(b % p, n, p), p);
    if (c > 0 ? residue == p - 1 : residue == 1)
      found.push_back({p, n, c});
  }
  return found;
}

std::vector<uint64_t> primes_between(uint64_t low, uint64_t high)
{
  std::vector<uint64_t> primes;
  for (uint64_t p = low | 1; p <= high; p += 2)
    if (is_prime(p))
      primes.push_back(p);
  return primes;
}

// The code paths: the same tests run on each.
struct code_path_under_test {
  const char *name;
  const sieve_path *path;
};

const code_path_under_test code_paths[] = {
  {"Generic", &x87_path},
  {"Sse2", &sse2_path},
#ifdef KELVARIN_AVX2_PATH
  {"Avx2", &avx2_path},
  {"Avx512", &avx512_path},
#endif
};

[[maybe_unused]] void PrintTo(const code_path_under_test &path, std::ostream *out)
{
  *out << path.name;
}

// A prepared sieve and the tables of one code path, with every hit going
// through the driver to a factors file that the test reads back.
class SievePath : public FreshProcessInDirWithParam<code_path_under_test> {
protected:
  std::string factors;
  std::vector<std::pair<uint32_t, int>> terms;
  std::vector<uint32_t> dummy_bits[2];
  term_tables tables{};
  sieve_worker worker{};

  void SetUp() override
  {
    FreshProcessInDirWithParam<code_path_under_test>::SetUp();
#ifdef KELVARIN_AVX2_PATH
    if (GetParam().path == &avx2_path && !has_avx2())
      GTEST_SKIP() << "no AVX2 and FMA on this processor";
    if (GetParam().path == &avx512_path && !has_avx512())
      GTEST_SKIP() << "no AVX-512 F, DQ and VL on this processor";
#endif
    if (GetParam().path == &sse2_path && !has_sse2())
      GTEST_SKIP() << "this processor has no SSE2";
    factors = dir + "/factors.txt";
  }
  void TearDown() override
  {
    release_path();
    FreshProcessInDirWithParam<code_path_under_test>::TearDown();
  }
  void release_path()
  {
    if (worker.path != nullptr)
      stop_worker(&worker);
    worker = {};
  }

  // A fresh sieve of these terms, each call as in a new process.
  void prepare(uint32_t b, const std::vector<std::pair<uint32_t, int>> &t, int prefetch = -1, uint32_t dummy = 0)
  {
    release_path();
    reset_every_subsystem();
    cullen = woodall = 1;
    base = b;
    terms = t;
    for (auto [n, c] : terms)
      add_term(n, c);
    dummy_threshold = dummy;
    capture_stdout(prepare_terms);
    factors_file = factors.c_str();
    quiet = 1;
    prefetch_mode = prefetch;
    tables = prepared_term_tables();
    capture_stdout([&] {
      start_worker(&worker, *GetParam().path, &tables);
      decide_prefetch(*GetParam().path, &worker.state);
    });
    for (sign_index s = 0; s < 2; s++)
      if (term_count[s] > 0)
        dummy_bits[s].assign(eliminated_terms[s], eliminated_terms[s] + (list_length[s] + 31) / 32);
  }

  // The reports of one prime in their order, with every term back in the
  // sieve first, so that each prime shows all the terms it divides; on
  // `tester`'s state, or else the fixture's.
  std::vector<report> reports_for(uint64_t p, sieve_worker *tester = nullptr)
  {
    tester = tester != nullptr ? tester : &worker;
    for (sign_index s = 0; s < 2; s++)
      if (term_count[s] > 0)
        memcpy(eliminated_terms[s], dummy_bits[s].data(), dummy_bits[s].size() * 4);
    remove(factors.c_str());
    take_prime(tester, p);
    flush_batch(tester);
    std::vector<report> found;
    FILE *file = fopen(factors.c_str(), "r");
    unsigned long long q;
    unsigned n, b, n2;
    int c;
    while (file != nullptr && fscanf(file, "%llu | %u*%u^%u%d", &q, &n, &b, &n2, &c) == 5)
      found.push_back({q, n, c});
    if (file != nullptr)
      fclose(file);
    return found;
  }

  // Each prime of the range reports exactly the terms it divides.
  void expect_reports_match(uint64_t low, uint64_t high)
  {
    int primes_with_factors = 0;
    for (uint64_t p : primes_between(low, high)) {
      std::vector<report> got = reports_for(p), want = divisors_of(p, base, terms);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want) << "p = " << p;
      primes_with_factors += !want.empty();
    }
    EXPECT_GT(primes_with_factors, 0) << "the range tests nothing";
  }
};

std::vector<std::pair<uint32_t, int>> random_terms(uint32_t count, uint32_t low, uint32_t high, int sign,
                                                   uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint32_t> exponents;
  while (exponents.size() < count) {
    uint32_t n = low + rng() % (high - low);
    if (std::find(exponents.begin(), exponents.end(), n) == exponents.end())
      exponents.push_back(n);
  }
  std::vector<std::pair<uint32_t, int>> t;
  for (uint32_t n : exponents) {
    if (sign <= 0)
      t.push_back({n, -1});
    if (sign >= 0)
      t.push_back({n, +1});
  }
  return t;
}

}  // namespace

// Lists of every length from 4 to 9 (odd and even, unpaired top term or
// not), one sign or both, base 2 (its own inverse) and others. Large bases
// are left to the end-to-end check: p must exceed b, and hits then are rare.
TEST_P(SievePath, EveryPrimeReportsExactlyTheTermsItDivides)
{
  struct list_case { uint32_t b; uint32_t count; int sign; };
  const list_case cases[] = {
    {3, 4, 0}, {3, 5, -1}, {2, 6, 1}, {2, 7, 0}, {5, 8, 1}, {12, 9, -1}, {2, 33, 0}, {10, 48, 1},
  };
  for (const list_case &c : cases) {
    SCOPED_TRACE("b = " + std::to_string(c.b) + ", " + std::to_string(c.count) + " terms");
    prepare(c.b, random_terms(c.count, 10, 400, c.sign, c.b + c.count));
    uint64_t low = std::max<uint64_t>(c.b, 400) + 1;
    expect_reports_match(low, low + 30000);
  }
}

TEST_P(SievePath, DummyTermsLadderAndLargeModuli)
{
  // Irregular gaps with a few very large ones: dummy terms and a ladder.
  std::vector<std::pair<uint32_t, int>> t = random_terms(60, 100, 3000, 0, 7);
  for (uint32_t n : {20000u, 45001u, 45002u})
    t.push_back({n, -1});
  prepare(3, t, -1, 200);
  ASSERT_GT(list_length[0], term_count[0]) << "no dummy terms";
  expect_reports_match(45003, 55000);
  // Moduli far above 2^32, up to just below 2^62.
  for (uint64_t low : {UINT64_C(4294967296), (UINT64_C(1) << 62) - 3000})
    for (uint64_t p : primes_between(low, low + 2000)) {
      std::vector<report> got = reports_for(p), want = divisors_of(p, base, terms);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << p;
    }
}

// A few terms far above the rest, their gap split by dummy terms: a handful
// of gap values near gmax, each formed as a power of its own instead of a
// fill up to gmax / 2; and the same beside a ladder's dense values.
TEST_P(SievePath, FewFarGapValuesArePowers)
{
  struct far_case { uint32_t top; uint32_t dummy; int sign; };
  const far_case cases[] = {{200003, 10000, 1}, {300017, 25000, 0}, {150001, 7001, -1}};
  for (const far_case &c : cases) {
    SCOPED_TRACE("top " + std::to_string(c.top));
    std::vector<std::pair<uint32_t, int>> t;
    for (uint32_t n = 1000; n <= 20000; n += 100)
      t.push_back({n, c.sign >= 0 ? +1 : -1});
    t.push_back({c.top, c.sign > 0 ? +1 : -1});
    if (c.sign == 0)
      for (auto [n, sign] : random_terms(30, 100, 3000, -1, c.top))
        t.push_back({n, sign});
    prepare(3, t, -1, c.dummy);
    ASSERT_GT(list_length[c.sign > 0 ? 1 : 0], term_count[c.sign > 0 ? 1 : 0]) << "no dummy terms";
    bool vector_path = false;
#ifdef KELVARIN_AVX2_PATH
    // The vector paths' list leaves the dummy terms out and splits the
    // gaps its own way: one far gap takes fewer entries than its dummies.
    const avx2_walk *list = GetParam().path == &avx2_path     ? worker.state.avx2
                            : GetParam().path == &avx512_path ? &worker.state.avx512->list
                                                              : nullptr;
    vector_path = list != nullptr;
    if (vector_path && c.sign != 0) {
      EXPECT_LT(list->entries, list_length[0] + list_length[1]) << "the dummy terms walked";
    }
#endif
    if (!vector_path) {
      EXPECT_GT(worker.state.split.plen, 0u);
      EXPECT_LT(worker.state.split.lmin, gmax / 4);
    }
    expect_reports_match(c.top + 1, c.top + 100000);
  }
}

// Without -d the generic and SSE2 paths walk lists of their own: the
// terms, the preparation's dummies left out, every gap carried by a dense
// row, a giant step or a row of its own. For each case every step's row
// holds b^(its distance) for the last prime tested, every term is in the
// list at its own position, and each prime reports exactly its divisors.
TEST_P(SievePath, OwnListsCarryWideGapsExactly)
{
  if (GetParam().path != &x87_path && GetParam().path != &sse2_path)
    GTEST_SKIP() << "the vector paths plan their merged list their own way";
  struct wide_case {
    const char *what;
    std::vector<std::pair<uint32_t, int>> terms;
    bool giants;       // the plan must take giant rows (and entries of its own)
    bool own_rows;     // ... and rows of their own
  };
  std::vector<std::pair<uint32_t, int>> one_far = random_terms(40, 10, 400, 1, 3);
  one_far.push_back({250007, +1});
  // Distances of thousands of units, all different: giant steps.
  std::vector<std::pair<uint32_t, int>> spread = random_terms(60, 10, 400, 0, 5);
  for (auto t : random_terms(30, 1000, 250000, -1, 6))
    spread.push_back(t);
  // Sign -1 has two terms, far apart: its list is split until the walks
  // can start four lanes in it.
  std::vector<std::pair<uint32_t, int>> two = random_terms(40, 10, 400, 1, 8);
  two.push_back({17, -1});
  two.push_back({240011, -1});
  const wide_case cases[] = {
    {"one far term", one_far, false, true},
    {"many wide gaps", spread, true, false},
    {"a sign of two terms far apart", two, false, false},
  };
  for (const wide_case &c : cases) {
    SCOPED_TRACE(c.what);
    prepare(3, c.terms);
    const walk_lists &lists = *worker.state.lists;
    const gap_split &rows = worker.state.split;
    if (c.giants) {
      EXPECT_GT(rows.llen, 0u) << "no giant rows";
      EXPECT_GT(lists.own_entries, 0u);
    }
    if (c.own_rows) {
      EXPECT_GT(rows.plen, 0u) << "no rows of their own";
    }
    uint32_t top = 0;
    for (sign_index s = 0; s < 2; s++) {
      const sign_list &list = lists.sign[s];
      if (list.length == 0)
        continue;
      EXPECT_GE(list.length, 4u);
      if (list_length[s] > term_count[s] + 8) {
        EXPECT_LT(list.length, list_length[s]) << "the preparation's dummies walked";
      }
      uint32_t terms_seen = 0;
      for (uint32_t j = 0; j < list.length; j++) {
        if (j > 0) {
          ASSERT_LT(list.exponent[j - 1], list.exponent[j]);
        }
        if (list.position[j] != no_position) {
          ASSERT_EQ(list.exponent[j], term_list[s][list.position[j]]);
          terms_seen += !bit_is_set(dummy_bits[s].data(), list.position[j]);
        }
      }
      EXPECT_EQ(terms_seen, term_count[s]);
      top = std::max(top, list.exponent[list.length - 1]);
    }
    expect_reports_match(top + 1, top + 150000);
    // The table of the last prime tested, checked against direct powers.
    uint64_t p = primes_between(top + 150000 - 2000, top + 150000).back();
    for (sign_index s = 0; s < 2; s++) {
      const sign_list &list = lists.sign[s];
      for (uint32_t j = 0; j + 1 < list.length; j++)
        ASSERT_EQ(rows.gap_powers[list.row[j]], exact_powmod(3, list.exponent[j + 1] - list.exponent[j], p))
            << "sign " << s << ", step " << j << ", row " << list.row[j];
    }
  }
}

// Every table the walk reads for each prime starts on a cache line, so that
// no record straddles two.
TEST_P(SievePath, TablesWalkedPerPrimeStartOnACacheLine)
{
  std::vector<std::pair<uint32_t, int>> t = random_terms(60, 100, 3000, 0, 7);
  for (uint32_t n : {20000u, 45001u, 45002u})
    t.push_back({n, -1});
  prepare(3, t, -1, 200);
  const path_state &state = worker.state;
  std::vector<const void *> walked;
#ifdef KELVARIN_AVX2_PATH
  if (GetParam().path == &avx2_path) {
    const avx2_walk &w = *state.avx2;
    walked = {w.gaps, w.target_fma, int_targets_avx2(*state.avx2), w.table, w.lanes};
  }
  if (GetParam().path == &avx512_path) {
    avx512_walk &w = *state.avx512;
    walked = {w.list.gaps, w.list.target_fma, int_targets_avx2(w.list), w.table, w.lanes};
  }
#endif
  if (walked.empty()) {
    ASSERT_GT(state.split.llen, 0u) << "no ladder";
    walked = {state.split.gap_powers, state.split.ladder, state.walk[0], state.walk[1]};
  }
  for (const void *table : walked)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 64, 0u) << table;
}

TEST_P(SievePath, EqualGapsNeedNoTableAboveTheFirstEntries)
{
  std::vector<std::pair<uint32_t, int>> t;
  for (uint32_t n = 100; n < 100 + 6 * 40; n += 6)
    t.push_back({n, +1});
  prepare(7, t);
  EXPECT_EQ(gmax, 0u);
  EXPECT_EQ(worker.state.split.lmin, 0u);
  EXPECT_EQ(worker.state.split.llen, 0u);
  expect_reports_match(400, 20000);
}

// Within one prime the paths walk in orders of their own (the generic path
// pairs from the top down, the SSE2 path groups of four, the AVX2 path its
// merged list); the reports come in one order: sign -1 first, then by n.
TEST_P(SievePath, ReportsOfAPrimeComeBySignThenExponent)
{
  std::vector<std::pair<uint32_t, int>> t = random_terms(103, 10, 2000, 0, 11);
  prepare(3, t);
  bool several = false;
  for (uint64_t p : primes_between(2001, 40000)) {
    std::vector<report> got = reports_for(p);
    if (got.size() < 2)
      continue;
    several = true;
    for (size_t i = 1; i < got.size(); i++)
      EXPECT_LT(std::make_tuple(got[i - 1].c, got[i - 1].n), std::make_tuple(got[i].c, got[i].n)) << "p = " << p;
  }
  EXPECT_TRUE(several);
}

TEST_P(SievePath, PrefetchingWalkReportsTheSameInTheSameOrder)
{
  std::vector<std::pair<uint32_t, int>> t = random_terms(40, 10, 2000, 0, 5);
  prepare(3, t, -1);
  std::vector<std::vector<report>> plain, ahead;
  std::vector<uint64_t> primes = primes_between(2001, 60000);
  for (uint64_t p : primes)
    plain.push_back(reports_for(p));
  worker.state.prefetch = true;
  for (uint64_t p : primes)
    ahead.push_back(reports_for(p));
  EXPECT_EQ(plain, ahead);
}

// A thread's state that walks another's tables finds what the owner finds,
// below 2^51 and near 2^62 (the AVX2 path's two kernels), and its release
// leaves the owner's tables whole: the owner was walked near 2^62 first,
// so an AVX2 sharer that took over its 64-bit targets would free them.
// (Residues that threads wrongly shared show only in the threads' runs.)
TEST_P(SievePath, SharedWalkTablesReportTheSameAndLeaveTheOwnersWhole)
{
  prepare(3, random_terms(60, 100, 3000, 0, 7));
  std::vector<uint64_t> primes = primes_between((UINT64_C(1) << 62) - 3000, (UINT64_C(1) << 62) - 1);
  for (uint64_t p : primes_between(3001, 40000))
    primes.push_back(p);
  std::vector<std::vector<report>> owner;
  for (uint64_t p : primes)
    owner.push_back(reports_for(p));
  sieve_worker sharer{};
  start_worker(&sharer, *GetParam().path, &tables, &worker);
#ifdef KELVARIN_AVX2_PATH
  if (GetParam().path == &avx2_path)
    EXPECT_EQ(sharer.state.avx2->gaps, worker.state.avx2->gaps);
  else if (GetParam().path == &avx512_path)
    EXPECT_EQ(sharer.state.avx512->list.gaps, worker.state.avx512->list.gaps);
  else
#endif
    EXPECT_EQ(sharer.state.walk[0], worker.state.walk[0]);
  std::vector<std::vector<report>> shared;
  for (uint64_t p : primes)
    shared.push_back(reports_for(p, &sharer));
  stop_worker(&sharer);
  EXPECT_EQ(shared, owner);
  std::vector<std::vector<report>> after;
  for (uint64_t p : primes)
    after.push_back(reports_for(p));
  EXPECT_EQ(after, owner);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, SievePath, ::testing::ValuesIn(code_paths),
                         [](const ::testing::TestParamInfo<code_path_under_test> &param) { return param.param.name; });

// The walk itself, on a hand-made table where every gap power is 1, so
// the residues stand still: it stops only at a full 64-bit match.
TEST(WalkPairs, MatchesOnlyTheFull64BitResidue)
{
  const uint64_t p = (UINT64_C(1) << 40) + 15;   // prime, far above 2^32
  ASSERT_TRUE(is_prime(p));
  uint64_t G[4] = {1, 1, 1, 1};
  alignas(64) pair_record table[6] = {};
  for (uint32_t r = 1; r <= 5; r++)
    table[r] = {1000 + r, 2000 + r, 0, 0};
  for (auto walk : {walk_pairs, walk_pairs_prefetch}) {
    mod_init(p);
    // Equal to the exponent of pair 2 only in the low 32 bits: no match.
    uint64_t residues[2] = {(UINT64_C(1) << 32) + 1003, 7};
    EXPECT_EQ(walk(G, table, residues, 4, p), -1);
    EXPECT_EQ(residues[0], (UINT64_C(1) << 32) + 1003);
    // A match at the lowest pair is found in the last step.
    residues[0] = 1001;
    EXPECT_EQ(walk(G, table, residues, 4, p), 0);
    EXPECT_EQ(walk(G, table, residues, 0, p), -1);
    // An upper match stops the walk as well.
    residues[0] = 5;
    residues[1] = 2003;
    EXPECT_EQ(walk(G, table, residues, 4, p), 2);
    mod_fini();
  }
}

TEST(WalkQuads, MatchesOnlyTheFull64BitResidue)
{
  if (!has_sse2())
    GTEST_SKIP() << "this processor has no SSE2";
  const uint64_t p = (UINT64_C(1) << 40) + 15;
  uint64_t G[4] = {1, 1, 1, 1};
  alignas(64) quad_record table[5] = {};
  for (uint32_t r = 1; r <= 4; r++)
    table[r] = {{100 + r, 200 + r, 300 + r, 400 + r}, {0, 0, 0, 0}};
  for (auto walk : {walk_quads, walk_quads_prefetch}) {
    mod_init(p);
    // Lane 2 equals the exponent of group 1 only in its low 32 bits.
    uint64_t residues[4] = {7, 8, (UINT64_C(1) << 32) + 302, 9};
    EXPECT_EQ(walk(3, G, table, residues, p), -1);
    EXPECT_EQ(residues[2], (UINT64_C(1) << 32) + 302);
    // Each lane stops the walk; the lowest group is reached in the last step.
    uint64_t lowest[4] = {101, 8, 9, 10};
    EXPECT_EQ(walk(3, G, table, lowest, p), 0);
    EXPECT_EQ(walk(0, G, table, lowest, p), -1);
    uint64_t top[4] = {7, 8, 9, 403};
    EXPECT_EQ(walk(3, G, table, top, p), 2);
    mod_fini();
  }
}
