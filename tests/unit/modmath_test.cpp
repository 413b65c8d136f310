#include <gtest/gtest.h>

#include <sched.h>
#include <x86intrin.h>

#include <cstdint>
#include <random>
#include <vector>

#include "arith/modmath.h"
#include "tests/support/exact_arith.h"

namespace {

constexpr uint64_t largest_prime = (UINT64_C(1) << 62) - 57;   // below 2^62
constexpr uint64_t two_62 = UINT64_C(1) << 62;

uint16_t control_word()
{
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw) : : "memory");
  return cw;
}

void set_control_word(uint16_t cw)
{
  asm volatile("fldcw %0" : : "m"(cw) : "memory");
}

// Random moduli of every size from 2 to 62 bits (and 2^62 itself), with
// operands drawn so that the edges 0, 1, p-2 and p-1 come up often.
struct random_cases {
  std::mt19937_64 rng{20260122};

  uint64_t modulus()
  {
    int bits = 2 + static_cast<int>(rng() % 62);          // 2..63 -> p up to 2^62
    if (bits == 63)
      return two_62;
    uint64_t top = UINT64_C(1) << (bits - 1);
    uint64_t p = top | (rng() & (top - 1)) | 1;
    return p < 3 ? 3 : p;
  }

  uint64_t operand(uint64_t p)
  {
    switch (rng() % 16) {
    case 0: return 0;
    case 1: return 1 % p;
    case 2: return p - 1;
    case 3: return p - 2;
    default: return rng() % p;
    }
  }

  uint64_t prime(int bits)
  {
    for (;;) {
      uint64_t top = UINT64_C(1) << (bits - 1);
      uint64_t p = top | (rng() & (top - 1)) | 1;
      if (p >= 5 && is_prime(p))
        return p;
    }
  }
};

// Fixed moduli worth naming: the largest prime below 2^62, 2^62 itself, the
// smallest moduli, and the neighbourhoods of the powers of two where the
// reciprocal changes binade.
const std::vector<uint64_t> named_moduli = {
  largest_prime, two_62, two_62 - 1, 3, 5, 7, 9, 11,
  (UINT64_C(1) << 61) + 1, (UINT64_C(1) << 61) - 1, UINT64_C(3037000493),   // ~2^61.5 / 2^31.5
  UINT64_C(4294967291), UINT64_C(4294967311), UINT64_C(1000000000000000003),
};

// One product by every form the kernels use, each against the exact value.
void check_all_forms(uint64_t a, uint64_t b, uint64_t p)
{
  uint64_t want = exact_mulmod(a, b, p);
  ASSERT_EQ(mulmod(a, b, p), want) << a << "*" << b << " mod " << p;

  x87_real inv = x87_inv_p();
  uint64_t q_plain, q_scaled, q_via, q_pair0, q_pair1;
  x87_quotient(q_plain, a, b, inv);
  x87_real s = x87_scale(b, inv);
  x87_quotient_scaled(q_scaled, a, s);
  x87_quotient_via_scale(q_via, a, b, inv);
  x87_quotient2(q_pair0, a, b, q_pair1, b, a, inv);
  ASSERT_EQ(mulmod_remainder(a, b, q_scaled, p), want) << "scaled " << a << "*" << b << " mod " << p;
  ASSERT_EQ(mulmod_remainder(a, b, q_via, p), want) << "via scale " << a << "*" << b << " mod " << p;
  ASSERT_EQ(mulmod_remainder(a, b, q_pair0, p), want) << "pair 0 " << a << "*" << b << " mod " << p;
  ASSERT_EQ(mulmod_remainder(b, a, q_pair1, p), want) << "pair 1 " << a << "*" << b << " mod " << p;
  // A quotient stored over its own operand, as a lane slot is reused.
  uint64_t slot = a;
  x87_quotient_via_scale(slot, slot, b, inv);
  ASSERT_EQ(mulmod_remainder(a, b, slot, p), want) << "in place " << a << "*" << b << " mod " << p;
}

} // namespace

TEST(ExactReference, PortableDivisionMatchesTheCompilersOwn)
{
  random_cases cases;
  for (int i = 0; i < 20000; i++) {
    uint64_t p = cases.modulus(), a = cases.operand(p), b = cases.operand(p);
    uint64_t q1, r1, q2, r2;
    portable_divide(full_product(a, b), p, q1, r1);
    exact_divide(a, b, p, q2, r2);
    ASSERT_EQ(q1, q2);
    ASSERT_EQ(r1, r2);
  }
}

TEST(ModContext, RestoresOnlyPrecisionAndRounding)
{
  uint16_t original = control_word();
  // Start from unusual fields (53-bit precision, rounding up) to see that
  // they come back as they were, not as some default.
  uint16_t before = static_cast<uint16_t>((original & 0xF0FF) | 0x0A00);
  set_control_word(before);

  mod_init(largest_prime);
  EXPECT_EQ(control_word() & 0x0F00, 0x0F00);   // 64-bit precision, toward zero
  EXPECT_EQ(control_word() & 0xF0FF, before & 0xF0FF);
  // Unmask the denormal exception (no flag of it is pending: nothing here
  // touches a denormal), as other code of the program might.
  asm volatile("fnclex" : : : "memory");
  uint16_t changed_mask = control_word() ^ 0x0002;
  set_control_word(changed_mask);
  mod_fini();

  uint16_t after = control_word();
  set_control_word(original);
  EXPECT_EQ(after & 0x0F00, before & 0x0F00);
  EXPECT_EQ(after & 0x0002, changed_mask & 0x0002);
  EXPECT_NE(after & 0x0002, before & 0x0002);
}

TEST(ModContext, SuccessiveContextsEachHaveTheirOwnReciprocal)
{
  // Same operands under two moduli in a row, in one function, so that a
  // reciprocal kept from the first context would give a wrong second result.
  const uint64_t a = 123456789012345678, b = 987654321098765432;
  const uint64_t p1 = largest_prime, p2 = UINT64_C(1000000000000000003);
  mod_init(p1);
  uint64_t r1 = mulmod(a, b, p1);
  uint64_t w1 = powmod(a, b, p1);
  mod_fini();
  mod_init(p2);
  uint64_t r2 = mulmod(a, b, p2);
  uint64_t w2 = powmod(a, b, p2);
  mod_fini();
  EXPECT_EQ(r1, exact_mulmod(a, b, p1));
  EXPECT_EQ(r2, exact_mulmod(a, b, p2));
  EXPECT_EQ(w1, exact_powmod(a, b, p1));
  EXPECT_EQ(w2, exact_powmod(a, b, p2));
}

TEST(Mulmod, EdgeOperands)
{
  for (uint64_t p : named_moduli) {
    mod_init(p);
    std::vector<uint64_t> edges = {0, 1, 2 % p, p - 1, p - 2, p / 2, p / 2 + 1, p / 3};
    for (uint64_t a : edges)
      for (uint64_t b : edges)
        check_all_forms(a, b, p);
    mod_fini();
  }
}

TEST(Mulmod, LargestPrimeBelowTwoTo62)
{
  const uint64_t p = largest_prime;
  mod_init(p);
  EXPECT_EQ(mulmod(p - 1, p - 1, p), 1u);
  x87_real inv = x87_inv_p();
  x87_real s = x87_scale(p - 1, inv);
  uint64_t q;
  x87_quotient_scaled(q, p - 1, s);
  EXPECT_EQ(mulmod_remainder(p - 1, p - 1, q, p), 1u);
  EXPECT_EQ(mulmod(0, p - 1, p), 0u);
  EXPECT_EQ(mulmod(1, p - 1, p), p - 1);
  mod_fini();
}

// Products whose exact quotient lies just below an integer (a*b = -1 mod p
// with a large quotient). Rounding to nearest anywhere on the way, in the
// products or in the conversion, gives the next integer as quotient and a
// remainder that has wrapped. The inputs are constants the compiler sees.
struct overshoot_case {
  uint64_t a, b, p;
};
constexpr overshoot_case overshoot_cases[] = {
  {3598696330191869929u, 3310240095093315915u, 4611686018427387847u},  // 2^62 - 57
  {4299692976138912254u, 4101556808178034606u, 4611686018427387847u},
  {4479642955875920809u, 3321687826086923136u, 4611686018427387847u},
  {904792248884311736u, 658085465525338595u, 1000000000000000003u},    // 10^18 + 3
  {775424997142113783u, 770789459468955043u, 1000000000000000003u},
  {753670296656964117u, 789101873972112243u, 1000000000000000003u},
  {3674281221u, 3156396235u, 4000000007u},                              // a*b below 2^64
  {3775415171u, 3700633775u, 4000000007u},
  {3599552972u, 3875834143u, 4000000007u},
};

TEST(Mulmod, QuotientJustBelowAnIntegerNeedsRoundingTowardZero)
{
  for (const overshoot_case &c : overshoot_cases) {
    // The table is only worth having if round-to-nearest really overshoots:
    // the way plain long double code would estimate the quotient.
    volatile long double ab = static_cast<long double>(c.a) * static_cast<long double>(c.b);
    volatile long double inv = 1.0L / static_cast<long double>(c.p);
    volatile long double nearest = ab * inv;
    uint64_t exact_q, exact_r;
    exact_divide(c.a, c.b, c.p, exact_q, exact_r);
    ASSERT_EQ(exact_r, c.p - 1);
    ASSERT_EQ(static_cast<uint64_t>(nearest), exact_q + 1) << c.a << "*" << c.b << " mod " << c.p;
  }
  // Each case written out with its constants, one block per form.
  for (const overshoot_case &c : overshoot_cases) {
    mod_init(c.p);
    uint64_t plain = mulmod(c.a, c.b, c.p);
    x87_real inv = x87_inv_p();
    x87_real s = x87_scale(c.b, inv);
    uint64_t q;
    x87_quotient_scaled(q, c.a, s);
    uint64_t scaled = mulmod_remainder(c.a, c.b, q, c.p);
    uint64_t power = powmod(c.a, 1, c.p);
    mod_fini();
    EXPECT_EQ(plain, c.p - 1);
    EXPECT_EQ(scaled, c.p - 1);
    EXPECT_EQ(power, c.a);
  }
}

TEST(Mulmod, MillionsOfRandomProductsInEveryForm)
{
  random_cases cases;
  uint64_t quotient_short = 0, quotient_exact = 0;
  for (int m = 0; m < 8000; m++) {
    uint64_t p = m < static_cast<int>(named_moduli.size()) ? named_moduli[m] : cases.modulus();
    mod_init(p);
    x87_real inv = x87_inv_p();
    for (int i = 0; i < 250; i++) {
      uint64_t a = cases.operand(p), b = cases.operand(p);
      check_all_forms(a, b, p);
      // The estimate itself: never above the exact quotient, at most one below.
      uint64_t q, exact_q, exact_r;
      x87_quotient(q, a, b, inv);
      exact_divide(a, b, p, exact_q, exact_r);
      ASSERT_TRUE(q == exact_q || q + 1 == exact_q) << a << "*" << b << " mod " << p;
      (q == exact_q ? quotient_exact : quotient_short)++;
    }
    mod_fini();
  }
  // Both outcomes occur often, so a missing correction would have shown.
  EXPECT_GT(quotient_short, 10000u);
  EXPECT_GT(quotient_exact, 10000u);
}

TEST(Mulmod, ScaledMultiplierKeptForManyProducts)
{
  // As the table builds use it: one multiplier, many products in a chain.
  random_cases cases;
  for (int m = 0; m < 10000; m++) {
    uint64_t p = cases.modulus();
    uint64_t y = cases.operand(p), x = cases.operand(p), want = x;
    mod_init(p);
    x87_real inv = x87_inv_p();
    x87_real s = x87_scale(y, inv);
    for (int i = 0; i < 100; i++) {
      uint64_t q;
      x87_quotient_scaled(q, x, s);
      x = mulmod_remainder(x, y, q, p);
      want = exact_mulmod(want, y, p);
      ASSERT_EQ(x, want) << "step " << i << " mod " << p;
    }
    mod_fini();
  }
}

TEST(Powmod, SmallAndLargeExponents)
{
  random_cases cases;
  for (int m = 0; m < 3000; m++) {
    uint64_t p = m < static_cast<int>(named_moduli.size()) ? named_moduli[m] : cases.modulus();
    uint64_t base = cases.operand(p), e = cases.rng() >> (cases.rng() % 64);
    mod_init(p);
    uint64_t zero = powmod(base, 0, p), one = powmod(base, 1, p), large = powmod(base, e, p);
    uint64_t top = powmod(base, UINT64_MAX, p);
    mod_fini();
    ASSERT_EQ(zero, 1u);
    ASSERT_EQ(one, base);
    ASSERT_EQ(large, exact_powmod(base, e, p)) << base << "^" << e << " mod " << p;
    ASSERT_EQ(top, exact_powmod(base, UINT64_MAX, p)) << base << "^(2^64-1) mod " << p;
  }
  mod_init(largest_prime);
  EXPECT_EQ(powmod(largest_prime - 1, 2, largest_prime), 1u);
  EXPECT_EQ(powmod(3, largest_prime - 1, largest_prime), 1u);   // Fermat
  mod_fini();
}

TEST(Invmod, NamedCases)
{
  struct inverse_case {
    uint32_t b;
    uint64_t p;
  };
  const inverse_case cases[] = {
    {2, largest_prime},
    {2, 5},
    {3, 7},                               // 7 mod 3 = 1: no loop
    {10, 1000000000000000003u},           // p mod 10 = 3
    {1000003, largest_prime},
    {4294967291u, largest_prime},         // largest 32-bit b
    {4294967291u, 4294967311u},           // p just above b
    {1000003, 1099512298529u},            // p mod b = 2: a quotient of 500001, by division
  };
  for (const inverse_case &c : cases) {
    ASSERT_TRUE(is_prime(c.p)) << c.p;
    uint64_t inv = invmod(c.b, c.p);
    EXPECT_GE(inv, 1u);
    EXPECT_LT(inv, c.p);
    EXPECT_EQ(exact_mulmod(c.b, inv, c.p), 1u) << c.b << "^-1 mod " << c.p;
  }
  EXPECT_EQ(invmod(2, largest_prime), (largest_prime + 1) / 2);
  EXPECT_EQ(invmod(3, 7), 7 - 7 / 3);
  // p mod b = 1 gives p - floor(p/b) at once.
  EXPECT_EQ(invmod(1000, 1000000000000018001u), 1000000000000018001u - 1000000000000018u);
}

TEST(Invmod, RandomBasesAndPrimes)
{
  random_cases cases;
  int looped_by_division = 0;
  for (int i = 0; i < 4000; i++) {
    uint64_t p = cases.prime(34 + static_cast<int>(cases.rng() % 29));   // 34..62 bits
    uint32_t b = static_cast<uint32_t>(2 + cases.rng() % (i % 2 ? 0xFFFFFFFDu : 100000u));
    uint64_t inv = invmod(b, p);
    ASSERT_GE(inv, 1u);
    ASSERT_LT(inv, p);
    ASSERT_EQ(exact_mulmod(b, inv, p), 1u) << b << "^-1 mod " << p;
    if (b == 2) {
      ASSERT_EQ(inv, (p + 1) / 2);
    }
    if (p % b == 1) {
      ASSERT_EQ(inv, p - p / b);
    }
    // Some Euclid quotient above 9 somewhere in the chain.
    uint64_t x = b, y = p % b;
    while (y > 1) {
      looped_by_division += x / y > 9;
      uint64_t r = x % y;
      x = y;
      y = r;
    }
  }
  EXPECT_GT(looped_by_division, 100);
}

// The whole 64-bit counter, both halves in their places: each reading lies
// between two of the compiler's own rdtsc taken around it, on one core.
TEST(ReadTsc, ReadsTheWholeCounterInOrder)
{
  // The counters of two cores may differ a little: stay on one meanwhile.
  cpu_set_t all, one_core;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one_core);
  CPU_SET(sched_getcpu(), &one_core);
  sched_setaffinity(0, sizeof one_core, &one_core);

  EXPECT_GT(__rdtsc() >> 32, 0u) << "the high half is still 0: a reading of the low half alone would pass";
  int out_of_order = 0;
  for (int i = 0; i < 1000; i++) {
    uint64_t before = __rdtsc();
    uint64_t reading = read_tsc();
    uint64_t after = __rdtsc();
    out_of_order += reading < before || reading > after;
  }
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(out_of_order, 0);
}
