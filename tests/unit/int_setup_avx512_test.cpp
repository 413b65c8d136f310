// The AVX-512 int kernel's set-up in vectors against division and 128-bit
// arithmetic: Shoup multipliers and products of eight lanes with moduli of
// every width in one vector, and every table row, multiplier and start
// residue of whole batches. Skipped on processors without AVX-512.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/cpu.h"
#include "base/sieve_range.h"
#include "paths/avx2/exact_avx2.h"
#include "paths/avx512/exact_avx512.h"
#include "paths/avx512/walk_avx512.h"
#include "paths/sieve_path.h"
#include "tests/support/exact_arith.h"

namespace {

constexpr uint64_t two_32 = uint64_t{1} << 32, two_51 = uint64_t{1} << 51, two_62 = uint64_t{1} << 62;

// What the vector functions give for eight lanes: multipliers of w and
// products a*b, each lane with its own modulus.
struct lanes_out {
  uint64_t multiplier[8], product[8];
};

KELVARIN_AVX512 lanes_out vector_setup(const uint64_t *p, const uint64_t *w, const uint64_t *a)
{
  alignas(64) uint64_t shift[8], v[8];
  for (int i = 0; i < 8; i++) {
    exact_divisor d = exact_divisor_of(p[i]);
    shift[i] = static_cast<uint64_t>(d.shift);
    v[i] = d.v;
  }
  lane_moduli_avx512 m = {_mm512_loadu_si512(p), _mm512_load_si512(shift), _mm512_load_si512(v)};
  __m512i wv = _mm512_loadu_si512(w);
  alignas(64) lanes_out out;
  _mm512_store_si512(out.multiplier, shoup_multiplier_avx512(wv, m));
  _mm512_store_si512(out.product, mulmod_avx512(_mm512_loadu_si512(a), wv, m));
  return out;
}

uint64_t divided_multiplier(uint64_t w, uint64_t p)
{
  uint64_t q, r;
  portable_divide({w, 0}, p, q, r);
  return q;
}

KELVARIN_AVX512 void vector_reciprocals(const uint64_t *d, uint64_t *v)
{
  _mm512_storeu_si512(v, reciprocal_avx512(_mm512_loadu_si512(d)));
}

// The reciprocal of every d with its top bit set (a modulus shifted up),
// against exact_divisor_of's division: d at both ends of the range, just
// beside the powers of two where the doubles round, and at random.
TEST(IntSetupAvx512, ReciprocalsMatchTheDivision)
{
  if (!has_avx512())
    GTEST_SKIP() << "no AVX-512 on this processor";
  const uint64_t top = uint64_t{1} << 63;
  std::vector<uint64_t> d = {top, top + 1, top + 2, top + 1023, top + 1024, top + 2047, top + 4095,
                             ~uint64_t{0}, ~uint64_t{0} - 1, ~uint64_t{0} - 1024, ~uint64_t{0} - 2048, ~uint64_t{0} - 4096,
                             0xC000000000000000, 0xC000000000000001, 0xBFFFFFFFFFFFFFFF, 0xAAAAAAAAAAAAAAAB,
                             0xFFFFFFFF00000000, 0x8000000100000000, 0xF0F0F0F0F0F0F0F1, 0xE000000000000007,
                             // the divisors of 2^128 - 1: the quotient a whole number
                             0x8E05E117D9E786D5, 0x989E556CADAC2D7F, 0x99D0C486A0FAD481, 0xB7938C6947D97303,
                             0xD6329033D6329033};
  for (uint64_t p : {uint64_t{3}, uint64_t{5}, two_32 - 5, two_51 - 129, two_62 - 57, (uint64_t{1} << 61) - 1})
    d.push_back(p << __builtin_clzll(p));
  std::mt19937_64 rng(128);
  for (int i = 0; i < 80000; i++) {
    uint64_t r = rng() | top;
    d.push_back(i % 4 == 0 ? r >> (rng() % 40) << 20 | top : r);   // some with many low zeros
  }
  while (d.size() % 8 != 0)
    d.push_back(top);
  for (size_t i = 0; i < d.size(); i += 8) {
    uint64_t v[8];
    vector_reciprocals(&d[i], v);
    for (size_t lane = 0; lane < 8; lane++)
      ASSERT_EQ(v[lane], exact_divisor_of(d[i + lane]).v) << "d = " << d[i + lane];
  }
}

// Moduli by kind: the multiplier needs only w < p < 2^62, so some are not
// prime (2^62 - 1, 2^40, runs of ones); each kind fills whole vectors,
// and a last kind mixes them all in one.
struct modulus_kind {
  const char *what;
  std::vector<uint64_t> moduli;
};

std::vector<modulus_kind> modulus_kinds()
{
  std::vector<modulus_kind> kinds = {
    {"the smallest", {2, 3, 5, 7, 11, 13, 17, 19}},
    {"just above an nmax of 3*10^6", {3000017, 3000029, 3000047, 3000073, 3000077, 3000091, 3000103, 3000133}},
    {"around 2^32", {two_32 - 17, two_32 - 5, two_32 - 1, two_32 + 1, two_32 + 15, two_32 + 43, two_32 + 75,
                     two_32 + 81}},
    {"around 2^51", {two_51 - 129, two_51 - 69, two_51 - 55, two_51 - 1, two_51 + 1, two_51 + 19, two_51 + 49,
                     two_51 + 67}},
    {"just below 2^62", {two_62 - 1, two_62 - 3, two_62 - 57, two_62 - 87, two_62 - 117, two_62 - 143, two_62 - 153,
                         two_62 - 167}},
    {"many trailing ones", {(uint64_t{1} << 61) - 1, (uint64_t{1} << 31) - 1, (uint64_t{1} << 19) - 1,
                            (uint64_t{1} << 62) - (uint64_t{1} << 40) - 1, 0x2FFFFFFFFFFFFFFF, 0x1FFFFFFFFFFFF,
                            0x37FFFFFFFFFFFFFF, (uint64_t{1} << 45) - 1}},
    {"a power of two and ones after one", {uint64_t{1} << 40, (uint64_t{1} << 61) + 1, (uint64_t{1} << 33) + 1,
                                           (uint64_t{1} << 20) + 1, 65537, 257, (uint64_t{1} << 55) + 1, 4}},
  };
  modulus_kind mixed{"every width in one vector", {}};
  std::mt19937_64 rng(30);
  for (int i = 0; i < 8; i++) {
    int bits = 2 + static_cast<int>(rng() % 61);   // 2 .. 62 bits
    mixed.moduli.push_back((rng() >> (64 - bits)) | (uint64_t{1} << (bits - 1)));
  }
  kinds.push_back(mixed);
  return kinds;
}

TEST(IntSetupAvx512, MultipliersAndProductsMatchDivision)
{
  if (!has_avx512())
    GTEST_SKIP() << "no AVX-512 on this processor";
  std::mt19937_64 rng(62);
  for (const modulus_kind &kind : modulus_kinds()) {
    const uint64_t *p = kind.moduli.data();
    // Operands at the edges first, then at random; lanes take different
    // edges in the same vector.
    auto edge = [&](int round, int lane) -> uint64_t {
      const uint64_t m = p[lane];
      switch ((round + lane) % 8) {
        case 0: return 0;
        case 1: return m - 1;
        case 2: return 1;
        case 3: return m / 2;
        case 4: return m - 2;
        case 5: return (m - 1) & ~uint64_t{0xFFFFFFFF};   // low half zero
        case 6: return ((m - 1) | 0xFFFFFFFF) % m;   // low half all ones
        default: return rng() % m;
      }
    };
    for (int round = 0; round < 4000; round++) {
      uint64_t w[8], a[8];
      for (int lane = 0; lane < 8; lane++) {
        w[lane] = round < 16 ? edge(round, lane) : rng() % p[lane];
        a[lane] = round < 16 ? edge(round / 8 + 3, lane) : rng() % p[lane];
      }
      lanes_out got = vector_setup(p, w, a);
      for (int lane = 0; lane < 8; lane++) {
        ASSERT_EQ(got.multiplier[lane], divided_multiplier(w[lane], p[lane]))
          << kind.what << ": w = " << w[lane] << " mod " << p[lane];
        ASSERT_EQ(got.multiplier[lane], shoup_multiplier(w[lane], p[lane])) << kind.what;
        ASSERT_EQ(got.product[lane], exact_mulmod(a[lane], w[lane], p[lane]))
          << kind.what << ": " << a[lane] << " * " << w[lane] << " mod " << p[lane];
      }
    }
  }
}

// Term lists of the shapes that take each kind of row when a range above
// the fma kernel's plans them: n*b^n+-1 for n in the lists.
struct list_case {
  const char *what;
  std::vector<uint32_t> exponents[2];
};

std::vector<uint32_t> spread_exponents(uint32_t count, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::set<uint32_t> chosen;
  while (chosen.size() < count)
    chosen.insert(1000000 + rng() % 2000001);
  return {chosen.begin(), chosen.end()};
}

std::vector<list_case> list_cases()
{
  std::vector<list_case> cases;
  cases.push_back({"50 exponents spread over 10^6..3*10^6, both signs", {spread_exponents(50, 29), spread_exponents(50, 29)}});
  list_case dense{"a dense list", {}};
  std::mt19937 rng(7);
  for (uint32_t n = 100000; dense.exponents[0].size() < 3000; n++)
    if (rng() % 29 == 0)
      dense.exponents[n % 2].push_back(n);
  cases.push_back(dense);
  list_case wide{"gaps of every width from 2000 to 9000", {}};
  for (uint32_t n = 100000; wide.exponents[0].size() < 300;) {
    wide.exponents[0].push_back(n);
    n += 2000 + rng() % 7001;
  }
  cases.push_back(wide);
  return cases;
}

// The list's row kinds: dense, giant and rows of their own.
std::string row_kinds(const avx2_walk &list)
{
  return std::to_string(list.dense_rows) + " dense, " + std::to_string(list.giant_rows) + " giant, " +
         std::to_string(list.table_rows - list.dense_rows - list.giant_rows) + " of their own";
}

// Whole batches of the int kernel: in every lane, real or padding, every
// table row holds b^-e mod p for its exponent e with its exact multiplier,
// and each segment's start residue is b^-n of its first entry. The lanes
// include p dividing b (b^-1 taken as 0) and p dividing b - 1 (b^-1 = 1).
TEST(IntSetupAvx512, EveryRowMultiplierAndStartExact)
{
  if (!has_avx512())
    GTEST_SKIP() << "no AVX-512 on this processor";
  // b = 2q + 1 with q = 3000251 and b prime, both above every exponent.
  constexpr uint32_t base = 6000503;
  const uint64_t q = (base - 1) / 2;
  auto primes_below = [](uint64_t top, uint32_t count) {
    std::vector<uint64_t> primes;
    for (uint64_t p = (top - 1) | 1; primes.size() < count; p -= 2)
      if (is_prime(p))
        primes.insert(primes.begin(), p);
    return primes;
  };
  std::vector<uint64_t> low = {q, base};
  for (uint64_t top : {uint64_t{3100000}, two_32, two_32 + 100, two_51, two_51 + 100, two_62 / 2})
    low.push_back(primes_below(top, 1)[0]);
  struct batch_case {
    const char *what;
    std::vector<uint64_t> primes;
  };
  std::vector<uint64_t> mixed = low, top8 = primes_below(two_62, 8);
  mixed.insert(mixed.end(), top8.begin(), top8.end());
  const batch_case batches[] = {
    {"p | b, p | b - 1, then every width up to 2^62", mixed},
    {"the largest primes below 2^62", primes_below(two_62, 16)},
    {"three primes, the other lanes padding", {q, low[4], primes_below(two_62, 1)[0]}},
  };
  const uint64_t p0 = current_range.p0;
  current_range.p0 = two_62 - (uint64_t{1} << 40);   // the int kernel's weights plan the list
  std::set<std::string> kinds_seen;
  for (const list_case &c : list_cases()) {
    term_tables terms{base, 1, 0, {}, {}, {}, {}};
    for (int s = 0; s < 2; s++) {
      terms.length[s] = static_cast<uint32_t>(c.exponents[s].size());
      terms.exponents[s] = c.exponents[s].data();
    }
    avx512_walk walk;
    setup_walk_avx512(walk, terms);
    const avx2_walk &list = walk.list;
    if (list.dense_rows > 4)
      kinds_seen.insert("dense");
    if (list.giant_rows > 0)
      kinds_seen.insert("giant");
    if (list.table_rows > list.dense_rows + list.giant_rows)
      kinds_seen.insert("own");
    for (const batch_case &b : batches) {
      std::vector<sieve_hit> hits(hit_capacity(terms, avx512_batch));
      test_batch_int_avx512(walk, terms, b.primes.data(), static_cast<uint32_t>(b.primes.size()), hits.data());
      const uint64_t *rows = static_cast<const uint64_t *>(walk.table);
      for (uint32_t lane = 0; lane < avx512_batch; lane++) {
        const uint64_t p = walk.lanes->p[lane];
        const uint64_t y = base % p <= 1 ? base % p : exact_powmod(base % p, p - 2, p);
        for (uint32_t k = 0; k < avx2_segments; k++)
          ASSERT_EQ(walk.lanes->start[k][lane], exact_powmod(y, list.start[k], p))
            << c.what << ", " << b.what << ", lane " << lane << ", segment " << k;
        for (uint32_t g = 0; g < list.table_rows; g++) {
          const uint64_t *row = rows + avx512_row_words * g;
          const uint64_t want = exact_powmod(y, row_exponent(list, g), p);
          ASSERT_EQ(row[lane], want) << c.what << " (" << row_kinds(list) << "), " << b.what << ", lane " << lane
                                     << ", row " << g;
          ASSERT_EQ(row[avx512_batch + lane], divided_multiplier(want, p))
            << c.what << " (" << row_kinds(list) << "), " << b.what << ", lane " << lane << ", row " << g;
        }
      }
    }
    free_walk_avx512(walk);
  }
  current_range.p0 = p0;
  EXPECT_EQ(kinds_seen, (std::set<std::string>{"dense", "giant", "own"})) << "every kind of row built";
}

}  // namespace
