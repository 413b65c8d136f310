// Both kernels of the AVX2 path against exact arithmetic: every divisor of
// every term found, in order; the residues of long walks exact at the edges
// of each kernel's range; targets planted at chosen entries seen by the
// vector test. Skipped on processors without AVX2 and FMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "app/cpu.h"
#include "core/walk_avx2.h"
#include "tests/support/exact_arith.h"

void PrintTo(const avx2_hit &h, std::ostream *out)
{
  *out << "{p=" << h.p << " pos=" << h.position << " sign=" << h.sign << "}";
}

namespace {

constexpr uint64_t two_32 = uint64_t{1} << 32, two_51 = uint64_t{1} << 51, two_62 = uint64_t{1} << 62;

// A prepared term set in the shape the path reads: ascending lists with
// dummy positions marked in the bitmaps.
struct term_set {
  uint32_t base;
  std::vector<uint32_t> list[2];
  std::vector<uint32_t> bitmap[2];

  avx2_terms view() const
  {
    avx2_terms t{base, {}, {}, {}};
    for (int s = 0; s < 2; s++) {
      t.exponents[s] = list[s].data();
      t.length[s] = static_cast<uint32_t>(list[s].size());
      t.skip[s] = bitmap[s].empty() ? nullptr : bitmap[s].data();
    }
    return t;
  }
  bool dummy(int s, uint32_t j) const { return !bitmap[s].empty() && ((bitmap[s][j / 32] >> (j % 32)) & 1); }
  uint32_t nmax() const
  {
    uint32_t top = 0;
    for (int s = 0; s < 2; s++)
      for (uint32_t j = 0; j < list[s].size(); j++)
        if (!dummy(s, j))
          top = std::max(top, list[s][j]);
    return top;
  }
};

// count exponents per chosen sign from n0 up, each kept with chance 1/keep,
// every dummy_every-th marked as a dummy (0: none).
term_set make_terms(uint32_t base, uint32_t n0, uint32_t count0, uint32_t count1, uint32_t keep,
                    uint32_t dummy_every, uint32_t seed)
{
  term_set t{base, {}, {}};
  std::mt19937 rng(seed);
  const uint32_t counts[2] = {count0, count1};
  for (int s = 0; s < 2; s++) {
    for (uint32_t n = n0; t.list[s].size() < counts[s]; n++)
      if (rng() % keep == 0)
        t.list[s].push_back(n);
    if (dummy_every != 0 && counts[s] > 0) {
      t.bitmap[s].assign(counts[s] / 32 + 2, 0);
      for (uint32_t j = 1; j + 1 < counts[s]; j += dummy_every)
        t.bitmap[s][j / 32] |= 1u << (j % 32);
    }
  }
  return t;
}

// What the path must report for one batch: every real term that p divides,
// by p, then sign, then position.
std::vector<avx2_hit> exact_hits(const term_set &t, const std::vector<uint64_t> &primes)
{
  std::vector<avx2_hit> want;
  for (uint64_t p : primes)
    for (int s = 0; s < 2; s++)
      for (uint32_t j = 0; j < t.list[s].size(); j++) {
        uint32_t n = t.list[s][j];
        uint64_t v = exact_mulmod(n % p, exact_powmod(t.base % p, n, p), p);
        if (!t.dummy(s, j) && (s == 0 ? v == 1 : v == p - 1))
          want.push_back({p, j, s});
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

using kernel = void (*)(avx2_walk &, const avx2_terms &, const uint64_t *, uint32_t, std::vector<avx2_hit> &);

// Runs the kernel over the primes in batches of up to `batch` and returns
// every hit.
std::vector<avx2_hit> run_batches(kernel k, avx2_walk &walk, const term_set &t, const std::vector<uint64_t> &primes,
                                  uint32_t batch)
{
  avx2_terms view = t.view();
  std::vector<avx2_hit> hits;
  for (size_t i = 0; i < primes.size(); i += batch) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(batch, primes.size() - i));
    k(walk, view, &primes[i], count, hits);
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
      e += (uint64_t{walk.gaps[slot]} + 1) * walk.unit;
    }
  }
  return n;
}

// The canonical residue a kernel left in lanes.saved[k][lane].
uint64_t saved_residue(const avx2_walk &walk, uint32_t k, uint32_t lane, bool fp)
{
  uint64_t bits = walk.lanes->saved[k][lane], p = walk.lanes->p[lane];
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

class WalkAvx2 : public ::testing::Test {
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
  uint32_t base, n0, count0, count1, keep, dummy_every;
  uint64_t first_prime;   // 0: just above nmax
  uint32_t primes, batch;
};

// Small primes, where terms have many divisors, in batches of every size.
const divisor_case divisor_cases[] = {
  {"both signs, base 3, even lengths", 3, 1000, 400, 400, 3, 0, 0, 64, 8},
  {"both signs, base 2, odd lengths, dummies", 2, 500, 301, 257, 2, 7, 0, 61, 8},
  {"one sign (+1), a batch of 5 with 3 padding lanes", 3, 2000, 0, 333, 5, 0, 0, 45, 5},
  {"one sign (-1), lone primes", 7, 100, 97, 0, 1, 0, 0, 9, 1},
  {"large base, primes of 30 bits", 1000003, 10000, 600, 600, 29, 5, 1000000000, 40, 8},
  {"both signs, one term list shared, 7-prime batches", 5, 3000, 250, 250, 1, 11, 0, 49, 7},
};

}  // namespace

TEST_F(WalkAvx2, BothKernelsFindEveryDivisorInOrder)
{
  for (const divisor_case &c : divisor_cases) {
    term_set t = make_terms(c.base, c.n0, c.count0, c.count1, c.keep, c.dummy_every, c.n0 + c.keep);
    uint64_t first = c.first_prime != 0 ? c.first_prime : t.nmax() + 1;
    std::vector<uint64_t> primes = primes_from(first, c.primes);
    std::vector<avx2_hit> want = exact_hits(t, primes);
    setup_walk_avx2(walk, t.view());
    EXPECT_EQ(run_batches(test_batch_int_avx2, walk, t, primes, c.batch), want) << c.what << ": int kernel";
    EXPECT_EQ(run_batches(test_batch_avx2, walk, t, primes, c.batch), want) << c.what << ": either kernel";
    // The fma kernel takes only primes above 2*nmax.
    std::vector<uint64_t> upper;
    for (uint64_t p : primes)
      if (p > 2 * uint64_t{t.nmax()})
        upper.push_back(p);
    if (c.first_prime == 0)
      upper = primes_from(2 * uint64_t{t.nmax()} + 1, c.primes);
    EXPECT_EQ(run_batches(test_batch_fma_avx2, walk, t, upper, c.batch), exact_hits(t, upper))
      << c.what << ": fma kernel";
    if (c.first_prime == 0) {
      EXPECT_FALSE(want.empty()) << c.what << ": a case without any divisor proves little";
    }
    free_walk_avx2(walk);
  }
}

TEST_F(WalkAvx2, KernelChoiceFollowsTheBounds)
{
  term_set t = make_terms(3, 1000, 40, 40, 2, 0, 1);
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
TEST_F(WalkAvx2, ResiduesAndTablesExactAtTheEdges)
{
  term_set t = make_terms(3, 100000, 5000, 5000, 29, 13, 7);
  std::vector<uint64_t> around_32 = primes_below(two_32, 4), above_32 = primes_from(two_32, 4);
  around_32.insert(around_32.end(), above_32.begin(), above_32.end());
  std::vector<uint64_t> around_51 = primes_below(two_51, 4), above_51 = primes_from(two_51, 4);
  around_51.insert(around_51.end(), above_51.begin(), above_51.end());
  const edge_case cases[] = {
    {"fma: just above 2*nmax", primes_from(2 * uint64_t{t.nmax()} + 1, 8), true},
    {"fma: around 2^32", around_32, true},
    {"fma: the largest primes below 2^51", primes_below(two_51, 8), true},
    {"int: just above nmax", primes_from(t.nmax() + 1, 8), false},
    {"int: around 2^32", around_32, false},
    {"int: around 2^51", around_51, false},
    {"int: the largest primes below 2^62", primes_below(two_62, 8), false},
    {"int: three primes below 2^62, five padding lanes", primes_below(two_62, 3), false},
  };
  setup_walk_avx2(walk, t.view());
  std::vector<uint64_t> n = slot_exponents(walk);
  avx2_terms view = t.view();
  for (const edge_case &c : cases) {
    std::vector<avx2_hit> hits;
    uint32_t count = static_cast<uint32_t>(c.primes.size());
    (c.fma ? test_batch_fma_avx2 : test_batch_int_avx2)(walk, view, c.primes.data(), count, hits);
    EXPECT_EQ(hits, exact_hits(t, c.primes)) << c.what;
    size_t last_block = size_t{walk.steps - avx2_block} * avx2_segments;
    for (uint32_t lane = 0; lane < count; lane++) {
      uint64_t p = c.primes[lane], y = inverse_of(t.base, p);
      for (uint32_t k = 0; k < avx2_segments; k++)
        EXPECT_EQ(saved_residue(walk, k, lane, c.fma), exact_powmod(y, n[last_block + k], p))
          << c.what << ", lane " << lane << ", segment " << k;
      const uint64_t *rows = static_cast<const uint64_t *>(walk.table);
      for (uint32_t g = 0; g < walk.table_rows; g++) {
        uint64_t want = exact_powmod(y, uint64_t{g + 1} * walk.unit, p), got = rows[16 * g + lane];
        if (c.fma) {
          double d;
          memcpy(&d, &got, sizeof d);
          got = static_cast<uint64_t>(d);
        }
        ASSERT_EQ(got, want) << c.what << ", lane " << lane << ", row " << g;
      }
    }
  }
}

// Targets planted where a lane's residue really is: the vector test must
// see each one (as r = n or as r = p - n), in the right block and only there.
TEST_F(WalkAvx2, PlantedTargetsAreSeenInTheirBlocks)
{
  term_set t = make_terms(3, 100000, 3000, 3000, 29, 0, 9);
  setup_walk_avx2(walk, t.view());
  std::vector<uint64_t> n = slot_exponents(walk);
  uint32_t blocks = walk.steps / avx2_block;
  ASSERT_GE(blocks, 6u);
  const edge_case cases[] = {
    {"fma near 2^32", primes_from(two_32 - 200, 8), true},
    {"fma below 2^51", primes_below(two_51, 8), true},
    {"int above 2^51", primes_from(two_51, 8), false},
    {"int below 2^62", primes_below(two_62, 8), false},
  };
  avx2_terms view = t.view();
  for (const edge_case &c : cases) {
    std::vector<avx2_hit> hits;
    (c.fma ? test_batch_fma_avx2 : test_batch_int_avx2)(walk, view, c.primes.data(), 8, hits);
    // Plants: (step, segment, lane, as p - r), in blocks 0, 2, 3 and the last.
    struct plant {
      uint32_t step, segment, lane;
      bool negated;
    };
    const plant plants[] = {
      {0, 0, 0, false},                                   // the very first entry
      {2 * avx2_block + 5, 1, 3, true},                   // lane 3, top of the first vector
      {3 * avx2_block + avx2_block - 1, 2, 4, false},     // the last step of a block
      {walk.steps - 1, 3, 7, true},                       // the last slot of all
    };
    std::vector<double> keep_fma(walk.target_fma, walk.target_fma + n.size());
    std::vector<uint64_t> keep_int(walk.target_int, walk.target_int + n.size());
    for (const plant &pl : plants) {
      size_t slot = size_t{pl.step} * avx2_segments + pl.segment;
      uint64_t p = c.primes[pl.lane], r = exact_powmod(inverse_of(t.base, p), n[slot], p);
      uint64_t target = pl.negated ? p - r : r;
      // The fma test takes targets below p/2: the smaller of r and p - r.
      walk.target_fma[slot] = static_cast<double>(std::min(r, p - r));
      walk.target_int[slot] = target;
    }
    EXPECT_EQ(c.fma ? walk_only_fma_avx2(walk) : walk_only_int_avx2(walk), 4u) << c.what;
    std::copy(keep_fma.begin(), keep_fma.end(), walk.target_fma);
    std::copy(keep_int.begin(), keep_int.end(), walk.target_int);
    EXPECT_EQ(c.fma ? walk_only_fma_avx2(walk) : walk_only_int_avx2(walk), 0u) << c.what << ", nothing planted";
  }
}

TEST_F(WalkAvx2, MergedListHoldsEveryExponentOnceInTenBytesAStep)
{
  // Shared exponents, exponents of one sign only, and gaps far above the
  // average, which get dummies of their own.
  term_set t{3, {{10, 20, 30, 40, 50, 60, 70000}, {10, 25, 30, 45, 60, 80}}, {}};
  setup_walk_avx2(walk, t.view());
  EXPECT_EQ(walk.unit, 5u);
  std::vector<uint64_t> n = slot_exponents(walk);
  std::vector<uint64_t> live;
  for (size_t slot = 0; slot < n.size(); slot++)
    if (walk.target_int[slot] != uint64_t{1} << 63) {
      EXPECT_EQ(walk.target_int[slot], n[slot]);
      EXPECT_EQ(walk.target_fma[slot], static_cast<double>(n[slot]));
      live.push_back(n[slot]);
    } else {
      EXPECT_EQ(walk.target_fma[slot], -1.0);
    }
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<uint64_t>{10, 20, 25, 30, 40, 45, 50, 60, 80, 70000}));
  for (uint32_t slot = 0; slot < n.size(); slot++)
    EXPECT_LE(walk.gaps[slot], avx2_max_gap_index);
  EXPECT_EQ(walk.steps % avx2_block, 0u);
  EXPECT_EQ(sizeof walk.gaps[0] + sizeof walk.target_int[0], 10u);
}
