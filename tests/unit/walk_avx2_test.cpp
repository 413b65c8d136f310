// The kernels of the AVX2 path and of the AVX-512 path (the same list in
// lanes twice as wide) against exact arithmetic: every divisor of every
// term found, in order; the residues of long walks exact at the edges of
// each kernel's range; targets planted at chosen entries seen by the vector
// test. Each width is skipped on processors without its instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/cpu.h"
#include "paths/sieve_path.h"
#include "paths/avx2/exact_avx2.h"
#include "paths/avx2/walk_avx2.h"
#include "paths/avx512/walk_avx512.h"
#include "tests/support/exact_arith.h"

bool operator==(const sieve_hit &a, const sieve_hit &b)
{
  return a.p == b.p && a.position == b.position && a.sign == b.sign;
}

void PrintTo(const sieve_hit &h, std::ostream *out)
{
  *out << "{p=" << h.p << " pos=" << h.position << " sign=" << h.sign << "}";
}

namespace {

constexpr uint64_t two_32 = uint64_t{1} << 32, two_51 = uint64_t{1} << 51, two_62 = uint64_t{1} << 62;

// Term lists in the shape the path reads them.
struct term_set {
  uint32_t base;
  std::vector<uint32_t> list[2];

  term_tables view() const
  {
    term_tables t{base, 1, 0, {}, {}, {}, {}};
    for (int s = 0; s < 2; s++) {
      t.length[s] = static_cast<uint32_t>(list[s].size());
      t.exponents[s] = t.length[s] > 0 ? list[s].data() : nullptr;
    }
    return t;
  }
  uint32_t nmax() const
  {
    uint32_t top = 0;
    for (int s = 0; s < 2; s++)
      if (!list[s].empty())
        top = std::max(top, list[s].back());
    return top;
  }
};

// count exponents per chosen sign from n0 up, each kept with chance 1/keep.
term_set make_terms(uint32_t base, uint32_t n0, uint32_t count0, uint32_t count1, uint32_t keep, uint32_t seed)
{
  term_set t{base, {}};
  std::mt19937 rng(seed);
  const uint32_t counts[2] = {count0, count1};
  for (int s = 0; s < 2; s++)
    for (uint32_t n = n0; t.list[s].size() < counts[s]; n++)
      if (rng() % keep == 0)
        t.list[s].push_back(n);
  return t;
}

// Where the generic path's walk reports position j of a list of n
// entries: the unpaired top term, then the pairs top down, lower first.
uint32_t generic_rank(uint32_t j, uint32_t n)
{
  uint32_t m = n / 2;
  return j == 2 * m ? 0 : 1 + 2 * (m - 1 - j % m) + j / m;
}

// What the path must report for a batch: every term that p divides, by p,
// then sign, then in the generic path's order.
std::vector<sieve_hit> exact_hits(const term_set &t, const std::vector<uint64_t> &primes)
{
  std::vector<sieve_hit> want;
  for (uint64_t p : primes)
    for (int s = 0; s < 2; s++) {
      uint32_t n = static_cast<uint32_t>(t.list[s].size());
      std::vector<sieve_hit> sign_hits;
      for (uint32_t j = 0; j < n; j++) {
        uint32_t e = t.list[s][j];
        uint64_t v = exact_mulmod(e % p, exact_powmod(t.base % p, e, p), p);
        if (s == 0 ? v == 1 : v == p - 1)
          sign_hits.push_back({p, j, s});
      }
      std::sort(sign_hits.begin(), sign_hits.end(), [&](const sieve_hit &a, const sieve_hit &b) {
        return generic_rank(a.position, n) < generic_rank(b.position, n);
      });
      want.insert(want.end(), sign_hits.begin(), sign_hits.end());
    }
  return want;
}

std::vector<uint64_t> primes_from(uint64_t start, uint32_t count)
{
  std::vector<uint64_t> primes;
  for (uint64_t p = start | 1; primes.size() < count; p += 2)
    if (is_prime(p))
      primes.push_back(p);
  return primes;
}

// The largest `count` primes below `top`, ascending.
std::vector<uint64_t> primes_below(uint64_t top, uint32_t count)
{
  std::vector<uint64_t> primes;
  for (uint64_t p = (top - 1) | 1; primes.size() < count; p -= 2)
    if (p < top && is_prime(p))
      primes.push_back(p);
  std::reverse(primes.begin(), primes.end());
  return primes;
}

// A walk of either width; a test uses the one of its parameter.
struct walks {
  avx2_walk narrow{};
  avx512_walk wide{};
};

using kernel = uint32_t (*)(walks &, const term_tables &, const uint64_t *, uint32_t, sieve_hit *);
using bare_walk = uint32_t (*)(walks &);

// One width of lanes over the merged list: its batch, its kernels and
// where it keeps a batch's primes, saved residues (segment k, lane i at
// saved[k*batch + i]) and table rows (row g: batch values, then their
// multipliers).
struct walk_width {
  const char *name;
  uint32_t batch;
  bool (*available)();
  void (*setup)(walks &, const term_tables &);
  void (*release)(walks &);
  avx2_walk &(*list)(walks &);
  kernel fma, integer, mod, either;
  bare_walk fma_only, int_only;
  const uint64_t *(*p)(walks &);
  uint64_t *(*saved)(walks &);
  const uint64_t *(*rows)(walks &);
};

#define WIDTH_KERNEL(f, member)                                                                     \
  [](walks &w, const term_tables &t, const uint64_t *p, uint32_t c, sieve_hit *h) { return f(w.member, t, p, c, h); }

const walk_width widths[] = {
  {"Avx2", avx2_batch, [] { return has_avx2(); },
   [](walks &w, const term_tables &t) { setup_walk_avx2(w.narrow, t); }, [](walks &w) { free_walk_avx2(w.narrow); },
   [](walks &w) -> avx2_walk & { return w.narrow; }, WIDTH_KERNEL(test_batch_fma_avx2, narrow),
   WIDTH_KERNEL(test_batch_int_avx2, narrow), WIDTH_KERNEL(test_batch_mod_avx2, narrow),
   WIDTH_KERNEL(test_batch_avx2, narrow), [](walks &w) { return walk_only_fma_avx2(w.narrow); },
   [](walks &w) { return walk_only_int_avx2(w.narrow); }, [](walks &w) -> const uint64_t * { return w.narrow.lanes->p; },
   [](walks &w) { return &w.narrow.lanes->saved[0][0]; },
   [](walks &w) { return static_cast<const uint64_t *>(w.narrow.table); }},
  {"Avx512", avx512_batch, [] { return has_avx512(); },
   [](walks &w, const term_tables &t) { setup_walk_avx512(w.wide, t); }, [](walks &w) { free_walk_avx512(w.wide); },
   [](walks &w) -> avx2_walk & { return w.wide.list; }, WIDTH_KERNEL(test_batch_fma_avx512, wide),
   WIDTH_KERNEL(test_batch_int_avx512, wide), WIDTH_KERNEL(test_batch_mod_avx512, wide),
   WIDTH_KERNEL(test_batch_avx512, wide), [](walks &w) { return walk_only_fma_avx512(w.wide); },
   [](walks &w) { return walk_only_int_avx512(w.wide); }, [](walks &w) -> const uint64_t * { return w.wide.lanes->p; },
   [](walks &w) { return &w.wide.lanes->saved[0][0]; },
   [](walks &w) { return static_cast<const uint64_t *>(w.wide.table); }},
};

[[maybe_unused]] void PrintTo(const walk_width &width, std::ostream *out)
{
  *out << width.name;
}

// Runs the kernel over the primes in batches of up to `batch` and returns
// every hit.
std::vector<sieve_hit> run_batches(kernel k, walks &walk, const term_set &t, const std::vector<uint64_t> &primes,
                                   uint32_t batch)
{
  term_tables view = t.view();
  std::vector<sieve_hit> hits, buffer(hit_capacity(view, batch));
  for (size_t i = 0; i < primes.size(); i += batch) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(batch, primes.size() - i));
    uint32_t found = k(walk, view, &primes[i], count, buffer.data());
    hits.insert(hits.end(), buffer.begin(), buffer.begin() + found);
  }
  return hits;
}

// The exponent at every slot of the walk, rebuilt from the segment starts
// and the gaps (0 where the segment has run out of entries).
std::vector<uint64_t> slot_exponents(const avx2_walk &walk)
{
  std::vector<uint64_t> n(size_t{walk.steps} * avx2_segments);
  for (uint32_t k = 0; k < avx2_segments; k++) {
    uint64_t e = walk.start[k];
    for (uint32_t j = 0; j < walk.steps; j++) {
      size_t slot = size_t{j} * avx2_segments + k;
      n[slot] = e;
      e += row_exponent(walk, gap_index(walk, slot));
    }
  }
  return n;
}

// The canonical residue a kernel left in segment k's saved residues.
uint64_t saved_residue(const walk_width &width, walks &walk, uint32_t k, uint32_t lane, bool fp)
{
  uint64_t bits = width.saved(walk)[k * width.batch + lane], p = width.p(walk)[lane];
  if (!fp)
    return bits;
  double d;
  memcpy(&d, &bits, sizeof d);
  int64_t x = static_cast<int64_t>(d);
  return x < 0 ? static_cast<uint64_t>(x + static_cast<int64_t>(p)) : static_cast<uint64_t>(x);
}

uint64_t inverse_of(uint32_t b, uint64_t p)
{
  return exact_powmod(b % p, p - 2, p);
}

// After a batch of `primes` (the walk's own lanes): every lane's residue
// at the start of the last block (n: slot_exponents) and every table row
// equal the exact powers of b^-1. Stops at the first wrong row.
void expect_tables_exact(const walk_width &width, walks &walk, const std::vector<uint64_t> &n, uint32_t base,
                         const std::vector<uint64_t> &primes, bool fp, const std::string &what)
{
  const avx2_walk &list = width.list(walk);
  const uint64_t *rows = width.rows(walk);
  size_t last_block = size_t{list.steps - avx2_block} * avx2_segments;
  for (uint32_t lane = 0; lane < primes.size(); lane++) {
    uint64_t p = primes[lane], y = inverse_of(base, p);
    for (uint32_t k = 0; k < avx2_segments; k++)
      EXPECT_EQ(saved_residue(width, walk, k, lane, fp), exact_powmod(y, n[last_block + k], p))
        << what << ", lane " << lane << ", segment " << k;
    for (uint32_t g = 0; g < list.table_rows; g++) {
      uint64_t want = exact_powmod(y, row_exponent(list, g), p), got = rows[2 * width.batch * g + lane];
      if (fp) {   // an exact integer in (-p, p)
        double d;
        memcpy(&d, &got, sizeof d);
        got = d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(d) + static_cast<int64_t>(p))
                    : static_cast<uint64_t>(d);
      }
      ASSERT_EQ(got, want) << what << ", lane " << lane << ", row " << g;
    }
  }
}

class VectorWalk : public ::testing::TestWithParam<walk_width> {
protected:
  void SetUp() override
  {
    if (!W.available())
      GTEST_SKIP() << "no " << W.name << " instructions on this processor";
  }
  void TearDown() override { W.release(walk); }
  // The merged list of the walk set up last.
  avx2_walk &list() { return W.list(walk); }
  const walk_width &W = GetParam();
  walks walk{};
};

// The merged list alone, which both widths walk.
class MergedList : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!has_avx2())
      GTEST_SKIP() << "no AVX2 and FMA on this processor";
  }
  void TearDown() override { free_walk_avx2(walk); }
  avx2_walk walk{};
};

struct divisor_case {
  const char *what;
  uint32_t base, n0, count0, count1, keep;
  uint64_t first_prime;   // 0: just above nmax
  uint32_t primes, batch;   // batch 0: the width's own
};

// Small primes, where terms have many divisors, in batches of every size.
const divisor_case divisor_cases[] = {
  {"both signs, base 3, even lengths", 3, 1000, 400, 400, 3, 0, 64, 0},
  {"both signs, base 2, odd lengths", 2, 500, 301, 257, 2, 0, 61, 0},
  {"both signs, base 2, a batch of 8 (half of 16 lanes)", 2, 500, 301, 257, 2, 0, 61, 8},
  {"one sign (+1), a batch of 5 with 3 padding lanes", 3, 2000, 0, 333, 5, 0, 45, 5},
  {"one sign (-1), lone primes", 7, 100, 97, 0, 1, 0, 9, 1},
  {"large base, primes of 30 bits", 1000003, 10000, 600, 600, 29, 1000000000, 40, 0},
  {"both signs on the same exponents, 7-prime batches", 5, 3000, 250, 250, 1, 0, 49, 7},
  {"both signs, base 3, 13-prime batches", 3, 1000, 400, 401, 3, 0, 64, 13},
  // 1*b + 1 = 2^31 - 1, a prime: the first segment starts at b^-1 = p - 1.
  {"the first segment's start b^-1 itself, a divisor at n = 1", 2147483646u, 1, 100, 100, 1, 2147483647u, 16, 0},
};

}  // namespace

TEST_P(VectorWalk, BothKernelsFindEveryDivisorInOrder)
{
  for (const divisor_case &c : divisor_cases) {
    uint32_t batch = std::min(c.batch == 0 ? W.batch : c.batch, W.batch);
    term_set t = make_terms(c.base, c.n0, c.count0, c.count1, c.keep, c.n0 + c.keep);
    uint64_t first = c.first_prime != 0 ? c.first_prime : t.nmax() + 1;
    std::vector<uint64_t> primes = primes_from(first, c.primes);
    std::vector<sieve_hit> want = exact_hits(t, primes);
    W.setup(walk, t.view());
    EXPECT_EQ(run_batches(W.integer, walk, t, primes, batch), want) << c.what << ": int kernel";
    EXPECT_EQ(run_batches(W.either, walk, t, primes, batch), want) << c.what << ": either kernel";
    // The fma kernel takes only primes above 2*nmax.
    std::vector<uint64_t> upper;
    for (uint64_t p : primes)
      if (p > 2 * uint64_t{t.nmax()})
        upper.push_back(p);
    if (c.first_prime == 0)
      upper = primes_from(2 * uint64_t{t.nmax()} + 1, c.primes);
    EXPECT_EQ(run_batches(W.fma, walk, t, upper, batch), exact_hits(t, upper))
      << c.what << ": fma kernel";
    if (c.first_prime == 0) {
      EXPECT_FALSE(want.empty()) << c.what << ": a case without any divisor proves little";
    }
    W.release(walk);
  }
}

namespace {

// The mod kernel of the small primes: batches below, around and above the
// exponents, each against exact arithmetic and in the path's order.
struct mod_case {
  const char *what;
  term_set terms;
  std::vector<uint64_t> primes;   // one batch, ascending
};

std::vector<mod_case> mod_cases()
{
  term_set base2 = make_terms(2, 1000, 300, 300, 3, 21);
  uint32_t top = base2.nmax();
  std::vector<mod_case> cases = {
    {"p = 3 and the next primes: a third of the terms hit", base2, {3, 5, 7, 11, 13, 17, 19, 23}},
    {"the largest primes below nmax", base2, primes_below(top, 8)},
    {"mixed lanes: p = 3, below nmax, above nmax, above 2*nmax", base2,
     {3, 101, primes_below(top, 1)[0], primes_from(top + 1, 1)[0], primes_from(2 * uint64_t{top} + 1, 1)[0]}},
    {"three primes, the other lanes padding", base2, {5, 1009, primes_below(top, 1)[0]}},
    {"one prime, the other lanes padding", base2, {7}},
  };
  // Sixteen lanes of small primes and primes around nmax.
  std::vector<uint64_t> sixteen = {3, 5, 7, 11, 13, 17, 19, 23};
  for (uint64_t p : primes_below(top, 4))
    sixteen.push_back(p);
  for (uint64_t p : primes_from(top + 1, 4))
    sixteen.push_back(p);
  cases.push_back({"sixteen primes from 3 to above nmax", base2, sixteen});
  // Exponents that are multiples of the primes (n = 0 mod p matches
  // nothing) among others, so that the same primes also hit.
  term_set multiples = make_terms(2, 1000, 200, 200, 5, 22);
  for (uint64_t p : {1009u, 1013u, 1019u})
    for (uint32_t k = 1; k <= 40; k++)
      multiples.list[(k % 2)].push_back(static_cast<uint32_t>(p * k));
  for (auto &list : multiples.list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  cases.push_back({"primes dividing many exponents", multiples, {3, 5, 1009, 1013, 1019}});
  // Exponents just below 2^32: n/p is formed in doubles.
  term_set high = make_terms(5, 4294900000u, 200, 200, 7, 23);
  cases.push_back({"exponents near 2^32, small primes", high, {3, 7, 11, 13, 17, 19, 23, 29}});
  cases.push_back({"exponents near 2^32, small primes beside primes near 2^31 and 2^32", high,
                   {3, 7, primes_below(uint64_t{1} << 31, 2)[0], primes_below(uint64_t{1} << 31, 2)[1],
                    primes_from(uint64_t{1} << 31, 1)[0], primes_below(high.nmax(), 1)[0],
                    primes_from(uint64_t{high.nmax()} + 1, 1)[0]}});
  return cases;
}

}  // namespace

TEST_P(VectorWalk, ModKernelFindsEveryDivisorAtAnyPrime)
{
  for (const mod_case &c : mod_cases()) {
    W.setup(walk, c.terms.view());
    std::vector<sieve_hit> want = exact_hits(c.terms, c.primes);
    EXPECT_EQ(run_batches(W.mod, walk, c.terms, c.primes, W.batch), want) << c.what;
    EXPECT_FALSE(want.empty()) << c.what << ": a case without any divisor proves little";
    W.release(walk);
  }
}

// A sparse list keeps gaps of more than 256 units: its gap indices take two
// bytes, and every kernel walks them as exactly as one-byte indices.
TEST_P(VectorWalk, SparseListsWalkTwoByteGapIndices)
{
  term_set t = make_terms(2, 1000, 3000, 3000, 600, 24);
  W.setup(walk, t.view());
  ASSERT_EQ(list().gap_bytes, 2u) << list().table_rows << " table rows";
  uint64_t top = t.nmax();
  std::vector<uint64_t> small = {101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151};
  std::vector<uint64_t> above = primes_from(top + 1, 16), far = primes_from(2 * top + 1, 16);
  std::vector<sieve_hit> want = exact_hits(t, small);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(run_batches(W.mod, walk, t, small, W.batch), want) << "mod kernel";
  EXPECT_EQ(run_batches(W.integer, walk, t, above, W.batch), exact_hits(t, above)) << "int kernel";
  EXPECT_EQ(run_batches(W.fma, walk, t, far, W.batch), exact_hits(t, far)) << "fma kernel";
  uint32_t wide = 0;
  for (size_t slot = 0; slot < size_t{list().steps} * avx2_segments; slot++)
    wide += gap_index(list(), slot) > UINT8_MAX;
  EXPECT_GT(wide, 0u) << "no gap index above one byte";
}

TEST_F(MergedList, KernelChoiceFollowsTheBounds)
{
  term_set t = make_terms(3, 1000, 40, 40, 2, 1);
  setup_walk_avx2(walk, t.view());
  uint64_t nmax = t.nmax();
  EXPECT_EQ(walk.nmax, nmax);
  EXPECT_FALSE(fma_kernel_fits_avx2(walk, nmax + 2, 3 * nmax));   // p <= 2*nmax: r and p - r may collide
  EXPECT_TRUE(fma_kernel_fits_avx2(walk, 2 * nmax + 1, two_51 - 1));
  EXPECT_FALSE(fma_kernel_fits_avx2(walk, 2 * nmax + 1, two_51 + 1));
}

struct edge_case {
  const char *what;
  std::vector<uint64_t> primes;
  bool fma;
};

// Long walks at the edges of each kernel's range: every lane's residue at
// the start of the last block, and every table row, equal exact powers.
TEST_P(VectorWalk, ResiduesAndTablesExactAtTheEdges)
{
  const uint32_t full = W.batch;
  term_set t = make_terms(3, 100000, 5000, 5001, 29, 7);
  std::vector<uint64_t> around_32 = primes_below(two_32, full / 2), above_32 = primes_from(two_32, full / 2);
  around_32.insert(around_32.end(), above_32.begin(), above_32.end());
  std::vector<uint64_t> around_51 = primes_below(two_51, full / 2), above_51 = primes_from(two_51, full / 2);
  around_51.insert(around_51.end(), above_51.begin(), above_51.end());
  const edge_case cases[] = {
    {"fma: just above 2*nmax", primes_from(2 * uint64_t{t.nmax()} + 1, full), true},
    {"fma: around 2^32", around_32, true},
    {"fma: the largest primes below 2^51", primes_below(two_51, full), true},
    {"int: just above nmax", primes_from(t.nmax() + 1, full), false},
    {"int: around 2^32", around_32, false},
    {"int: around 2^51", around_51, false},
    {"int: the largest primes below 2^62", primes_below(two_62, full), false},
    {"int: three primes below 2^62, the other lanes padding", primes_below(two_62, 3), false},
  };
  W.setup(walk, t.view());
  std::vector<uint64_t> n = slot_exponents(list());
  term_tables view = t.view();
  for (const edge_case &c : cases) {
    std::vector<sieve_hit> hits(hit_capacity(view, full));
    uint32_t count = static_cast<uint32_t>(c.primes.size());
    uint32_t found = (c.fma ? W.fma : W.integer)(walk, view, c.primes.data(), count, hits.data());
    hits.resize(found);
    EXPECT_EQ(hits, exact_hits(t, c.primes)) << c.what;
    expect_tables_exact(W, walk, n, t.base, c.primes, c.fma, c.what);
  }
}

// The start powers and rows of every base: b^-1 from the lanes' first
// division in doubles where b is below every lane, then from the list's
// table of cofactors (bases up to fma_cofactor_bases) or lane by lane, and
// all of it lane by lane where b is not below every lane; bases up to
// 2^32 - 1, primes from just above the base to just below 2^51, and the
// mod kernel's batches straddling the base.
TEST_P(VectorWalk, TablesExactForEveryBase)
{
  const uint32_t full = W.batch, half = full / 2;
  struct base_case {
    const char *what;
    uint32_t base;
    std::vector<uint64_t> primes;   // one batch, ascending
    bool fma;                       // else the mod kernel
  };
  auto straddling = [&](uint64_t b) {
    std::vector<uint64_t> primes = primes_below(b, half), above = primes_from(b + 1, full - half);
    primes.insert(primes.end(), above.begin(), above.end());
    return primes;
  };
  const uint32_t prime32 = 4294967291u, all32 = 4294967295u;
  const base_case cases[] = {
    {"base 2 below 2^51", 2, primes_below(two_51, full), true},
    {"base 3 below 2^51", 3, primes_below(two_51, full), true},
    {"base 1021, primes just above it", 1021, primes_from(1022, full), false},
    {"base 1000 around 2^40", 1000, primes_from(uint64_t{1} << 40, full), true},
    {"the largest base of the cofactor table below 2^51", fma_cofactor_bases, primes_below(two_51, full), true},
    {"the smallest base above the cofactor table", fma_cofactor_bases + 1, primes_below(two_51, full), true},
    {"the largest base of the cofactor table, primes on both sides of it", fma_cofactor_bases,
     straddling(fma_cofactor_bases), false},
    {"largest 32-bit prime base, primes just above it (quotient 1)", prime32, primes_from(uint64_t{prime32} + 1, full),
     true},
    {"largest 32-bit prime base below 2^51", prime32, primes_below(two_51, full), true},
    {"base 2^32 - 1, primes just above it", all32, primes_from(uint64_t{all32} + 1, full), true},
    {"base 2^32 - 1 below 2^51", all32, primes_below(two_51, full), true},
    {"base 2^32 - 2 around 2^40", all32 - 1, primes_from(uint64_t{1} << 40, full), true},
    {"base 1000003, primes on both sides of it", 1000003, straddling(1000003), false},
    {"base 2^32 - 1, primes on both sides of it", all32, straddling(all32), false},
    {"base 3, primes from 5", 3, primes_from(5, full), false},
  };
  for (const base_case &c : cases) {
    term_set t = make_terms(c.base, 100, 150, 150, 3, c.base % 1000);
    ASSERT_TRUE(!c.fma || c.primes[0] > 2 * uint64_t{t.nmax()}) << c.what;
    W.setup(walk, t.view());
    std::vector<uint64_t> n = slot_exponents(list());
    term_tables view = t.view();
    std::vector<sieve_hit> hits(hit_capacity(view, full));
    uint32_t found = (c.fma ? W.fma : W.mod)(walk, view, c.primes.data(), full, hits.data());
    hits.resize(found);
    EXPECT_EQ(hits, exact_hits(t, c.primes)) << c.what;
    expect_tables_exact(W, walk, n, t.base, c.primes, true, c.what);
    W.release(walk);
  }
}

// Lists whose gaps are far wider than the table: a term far above the
// rest, a short list spread over most of 2^32, a dense list with a few huge
// gaps. Each huge gap takes a row of its own (no dummy per 4096 units), and
// every kernel's residues at the start of the last block, every table row
// and every divisor stay exact.
TEST_P(VectorWalk, WideGapsTakeRowsOfTheirOwn)
{
  const uint32_t full = W.batch;
  struct wide_case {
    const char *what;
    term_set terms;
  };
  std::vector<wide_case> cases;
  term_set far{3, {}};
  for (uint32_t n = 1000; n <= 20000; n += 1000)
    far.list[1].push_back(n);
  far.list[1].push_back(660945659);
  cases.push_back({"one term far above the rest", far});
  term_set spread{2, {}};
  std::mt19937 rng(31);
  for (int s = 0; s < 2; s++) {
    for (int i = 0; i < 6; i++)
      spread.list[s].push_back(2 + rng() % 4000000000u);
    std::sort(spread.list[s].begin(), spread.list[s].end());
  }
  cases.push_back({"a short list spread over most of 2^32", spread});
  term_set gaps = make_terms(5, 100000, 300, 300, 29, 41);
  for (uint32_t n : {200000003u, 200000010u, 3500000001u})
    gaps.list[n % 2].push_back(n);
  cases.push_back({"a dense list with a few huge gaps", gaps});

  for (const wide_case &w : cases) {
    const term_set &t = w.terms;
    term_tables view = t.view();
    W.setup(walk, view);
    size_t terms = t.list[0].size() + t.list[1].size();
    EXPECT_LT(list().entries, 2 * terms + 100) << w.what << ": dummies along the huge gaps";
    EXPECT_GT(list().table_rows, list().dense_rows) << w.what << ": no row of its own";
    std::vector<uint64_t> n = slot_exponents(list());
    const edge_case kernels[] = {
      {"fma above 2*nmax", primes_from(2 * uint64_t{t.nmax()} + 1, full), true},
      {"fma below 2^51", primes_below(two_51, full), true},
      {"int above nmax", primes_from(uint64_t{t.nmax()} + 1, full), false},
      {"int below 2^62", primes_below(two_62, full), false},
    };
    for (const edge_case &c : kernels) {
      std::vector<sieve_hit> hits(hit_capacity(view, full));
      uint32_t found = (c.fma ? W.fma : W.integer)(walk, view, c.primes.data(), full, hits.data());
      hits.resize(found);
      EXPECT_EQ(hits, exact_hits(t, c.primes)) << w.what << ", " << c.what;
      expect_tables_exact(W, walk, n, t.base, c.primes, c.fma, std::string(w.what) + ", " + c.what);
    }
    // Small primes divide many terms: the mod kernel's hits through the same rows.
    std::vector<uint64_t> small;
    for (uint64_t p = 3; small.size() < 3 * full; p += 2)
      if (is_prime(p) && t.base % p != 0)
        small.push_back(p);
    std::vector<sieve_hit> want = exact_hits(t, small);
    EXPECT_FALSE(want.empty()) << w.what;
    EXPECT_EQ(run_batches(W.mod, walk, t, small, W.batch), want) << w.what << ", mod kernel";
    W.release(walk);
  }
}

// Targets planted where a lane's residue really is: the vector test must
// see each one (as r = n or as r = p - n), in the right block and only there.
TEST_P(VectorWalk, PlantedTargetsAreSeenInTheirBlocks)
{
  const uint32_t full = W.batch, half = full / 2;
  term_set t = make_terms(3, 100000, 3000, 3000, 29, 9);
  W.setup(walk, t.view());
  avx2_walk &walk_list = list();
  std::vector<uint64_t> n = slot_exponents(walk_list);
  uint32_t blocks = walk_list.steps / avx2_block;
  ASSERT_GE(blocks, 6u);
  const edge_case cases[] = {
    {"fma near 2^32", primes_from(two_32 - 200, full), true},
    {"fma below 2^51", primes_below(two_51, full), true},
    {"int above 2^51", primes_from(two_51, full), false},
    {"int below 2^62", primes_below(two_62, full), false},
  };
  term_tables view = t.view();
  for (const edge_case &c : cases) {
    std::vector<sieve_hit> hits(hit_capacity(view, full));
    (c.fma ? W.fma : W.integer)(walk, view, c.primes.data(), full, hits.data());
    // Plants: (step, segment, lane, as p - r), in blocks 0, 2, 3 and the last.
    struct plant {
      uint32_t step, segment, lane;
      bool negated;
    };
    const plant plants[] = {
      {0, 0, 0, false},                                   // the very first entry
      {2 * avx2_block + 5, 1, half - 1, true},            // the top lane of the first vector
      {3 * avx2_block + avx2_block - 1, 2, half, false},  // the last step of a block
      {walk_list.steps - 1, 3, full - 1, true},           // the last slot of all
    };
    std::vector<double> keep_fma(walk_list.target_fma, walk_list.target_fma + n.size());
    int_targets_avx2(walk_list);
    std::vector<uint64_t> keep_int(walk_list.target_int, walk_list.target_int + n.size());
    for (const plant &pl : plants) {
      size_t slot = size_t{pl.step} * avx2_segments + pl.segment;
      uint64_t p = c.primes[pl.lane], r = exact_powmod(inverse_of(t.base, p), n[slot], p);
      uint64_t target = pl.negated ? p - r : r;
      // The fma test takes targets below p/2: the smaller of r and p - r.
      walk_list.target_fma[slot] = static_cast<double>(std::min(r, p - r));
      walk_list.target_int[slot] = target;
    }
    EXPECT_EQ((c.fma ? W.fma_only : W.int_only)(walk), 4u) << c.what;
    std::copy(keep_fma.begin(), keep_fma.end(), walk_list.target_fma);
    std::copy(keep_int.begin(), keep_int.end(), walk_list.target_int);
    EXPECT_EQ((c.fma ? W.fma_only : W.int_only)(walk), 0u) << c.what << ", nothing planted";
  }
}

// Just below 2^51 a product may lie beyond p/2, where the short test |x| = n
// would miss the target n = p - |x|: the fma kernel must fold there. Batch
// after batch, a residue beyond p/2 at the start of the last block gets a
// planted target, which the walk must see.
TEST_P(VectorWalk, FmaKernelFoldsWhereProductsPassHalfOfP)
{
  const uint32_t full = W.batch;
  term_set t = make_terms(3, 100000, 3000, 3000, 29, 9);
  W.setup(walk, t.view());
  avx2_walk &walk_list = list();
  term_tables view = t.view();
  std::vector<sieve_hit> hits(hit_capacity(view, full));
  std::vector<uint64_t> primes = primes_below(two_51, full * 64);
  size_t last_block = size_t{walk_list.steps - avx2_block} * avx2_segments;
  uint32_t planted = 0;
  for (size_t b = 0; b + full <= primes.size() && planted < 3; b += full) {
    W.fma(walk, view, &primes[b], full, hits.data());
    for (uint32_t k = 0; k < avx2_segments; k++)
      for (uint32_t lane = 0; lane < full; lane++) {
        double x;
        memcpy(&x, &W.saved(walk)[k * full + lane], sizeof x);
        double p = static_cast<double>(primes[b + lane]), keep = walk_list.target_fma[last_block + k];
        if (std::fabs(x) <= p / 2 || W.fma_only(walk) != 0)
          continue;
        walk_list.target_fma[last_block + k] = p - std::fabs(x);
        EXPECT_EQ(W.fma_only(walk), 1u) << "p = " << primes[b + lane] << ", segment " << k;
        walk_list.target_fma[last_block + k] = keep;
        planted++;
      }
  }
  EXPECT_GE(planted, 1u) << "no residue beyond p/2 at the start of a last block";
}

TEST_F(MergedList, HoldsEveryExponentOnceInNineBytesAStep)
{
  // Shared exponents, exponents of one sign only, and gaps far above the
  // average, which get dummies of their own.
  term_set t{3, {{10, 20, 30, 40, 50, 60, 70000}, {10, 25, 30, 45, 60, 80}}};
  setup_walk_avx2(walk, t.view());
  EXPECT_EQ(walk.unit, 5u);
  std::vector<uint64_t> n = slot_exponents(walk);
  std::vector<uint64_t> live;
  EXPECT_EQ(walk.target_int, nullptr) << "the int targets before any batch of the int kernel";
  int_targets_avx2(walk);
  for (size_t slot = 0; slot < n.size(); slot++)
    if (walk.target_int[slot] != uint64_t{1} << 63) {
      EXPECT_EQ(walk.target_int[slot], n[slot]);
      EXPECT_EQ(walk.target_fma[slot], static_cast<double>(n[slot]));
      live.push_back(n[slot]);
    } else {
      EXPECT_TRUE(std::isnan(walk.target_fma[slot])) << "slot " << slot;
    }
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<uint64_t>{10, 20, 25, 30, 40, 45, 50, 60, 80, 70000}));
  for (uint32_t slot = 0; slot < n.size(); slot++)
    EXPECT_LE(gap_index(walk, slot), avx2_max_gap_index);
  // The one long gap (13983 units) costs neither a table of 4096 rows nor
  // a thousand dummies.
  EXPECT_LT(walk.table_rows, 200u);
  EXPECT_LT(walk.entries, 200u);
  EXPECT_EQ(walk.steps % avx2_block, 0u);
  EXPECT_EQ(walk.gap_bytes, 1u) << "a table of fewer than 256 rows";
  EXPECT_EQ(walk.gap_bytes + sizeof walk.target_fma[0], 9u);
}

INSTANTIATE_TEST_SUITE_P(Width, VectorWalk, ::testing::ValuesIn(widths),
                         [](const ::testing::TestParamInfo<walk_width> &param) { return param.param.name; });

// The set-up's products and multipliers by a modulus's reciprocal, against
// 128-bit arithmetic: moduli of every width the kernels take and beyond
// (the shift of the reciprocal from 63 down to 0), operands at their edges
// and at random.
TEST(ExactDivisor, ProductsAndMultipliersAreExact)
{
  const uint64_t moduli[] = {3, 5, 65521, two_32 - 5, two_32 + 15, two_51 - 129, two_62 - 57, two_62 + 135,
                             (uint64_t{1} << 63) - 25, (uint64_t{1} << 63) + 29, ~uint64_t{0} - 58};
  std::mt19937_64 rng(62);
  for (uint64_t p : moduli) {
    const exact_divisor d = exact_divisor_of(p);
    std::vector<uint64_t> values = {0, 1, 2, p / 2, p - 2, p - 1};
    for (int k = 0; k < 200; k++)
      values.push_back(rng() % p);
    for (uint64_t a : values) {
      const uint64_t want = static_cast<uint64_t>((static_cast<unsigned __int128>(a) << 64) / p);
      ASSERT_EQ(shoup_multiplier(a, d), want) << a << " mod " << p;
      ASSERT_EQ(shoup_multiplier(a, p), want) << a << " mod " << p;
      for (uint64_t b : {uint64_t{1}, p - 1, values[static_cast<size_t>(rng() % values.size())]})
        ASSERT_EQ(mulmod_exact(a, b, d), exact_mulmod(a, b, p)) << a << "*" << b << " mod " << p;
    }
  }
}
