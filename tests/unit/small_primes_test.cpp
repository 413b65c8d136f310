// The small-prime paths against exact arithmetic: for every prime up to the
// base and the exponents (and some beyond), exactly the positions whose
// term it divides, dummy terms included, on lists with and without a
// ladder of large gaps. The AVX2 small-prime path, given the same primes in
// batches of eight, must give the scalar path's hits in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/cpu.h"
#include "base/bitmap.h"
#include "base/settings.h"
#include "paths/sieve_path.h"
#include "base/tables.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/exact_arith.h"
#include "tests/support/fresh_process.h"

namespace {

using hit_key = std::tuple<uint64_t, sign_index, uint32_t>;   // p, sign, position

// p divides n*b^n+c, by exact arithmetic (any prime p, also 2 and p | b).
bool exactly_divides(uint64_t p, uint32_t b, uint32_t n, sign_index s)
{
  uint64_t residue = exact_mulmod(n % p, exact_powmod(b % p, n, p), p);
  return s == 1 ? residue == p - 1 : residue == 1 % p;
}

struct list_case {
  const char *name;
  uint32_t b;
  uint32_t count;           // exponents drawn from [1, high)
  uint32_t high;
  int sign;                 // 0 both, -1 or +1 one
  uint32_t dummy;           // dummy threshold, 0: the default
  std::vector<uint64_t> extra_primes;   // tested beyond those up to the bound
};

class SmallPrimes : public FreshProcess {
protected:
  void prepare(const list_case &c)
  {
    reset_every_subsystem();
    cullen = woodall = 1;
    base = c.b;
    std::mt19937 rng(c.b + c.count);
    std::set<uint32_t> exponents;
    while (exponents.size() < c.count)
      exponents.insert(1 + rng() % (c.high - 1));
    for (uint32_t n : exponents) {
      if (c.sign <= 0)
        add_term(n, -1);
      if (c.sign >= 0)
        add_term(n, +1);
    }
    dummy_threshold = c.dummy;
    capture_stdout(prepare_terms);
  }
};

const list_case cases[] = {
  {"Base2BothSigns", 2, 40, 300, 0, 0, {}},
  {"Base3OneSignOddLength", 3, 41, 500, 1, 0, {}},
  {"Base6DummyTerms", 6, 60, 2000, 0, 20, {}},
  {"Base15WideGapsLadder", 15, 50, 40000, -1, 0, {}},
  // Primes between the exponents and the base, and the base itself.
  {"LargePrimeBase", 4294967291u, 30, 200, 0, 0, {1000003, 4294967279u, 4294967291u}},
};

}  // namespace

TEST_F(SmallPrimes, EveryPrimeHitsExactlyThePositionsItDivides)
{
  for (const list_case &c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c);
    term_tables tables = prepared_term_tables();
    path_state state{};
    small_prime_path.setup(&state, &tables);
    if (std::string(c.name) == "Base15WideGapsLadder") {
      EXPECT_GT(state.split.llen, 0u) << "no ladder: the case tests less than it says";
    }
    std::vector<sieve_hit> hits(hit_capacity(tables, 1));

    std::vector<uint64_t> primes;
    uint64_t bound = std::min<uint64_t>(small_prime_bound(tables), 100000);
    for (uint64_t p = 2; p <= bound; p++)
      if (is_prime(p))
        primes.push_back(p);
    primes.insert(primes.end(), c.extra_primes.begin(), c.extra_primes.end());

    uint32_t primes_with_hits = 0;
    std::vector<hit_key> scalar_order;
    for (uint64_t p : primes) {
      uint32_t found = small_prime_path.test(&state, &p, 1, hits.data());
      std::vector<hit_key> got, want;
      for (uint32_t i = 0; i < found; i++)
        got.push_back({hits[i].p, hits[i].sign, hits[i].position});
      scalar_order.insert(scalar_order.end(), got.begin(), got.end());
      for (sign_index s = 0; s < 2; s++)
        for (uint32_t j = 0; j < tables.length[s]; j++)
          if (exactly_divides(p, c.b, tables.exponents[s][j], s))
            want.push_back({p, s, j});
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "p = " << p;
      primes_with_hits += !want.empty();
    }
    EXPECT_GE(primes_with_hits, 20u) << "too few primes divide a term: the case tests little";
    small_prime_path.release(&state);

#ifdef KELVARIN_AVX2_PATH
    const struct {
      const sieve_path &path;
      bool available;
    } wide_paths[] = {{small_prime_avx2_path, has_avx2()}, {small_prime_avx512_path, has_avx512()}};
    for (const auto &w : wide_paths) {
      if (!w.available)
        continue;
      const sieve_path &wide = w.path;
      path_state wide_state{};
      wide.setup(&wide_state, &tables);
      std::vector<sieve_hit> batch_hits(hit_capacity(tables, wide.batch));
      std::vector<hit_key> wide_order;
      for (size_t i = 0; i < primes.size(); i += wide.batch) {
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(wide.batch, primes.size() - i));
        uint32_t found = wide.test(&wide_state, &primes[i], count, batch_hits.data());
        for (uint32_t j = 0; j < found; j++)
          wide_order.push_back({batch_hits[j].p, batch_hits[j].sign, batch_hits[j].position});
      }
      // The vector kernels leave the dummy terms out of their walk (the
      // scalar path's primes may still hit them): every real term's hit,
      // in the same order.
      auto real_terms = [](const std::vector<hit_key> &order) {
        std::vector<hit_key> real;
        for (const hit_key &h : order)
          if (!bit_is_set(dummy_terms[std::get<1>(h)], std::get<2>(h)))
            real.push_back(h);
        return real;
      };
      EXPECT_EQ(real_terms(wide_order), real_terms(scalar_order)) << wide.name;
      wide.release(&wide_state);
    }
#endif
    clear_terms();
  }
}
