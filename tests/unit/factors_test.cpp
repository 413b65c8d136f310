/*
 * Checks what happens to a factor p of a term n*b^n+-1, whether the sieve has just found it or a
 * file of known factors names it. A found factor goes through factor_found, which verifies it,
 * marks the term, counts it and writes a line; known factors go through remove_known_factors,
 * which takes terms out of the lists before they are prepared. The base, the term lists, the count
 * and the output settings are globals, so every test fills them first. False factors and failed
 * writes end the program and are therefore run in a child process.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "arith/modmath.h"
#include "factors/factors.h"
#include "factors/divides_term.h"
#include "factors/known_factors.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/exact_arith.h"
#include "tests/support/files.h"
#include "tests/unit/factors_fixture.h"

class Factors : public FactorsInDir {
protected:
  // A prepared sieve of base b and sign s from the given exponents.
  void prepare(uint32_t b, sign_index s, const std::vector<uint32_t> &exponents, uint32_t dummy = 0)
  {
    // The base, the terms and the dummy threshold must all be set before prepare_terms, which
    // builds the sieve's list from them. Its output is captured so that it does not mix with the
    // test's own.
    base = b;
    for (uint32_t n : exponents)
      add_term(n, sign_value[s]);
    dummy_threshold = dummy;
    capture_stdout(prepare_terms);
  }
  static void report(uint32_t pos, sign_index s, uint64_t p)
  {
    // The modular arithmetic is set up for one p at a time, so the report is enclosed by mod_init
    // and mod_fini. The position is an index into the prepared list, not an exponent: among {4, 5,
    // 6, 7}, position 1 is the term with n = 5.
    mod_init(p);
    factor_found(pos, s, p);
    mod_fini();
  }
  std::string found(uint32_t pos, sign_index s, uint64_t p)
  {
    return capture_stdout([&] { report(pos, s, p); });
  }
};

TEST_F(Factors, TermEqualToItsPrime)
{
  struct equal_case { uint32_t n, b; sign_index s; uint64_t p; bool equal; };
  // Sign index 0 stands for -1 and 1 for +1. 63*2^63-1 does not fit in 64 bits, so the comparison
  // must answer false without being misled by a product that has wrapped.
  const equal_case cases[] = {
    {2, 3, 0, 17, true},        // 2*3^2-1
    {2, 3, 1, 19, true},        // 2*3^2+1
    {2, 3, 0, 19, false},
    {1, 2, 1, 3, true},         // 1*2^1+1
    {3, 2, 1, 25, true},        // 3*2^3+1: equality, not primality
    {4, 3, 0, 323, true},
    {63, 2, 0, (UINT64_C(1) << 62) - 57, false},
    {6, 10, 1, 6000001, true},
  };
  for (const equal_case &c : cases) {
    base = c.b;
    EXPECT_EQ(term_equals_p(c.n, c.s, c.p), c.equal) << c.n << "*" << c.b << "^" << c.n << " vs " << c.p;
  }
}

// The divisibility check must also hold for primes at or below b and n
// (known factors may name such primes).
TEST_F(Factors, DividesTermAgreesWithExactArithmetic)
{
  // The fixed seed gives the same cases on every run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  int divisible = 0;
  for (int i = 0; i < 20000; i++) {
    uint64_t p = 3 + rng() % 200;
    if (!is_prime(p))
      continue;
    base = 2 + static_cast<uint32_t>(rng() % 500);
    uint32_t n = 1 + static_cast<uint32_t>(rng() % 1000);
    sign_index s = static_cast<sign_index>(rng() % 2);
    // t is n*b^n mod p, computed independently of the tested code. p divides n*b^n+1 when t is p -
    // 1, and n*b^n-1 when t is 1. If p divides b or n, t is 0 and neither term is divisible.
    uint64_t t = exact_mulmod(n % p, exact_powmod(base % p, n, p), p);
    bool want = s == 1 ? t == p - 1 : t == 1;
    mod_init(p);
    bool got = divides_term(n, s, p);
    mod_fini();
    ASSERT_EQ(got, want) << n << "*" << base << "^" << n << sign_value[s] << " mod " << p;
    divisible += want;
  }
  // Most random cases are not divisible, so a check that said no every time would hardly show;
  // this makes sure that enough of the others occurred.
  EXPECT_GT(divisible, 100);
}

TEST_F(Factors, FactorIsCheckedCountedRecordedAndShown)
{
  prepare(3, 0, {4, 5, 6, 7});   // 4*3^4-1 = 323 = 17*19
  EXPECT_EQ(found(0, 0, 17), "17 | 4*3^4-1\n");
  EXPECT_EQ(factor_count, 1u);
  EXPECT_TRUE(bit_is_set(eliminated_terms[0], 0));
  // A second prime of the same term: nothing at all.
  EXPECT_EQ(found(0, 0, 19), "");
  EXPECT_EQ(factor_count, 1u);
  EXPECT_EQ(read_file(factors), "17 | 4*3^4-1\n");
}

TEST_F(Factors, MultiSieveFormInTheFileOnly)
{
  // The setting changes the form of the line on disk, with the factor last after a percent sign,
  // while the line shown stays in the usual form.
  multisieve = 1;
  prepare(3, 0, {4, 5, 6, 7});
  EXPECT_EQ(found(0, 0, 17), "17 | 4*3^4-1\n");
  EXPECT_EQ(read_file(factors), "(4*3^4-1)%17\n");
}

TEST_F(Factors, QuietCountsAndRecordsWithoutShowing)
{
  quiet = 1;
  prepare(3, 0, {4, 5, 6, 7});
  EXPECT_EQ(found(0, 0, 17), "");
  EXPECT_EQ(factor_count, 1u);
  EXPECT_EQ(read_file(factors), "17 | 4*3^4-1\n");
}

TEST_F(Factors, TermEqualToThePrimeIsAnnouncedAndKept)
{
  log_file = nullptr;
  // 2*3^2-1 is 17 itself, so the hit shows that the term is prime. Treating it as a factor would
  // drop a prime from the sieve, hence no count, no mark and no file.
  prepare(3, 0, {2, 3, 4, 5});
  EXPECT_EQ(found(0, 0, 17), "2*3^2-1 is prime.\n");
  EXPECT_EQ(factor_count, 0u);
  EXPECT_FALSE(bit_is_set(eliminated_terms[0], 0));
  EXPECT_FALSE(file_exists(factors));
}

TEST_F(Factors, HitsOnDummiesAreIgnored)
{
  prepare(3, 1, {10, 20, 30, 100}, 25);   // dummies at positions 3, 4, 5
  // Four real terms and three dummies make seven. A hit on a dummy must be dropped before the
  // divisibility check, which ends the program when it fails.
  ASSERT_EQ(list_length[1], 7u);
  EXPECT_EQ(found(4, 1, 101), "");
  EXPECT_EQ(factor_count, 0u);
  EXPECT_FALSE(file_exists(factors));
}

TEST_F(Factors, FalseOrUnrecordableFactorsAreFatal)
{
  prepare(3, 0, {4, 5, 6, 7});
  // 5*3^5-1 is 1214, which leaves 7 when divided by 17. The check comes before the recording, so
  // no factors file may exist afterwards.
  child_result r = run_in_child([&] { report(1, 0, 17); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: 17 DOES NOT DIVIDE 5*3^5-1.\n");
  EXPECT_FALSE(file_exists(factors));

  std::string unwritable = dir + "/gone/factors.txt";
  factors_file = unwritable.c_str();
  // The report runs in a child, so the term stays unmarked in this process and the same factor can
  // be reported again below.
  r = run_in_child([&] { report(0, 0, 17); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Failed to open output file `" + unwritable + "'.\n");

  // A full disk: the line never reaches the file, so the run must not go on.
  factors_file = "/dev/full";
  // /dev/full can be opened, but writing to it fails, so this reaches the error of the write and
  // not that of the open tested above.
  r = run_in_child([&] { report(0, 0, 17); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Could not write to factors file `/dev/full'.\n");
}

TEST_F(Factors, NoFactorsMarkerIsAppendedLikeAFactorLine)
{
  write_file(factors, "17 | 4*3^4-1\n");
  record_no_factors();
  EXPECT_EQ(read_file(factors), "17 | 4*3^4-1\nno factors\n");
  // A marker that never reaches the disk would claim a range it does not
  // prove: as fatal as a lost factor line.
  factors_file = "/dev/full";
  child_result r = run_in_child([] { record_no_factors(); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Could not write to factors file `/dev/full'.\n");
}

// Adds a file of known factors to the fixture. These tests call add_term without prepare, because
// known factors are removed from the raw term lists, in the order of input.
class KnownFactors : public Factors {
protected:
  std::string known;
  void SetUp() override
  {
    Factors::SetUp();
    known = dir + "/known.txt";
    log_file = nullptr;
  }
  std::string remove_known(const std::string &content)
  {
    write_file(known, content);
    return capture_stdout([&] { remove_known_factors(known.c_str()); });
  }
  // For content that ends the program: the removal happens in the child, and the lists in this
  // process stay as they are.
  child_result remove_known_in_child(const std::string &content)
  {
    write_file(known, content);
    return run_in_child([&] { remove_known_factors(known.c_str()); });
  }
  std::vector<uint32_t> left(sign_index s) const
  {
    return std::vector<uint32_t>(term_list[s], term_list[s] + term_count[s]);
  }
};

TEST_F(KnownFactors, BothFormsAndAnyBlanksRemoveTheirTerms)
{
  base = 3;
  for (uint32_t n : {7, 4, 9, 6, 5})
    add_term(n, -1);
  add_term(4, +1);
  // 4*3^4-1 = 17*19, 6*3^6-1 = 4373 (prime), 4*3^4+1 = 5*5*13.
  std::string out = remove_known("17 | 4*3^4-1\n"
                                 "(6*3^6-1)%4373\n"
                                 "# a comment\n"
                                 "\n"
                                 "  5|4*3^4+1\n"
                                 "19   |   4*3^4-1\n");   // the same term again: already gone
  // The number is one of terms, not of lines: four lines name factors, but two of them belong to
  // 4*3^4-1.
  EXPECT_EQ(out, "Removed 3 terms with factors in `" + known + "'.\n");
  EXPECT_EQ(left(0), (std::vector<uint32_t>{7, 9, 5}));   // order kept
  EXPECT_EQ(left(1), (std::vector<uint32_t>{}));
}

TEST_F(KnownFactors, UnusableLinesWarnAndChangeNothing)
{
  base = 3;
  for (uint32_t n : {4, 5, 6, 7})
    add_term(n, -1);
  // The last two lines name p = 1, which divides everything, and p = 0, which cannot be a modulus;
  // both must be turned away before any division.
  std::string out = remove_known("no factors\n"
                                 "17 | 4*2^4-1\n"     // another base
                                 "17 | 4*3^5-1\n"     // k and n differ
                                 "17 | 4*3^4+3\n"     // |c| != 1
                                 "1 | 4*3^4-1\n"      // p = 1 names no factor
                                 "0 | 4*3^4-1\n");
  // Each warning repeats the line together with its own line feed and adds another, hence the
  // empty line after each.
  EXPECT_EQ(out, "WARNING: Ignoring unparsed line: no factors\n\n"
                 "WARNING: Ignoring unparsed line: 17 | 4*2^4-1\n\n"
                 "WARNING: Ignoring unparsed line: 17 | 4*3^5-1\n\n"
                 "WARNING: Ignoring unparsed line: 17 | 4*3^4+3\n\n"
                 "WARNING: Ignoring unparsed line: 1 | 4*3^4-1\n\n"
                 "WARNING: Ignoring unparsed line: 0 | 4*3^4-1\n\n"
                 "Removed 0 terms with factors in `" + known + "'.\n");
  EXPECT_EQ(left(0), (std::vector<uint32_t>{4, 5, 6, 7}));
}

TEST_F(KnownFactors, DuplicateInputEntriesAreBothRemoved)
{
  // The exponent 4 is in the list twice, and the one line must take out both entries, or a term
  // with a known factor would stay in the sieve.
  base = 3;
  for (uint32_t n : {4, 5, 4, 6})
    add_term(n, -1);
  EXPECT_EQ(remove_known("17 | 4*3^4-1\n"), "Removed 2 terms with factors in `" + known + "'.\n");
  EXPECT_EQ(left(0), (std::vector<uint32_t>{5, 6}));
}

TEST_F(KnownFactors, EveryFactorIsCheckedExactly)
{
  base = 3;
  // Both signs get the same exponents, so a removal from the wrong list would show in one of the
  // two checks below.
  for (uint32_t n : {5, 6, 7, 8, 35, 36})
    add_term(n, -1);
  for (uint32_t n : {5, 6, 7, 8, 35, 36})
    add_term(n, +1);
  // p = 2 divides n*3^n+-1 exactly for odd n. 36*3^36+1 (above 2^62) and
  // 35*3^35-1 divide themselves; a factor up to 2^64 - 1 needs 128-bit
  // products to be checked.
  std::string out = remove_known("2 | 5*3^5-1\n"
                                 "2 | 7*3^7+1\n"
                                 "5403406870691968357 | 36*3^36+1\n"
                                 "(35*3^35-1)%1751104078464989744\n");
  EXPECT_EQ(out, "Removed 4 terms with factors in `" + known + "'.\n");
  EXPECT_EQ(left(0), (std::vector<uint32_t>{6, 7, 8, 36}));
  EXPECT_EQ(left(1), (std::vector<uint32_t>{5, 6, 8, 35}));

  // A factor that does not divide removes nothing, wherever it lies.
  const char *false_factors[] = {
    "2 | 6*3^6-1\n",
    "18446744073709551557 | 8*3^8-1\n",
    "9223372036854775783 | 36*3^36-1\n",
    "5403406870691968359 | 36*3^36+1\n",
    "4611686018427387909 | 35*3^35+1\n",   // just above 2^62
  };
  // 6*3^6-1 is 4373, which is odd, and the other four numbers are larger than their terms:
  // 36*3^36+1 is 5403406870691968357, two below the factor named. That term was already removed
  // above, yet its line is still fatal, so a factor is checked whether or not its term is in the
  // list.
  for (const char *line : false_factors) {
    child_result r = remove_known_in_child(line);
    EXPECT_EQ(r.exit_code, 1) << line;
    EXPECT_EQ(r.out, std::string("ERROR: Factor does not divide: ") + line + "\n") << line;
  }
}

TEST_F(KnownFactors, FalseFactorOrMissingFileIsFatal)
{
  base = 3;
  for (uint32_t n : {4, 5, 6, 7})
    add_term(n, -1);
  // 4*3^4-1 is 323, and 23*14 is 322, so the division leaves 1.
  child_result r = remove_known_in_child("(4*3^4-1)%23\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Factor does not divide: (4*3^4-1)%23\n\n");

  r = run_in_child([&] { remove_known_factors((dir + "/none.txt").c_str()); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Failed to open input file `" + dir + "/none.txt'.\n");
}
