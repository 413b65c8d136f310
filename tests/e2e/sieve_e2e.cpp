// Whole sieve runs checked against the independent reference program: the
// factors file must hold exactly the smallest prime factor in the range of
// every term that has one, and the ABC output exactly the other terms.
#include <algorithm>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/reference.h"
#include "tests/support/exact_arith.h"

namespace {

struct sieve_case {
  std::string name;
  uint32_t base;
  std::vector<term> terms;
  uint64_t p0, p1;
  std::vector<std::string> options;   // beyond -p -P -i -o -f
};

// Distinct exponents from [low, high), both signs or one (sign 0: both).
std::vector<term> random_terms(uint32_t count, uint32_t low, uint32_t high, int sign, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::set<uint32_t> exponents;
  while (exponents.size() < count)
    exponents.insert(low + rng() % (high - low));
  std::vector<term> terms;
  for (uint32_t n : exponents) {
    if (sign <= 0)
      terms.push_back({n, -1});
    if (sign >= 0)
      terms.push_back({n, +1});
  }
  return terms;
}

// Terms n*b^n+c of small n and a large base b with a prime factor in
// [low, high): 2*b^2+c = k*q with q prime in the window, found by search,
// so that a short range far up still holds a factor to find.
sieve_case factor_in_window(const std::string &name, uint64_t low, uint64_t high)
{
  for (uint64_t k = 1; k <= 64; k++) {
    uint64_t b = static_cast<uint64_t>(sqrtl(static_cast<long double>(k) * high / 2));
    for (; b >= 2 && 2 * b * b + 1 >= k * low; b--) {
      for (int c : {-1, +1}) {
        uint64_t value = 2 * b * b + c, q = value / k;
        if (value % k == 0 && q >= low && q < high && q > b && is_prime(q)) {
          std::vector<term> terms;
          for (uint32_t n : {2u, 3u, 4u, 5u, 6u})
            terms.push_back({n, c});
          return {name, static_cast<uint32_t>(b), terms, low, high, {}};
        }
      }
    }
  }
  ADD_FAILURE() << "no term with a factor in the window of " << name;
  return {name, 3, random_terms(4, 2, 10, 0, 1), low, high, {}};
}

// Close to 2^62 the values 2*b^2+c lie too far apart to meet a short
// window, so the window goes where a factor is: 4*b^4-1 = (2b^2-1)(2b^2+1),
// for the largest b with 2b^2+1 prime below 2^62. The term 2*b^2-1 may
// itself be the prime there and is then kept.
sieve_case factor_near_two_to_62(const std::string &name)
{
  constexpr uint64_t two_62 = UINT64_C(1) << 62;
  uint64_t b = static_cast<uint64_t>(sqrtl((two_62 - 2) / 2.0L));
  while (2 * b * b + 1 >= two_62 || !is_prime(2 * b * b + 1))
    b--;
  uint64_t q = 2 * b * b + 1;
  std::vector<term> terms;
  for (uint32_t n : {2u, 3u, 4u, 5u, 6u})
    for (int c : {-1, +1})
      terms.push_back({n, c});
  return {name, static_cast<uint32_t>(b), terms, q - 20000000, std::min(q + 1000000, two_62 - 1), {}};
}

std::vector<sieve_case> sieve_cases()
{
  std::vector<sieve_case> cases = {
    {"Base2BothSigns", 2, random_terms(150, 100, 3000, 0, 1), 3001, 1500000, {}},
    {"Base3CullenOddCount", 3, random_terms(151, 1000, 2000, 1, 2), 2001, 2000000, {}},
    {"Base7WoodallEvenCount", 7, random_terms(200, 50, 5000, -1, 3), 5001, 1000000, {}},
    {"Base10BothSigns", 10, random_terms(120, 200, 2500, 0, 4), 2501, 1000000, {}},
    {"LargeOddBase", 1000003, random_terms(300, 10, 400, 0, 5), 1000004, 3000000, {}},
    {"DummyTermsAndLadder", 3, random_terms(100, 100, 40000, 0, 6), 40001, 600000, {"--dummy", "300"}},
    {"WideGapsWithoutDummies", 5, random_terms(40, 10, 60000, 0, 7), 60001, 400000, {}},
    {"MultiSieveForm", 3, random_terms(100, 100, 2000, 0, 8), 2001, 500000, {"--multisieve"}},
    // Many primes with two or more factors: the paths walk the lists in
    // orders of their own, the file has one.
    {"SeveralFactorsAPrime", 2, random_terms(1250, 1000, 100000, 0, 15), 100001, 400000, {}},
  };
  // Every gap the same: a table of one entry.
  std::vector<term> equal;
  for (uint32_t n = 300; n < 300 + 7 * 101; n += 7)
    equal.push_back({n, -1});
  cases.push_back({"EqualGaps", 11, equal, 1100, 800000, {}});
  // Terms equal to a prime of the range: announced and kept. 17 also
  // divides 4*3^4-1.
  cases.push_back({"TermsEqualToPrimes", 3, random_terms(5, 2, 7, 0, 9), 7, 2000, {}});
  // From p = 2: the primes up to the base and the exponents, those that
  // divide the base among them, go to the small-prime path, and the range
  // goes on above them on the path under test.
  cases.push_back({"FromTwoBase2", 2, random_terms(150, 2, 3000, 0, 11), 2, 1500000, {}});
  cases.push_back({"FromTwoBase3CullenOddCount", 3, random_terms(151, 2, 2000, 1, 12), 2, 1000000, {}});
  cases.push_back({"FromTwoBase6DummyTerms", 6, random_terms(100, 2, 40000, 0, 13), 2, 600000, {"--dummy", "300"}});
  cases.push_back({"FromTwoLargePrimeBase", 1000003, random_terms(300, 2, 400, 0, 14), 2, 3000000, {}});
  // Small terms equal to primes (2*2^2-1 = 7, 2*3^2-1 = 17, 3*2^3-1 = 23,
  // ...), from the smallest n a term may have.
  for (uint32_t b : {2u, 3u}) {
    std::vector<term> first;
    for (uint32_t n : {2u, 3u, 4u, 5u, 6u, 7u, 8u})
      first.insert(first.end(), {{n, -1}, {n, +1}});
    cases.push_back({"FromTwoSmallTermsBase" + std::to_string(b), b, first, 2, 3000, {}});
  }
  cases.push_back(factor_in_window("AcrossTwoTo32", (UINT64_C(1) << 32) - 3000000, (UINT64_C(1) << 32) + 3000000));
  // Where the AVX2 and AVX-512 paths change from the fma kernel to the integer kernel.
  // Near 2^51 the values 2*b^2+c lie too far apart for the search above;
  // these bases come from a square root of -c/2 modulo each prime of the
  // window, taken once outside the tests: 2*b^2+c has the prime factor
  // 2^51 - 1447737 (below) or 2^51 + 2789969 (above).
  constexpr uint64_t two_51 = UINT64_C(1) << 51;
  for (auto [name, b, c] : {std::tuple{"AcrossTwoTo51FactorBelow", 1077405589u, -1},
                            std::tuple{"AcrossTwoTo51FactorAbove", 3727261591u, +1}}) {
    std::vector<term> terms;
    for (uint32_t n : {2u, 3u, 4u, 5u, 6u})
      terms.push_back({n, c});
    cases.push_back({name, b, terms, two_51 - 3000000, two_51 + 3000000, {}});
  }
  // Just above 2^50 threads share the large primes' windows before any
  // large prime takes part. 2*b^2-1 has the prime factor 2^50 + 687049 (b
  // a square root of 1/2 modulo it, taken once outside the tests).
  constexpr uint64_t two_50 = UINT64_C(1) << 50;
  std::vector<term> above_two_50;
  for (uint32_t n : {2u, 3u, 4u, 5u, 6u})
    above_two_50.push_back({n, -1});
  cases.push_back({"JustAboveTwoTo50", 2295353702u, above_two_50, two_50, two_50 + 3000000, {}});
  cases.push_back(factor_near_two_to_62("JustBelowTwoTo62"));
  // One term far above the rest, its gap split by dummy terms: the few gap
  // values near gmax are powers of their own, on the small-prime path too.
  std::vector<term> far;
  for (uint32_t n = 1000; n <= 20000; n += 100)
    far.push_back({n, +1});
  far.push_back({200003, +1});
  cases.push_back({"FromTwoFarGapPowered", 3, far, 2, 400000, {"--dummy", "10000"}});
  // A gap far wider than the vector paths' tables (6.6*10^8): its dummy
  // terms' gaps take rows of their own there, from the small primes up.
  std::vector<term> wide;
  for (uint32_t n = 1000; n <= 20000; n += 1000)
    wide.push_back({n, +1});
  wide.push_back({660945659, +1});
  cases.push_back({"FromTwoWideGap", 3, wide, 2, 400000, {"--dummy", "10000000"}});
  cases.push_back({"WideGapAboveTwoTo51", 3, wide, (UINT64_C(1) << 51) - 2000000, (UINT64_C(1) << 51) + 2000000,
                   {"--dummy", "10000000"}});
  // The same without a dummy gap: every path carries the gap its own way
  // (the generic and SSE2 paths a row of its own, no dummy terms walked).
  cases.push_back({"FromTwoWideGapNoDummyGap", 3, wide, 2, 400000, {}});
  cases.push_back({"WideGapAboveTwoTo51NoDummyGap", 3, wide, (UINT64_C(1) << 51) - 2000000,
                   (UINT64_C(1) << 51) + 2000000, {}});
  // Gaps of thousands of exponents, all different (sign -1), and a term far
  // above the rest (sign +1): giant steps and a row of its own.
  std::vector<term> spread;
  for (uint32_t n = 2; n <= 400; n += 3)
    spread.push_back({n, +1});
  for (const term &t : random_terms(40, 1000, 900000, -1, 16))
    spread.push_back(t);
  spread.push_back({7, -1});
  spread.push_back({905003, +1});
  cases.push_back({"WideGapsGiantSteps", 3, spread, 905004, 4000000, {}});
  // Lists shorter than a path walks at once: padded with dummy terms that
  // no file shows.
  cases.push_back({"ShortListsPadded", 3, {{1500, -1}, {1000, +1}, {1200, +1}, {1700, +1}}, 1701, 2000000, {}});
  cases.push_back({"OneTermFromTwo", 5, {{777, +1}}, 2, 1000000, {}});
  return cases;
}

// Cases show as their names in failure messages.
[[maybe_unused]] void PrintTo(const sieve_case &c, std::ostream *out)
{
  *out << c.name;
}

// How a case is run: the path, prefetch and threads it asks for, and what
// the run must print to show the path it took. --sse2 forces the SSE2
// path, which a processor without SSE2 cannot run; the AVX2 path is the
// default without AVX-512 or with --no-avx512.
enum class needs { nothing, sse2, avx2, avx512 };
struct run_mode {
  const char *name;
  std::vector<std::string> options;
  needs processor;
  const char *shown;   // at -v; empty: nothing asked
};

const std::vector<run_mode> &run_modes()
{
  static const std::vector<run_mode> modes = {
    {"GenericPathWithoutPrefetch", {"--no-sse2", "--no-prefetch"}, needs::nothing, ""},
    {"GenericPathWithPrefetch", {"--no-sse2", "--prefetch"}, needs::nothing, ""},
    {"Sse2PathWithoutPrefetch", {"--sse2", "--no-prefetch"}, needs::sse2, ""},
    {"Sse2PathWithPrefetch", {"--sse2", "--prefetch"}, needs::sse2, ""},
    {"Avx2Path", {"--no-avx512", "-v"}, needs::avx2, "\nAVX2 code path, L1 data cache "},
    {"Avx512Path", {"-v"}, needs::avx512, "\nAVX-512 code path, L1 data cache "},
    {"NoAvx2FallsBackToSse2", {"--no-avx2", "-v"}, needs::sse2, "\nSSE2 code path, L1 data cache "},
    {"GenericPathInTwoThreads", {"--no-sse2", "--no-prefetch", "-t", "2"}, needs::nothing, ""},
    {"GenericPathInFourThreads", {"--no-sse2", "--prefetch", "-t", "4"}, needs::nothing, ""},
    {"GenericPathInSevenThreads", {"--no-sse2", "--no-prefetch", "-t", "7"}, needs::nothing, ""},
    {"Sse2PathInTwoThreads", {"--sse2", "--prefetch", "-t", "2"}, needs::sse2, ""},
    {"Sse2PathInFourThreads", {"--sse2", "--no-prefetch", "-t", "4"}, needs::sse2, ""},
    {"Sse2PathInSevenThreads", {"--sse2", "--prefetch", "-t", "7"}, needs::sse2, ""},
    {"Avx2PathInTwoThreads", {"--no-avx512", "-v", "-t", "2"}, needs::avx2, "\nAVX2 code path, L1 data cache "},
    {"Avx2PathInFourThreads", {"--no-avx512", "-v", "-t", "4"}, needs::avx2, "\nAVX2 code path, L1 data cache "},
    {"Avx2PathInSevenThreads", {"--no-avx512", "-v", "-t", "7"}, needs::avx2, "\nAVX2 code path, L1 data cache "},
    {"Avx512PathInTwoThreads", {"-v", "-t", "2"}, needs::avx512, "\nAVX-512 code path, L1 data cache "},
    {"Avx512PathInFourThreads", {"-v", "-t", "4"}, needs::avx512, "\nAVX-512 code path, L1 data cache "},
    {"Avx512PathInSevenThreads", {"-v", "-t", "7"}, needs::avx512, "\nAVX-512 code path, L1 data cache "},
  };
  return modes;
}

[[maybe_unused]] void PrintTo(const run_mode &m, std::ostream *out)
{
  *out << m.name;
}

}  // namespace

struct SieveRun : RunDir, ::testing::WithParamInterface<std::tuple<sieve_case, run_mode>> {
  // Runs the sieve with the extra options and checks both files it writes.
  // `shown`: a text the run must print (which path it took, at -v).
  void check_run(const std::vector<std::string> &extra, const std::string &shown = "")
  {
    const sieve_case &c = std::get<0>(GetParam());
    std::string abc = "ABC $a*$b^$a$c\n";
    for (const term &t : c.terms)
      abc += std::to_string(t.n) + " " + std::to_string(c.base) + " " + (t.c > 0 ? "+1" : "-1") + "\n";
    write("sieve.txt", abc);
    std::string expected = reference_factors("sieve-" + c.name, c.base, c.terms, c.p0, c.p1);
    ASSERT_FALSE(HasFailure());

    std::vector<std::string> args = {"-p", std::to_string(c.p0), "-P", std::to_string(c.p1), "-i", "sieve.txt",
                                     "-o", "out.txt", "-f", "factors.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    program_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    if (!shown.empty()) {
      EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    }

    bool multisieve = std::find(c.options.begin(), c.options.end(), "--multisieve") != c.options.end();
    // The factors file in its one order, the same on every path and thread
    // count: by prime, then sign -1 before +1, then n.
    std::set<std::string> factored;
    std::vector<std::tuple<uint64_t, int, uint32_t, std::string>> lines;
    std::istringstream reference(expected);
    for (std::string line; std::getline(reference, line);) {
      std::string p = line.substr(0, line.find(" | ")), text = line.substr(line.find(" | ") + 3);
      factored.insert(text);
      lines.emplace_back(std::stoull(p), text.find('+') != std::string::npos ? 1 : 0,
                         static_cast<uint32_t>(std::stoul(text)), (multisieve ? "(" + text + ")%" + p : line) + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string want_factors;
    for (const auto &line : lines)
      want_factors += std::get<3>(line);
    if (factored.empty())
      want_factors = "no factors\n";
    EXPECT_EQ(read("factors.txt"), want_factors);

    // The survivors: every term without a factor, sign -1 first, each
    // ascending.
    std::vector<term> left;
    for (int c_value : {-1, +1})
      for (const term &t : c.terms)
        if (t.c == c_value && !factored.count(term_text(c.base, t)))
          left.push_back(t);
    std::stable_sort(left.begin(), left.end(),
                     [](const term &a, const term &b) { return a.c != b.c ? a.c < b.c : a.n < b.n; });
    std::string survivors;
    for (const term &t : left)
      survivors += multisieve ? std::to_string(t.n) + " " + std::to_string(c.base) + (t.c > 0 ? " +1\n" : " -1\n")
                              : std::to_string(t.n) + (t.c > 0 ? " +1\n" : " -1\n");
    std::string out = read("out.txt");
    ASSERT_NE(out.find('\n'), std::string::npos);
    std::string body = out.substr(out.find('\n') + 1);
    bool one_sign = std::all_of(c.terms.begin(), c.terms.end(), [&](const term &t) { return t.c == c.terms[0].c; });
    if (one_sign && !multisieve) {
      // The sign moves into the header; the lines carry only n.
      std::string plain;
      for (const term &t : left)
        plain += std::to_string(t.n) + "\n";
      survivors = plain;
    }
    EXPECT_EQ(body, survivors);
  }
};

TEST_P(SieveRun, MatchesTheReference)
{
  const run_mode &mode = std::get<1>(GetParam());
  if (mode.processor == needs::sse2 && !__builtin_cpu_supports("sse2"))
    GTEST_SKIP() << "this processor has no SSE2";
  if (mode.processor == needs::avx2 && !default_path_is_avx2())
    GTEST_SKIP() << "no AVX2 path in this build or on this processor";
  if (mode.processor == needs::avx512 && !default_path_is_avx512())
    GTEST_SKIP() << "no AVX-512 path in this build or on this processor";
  check_run(mode.options, mode.shown);
}

INSTANTIATE_TEST_SUITE_P(Reference, SieveRun, ::testing::Combine(::testing::ValuesIn(sieve_cases()),
                                                                 ::testing::ValuesIn(run_modes())),
                         [](const ::testing::TestParamInfo<std::tuple<sieve_case, run_mode>> &param) {
                           return std::get<1>(param.param).name + std::string("_") + std::get<0>(param.param).name;
                         });
