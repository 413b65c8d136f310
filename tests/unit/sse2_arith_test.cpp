/*
 * Checks the two-lane SSE2 product and the SSE2 power against the scalar mulmod and powmod, and a
 * sample of the products against exact arithmetic as well. A modulus is set with mod_init before
 * either side computes and released with mod_fini before the results are compared. The random
 * draws come from a fixed seed, so a failing case comes back on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/cpu.h"
#include "arith/modmath.h"
#include "arith/powmod_sse2.h"
#include "arith/sse2_lanes.h"
#include "tests/support/exact_arith.h"

namespace {

constexpr uint64_t largest_prime = (UINT64_C(1) << 62) - 57;

// Moduli of every size up to 2^62, and operands with the edges 0, 1, p-2
// and p-1 drawn often.
struct draws {
  std::mt19937_64 rng{20261222};
  // Sets the top bit of a width from 2 to 62 bits, fills the rest at random and forces the low
  // bit, so moduli are odd but need not be prime. Width 2 gives 2 | 1 = 3, the smallest.
  uint64_t modulus()
  {
    int bits = 2 + static_cast<int>(rng() % 61);
    uint64_t top = UINT64_C(1) << (bits - 1);
    uint64_t p = top | (rng() & (top - 1)) | 1;
    return p < 3 ? 3 : p;
  }
  // Half of the draws are edges. A modulus of at least 3 keeps p - 2 from wrapping.
  uint64_t operand(uint64_t p)
  {
    switch (rng() % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return p - 1;
    case 3: return p - 2;
    default: return rng() % p;
    }
  }
};

// Two products r*f mod p in the lanes, with the walk's quotient estimates.
KELVARIN_SSE2 void lane_products(const uint64_t r[2], const uint64_t f[2], uint64_t p, uint64_t out[2])
{
  alignas(16) uint64_t q[2];
  // Takes no modulus as argument, so mod_init(p) must have run before this function is called.
  x87_real inv = x87_inv_p();
  x87_quotient_via_scale(q[0], r[0], f[0], inv);
  x87_quotient_via_scale(q[1], r[1], f[1], inv);
  __m128i result = mulmod_lanes_sse2(load_pair_sse2(&r[0], &r[1]), load_pair_sse2(&f[0], &f[1]),
                                     load_pair_sse2(&q[0], &q[1]), _mm_set1_epi64x(static_cast<long long>(p)));
  store_pair_sse2(&out[0], &out[1], result);
}

// The SSE2 instructions run only where the processor has them: elsewhere
// each test skips instead of dying of SIGILL.
class Sse2Arithmetic : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!has_sse2())
      GTEST_SKIP() << "this processor has no SSE2";
  }
};

}  // namespace

TEST_F(Sse2Arithmetic, LaneProductsEqualMulmod)
{
  draws d;
  for (int i = 0; i < 300000; i++) {
    uint64_t p = i % 97 == 0 ? largest_prime : d.modulus();
    uint64_t r[2] = {d.operand(p), d.operand(p)}, f[2] = {d.operand(p), d.operand(p)}, got[2];
    mod_init(p);
    lane_products(r, f, p, got);
    uint64_t want0 = mulmod(r[0], f[0], p), want1 = mulmod(r[1], f[1], p);
    // Released before the assertions, because a failing ASSERT returns from the test at once and
    // would skip it.
    mod_fini();
    ASSERT_EQ(got[0], want0) << r[0] << "*" << f[0] << " mod " << p;
    ASSERT_EQ(got[1], want1) << r[1] << "*" << f[1] << " mod " << p;
    if (i % 1000 == 0) {
      ASSERT_EQ(want0, exact_mulmod(r[0], f[0], p));
    }
  }
}

TEST_F(Sse2Arithmetic, PowmodEqualsThePlainPower)
{
  struct power_case { uint64_t base, e, p, result; };
  // Results known without powmod: (p-1)^2 is 1 mod p, and 2^61 lies below largest_prime, so it
  // comes back unreduced.
  const power_case cases[] = {
    {5, 0, 7, 1},
    {5, 1, 7, 5},
    {largest_prime - 1, 2, largest_prime, 1},
    {2, 61, largest_prime, UINT64_C(1) << 61},
    {3, 1000, 1000003, exact_powmod(3, 1000, 1000003)},
  };
  for (const power_case &c : cases) {
    mod_init(c.p);
    EXPECT_EQ(powmod_sse2(c.base, c.e, c.p), c.result) << c.base << "^" << c.e << " mod " << c.p;
    mod_fini();
  }
  draws d;
  for (int i = 0; i < 20000; i++) {
    uint64_t p = i % 50 == 0 ? largest_prime : d.modulus();
    // The random shift of 0 to 63 spreads the exponents over all bit lengths; a shift of 63 leaves
    // just 0 or 1.
    uint64_t base = d.operand(p), e = d.rng() >> (d.rng() % 64);
    mod_init(p);
    uint64_t got = powmod_sse2(base, e, p), want = powmod(base, e, p);
    mod_fini();
    ASSERT_EQ(got, want) << base << "^" << e << " mod " << p;
  }
}
