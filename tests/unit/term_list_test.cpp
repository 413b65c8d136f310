/*
 * Tests how exponents given to add_term become the lists that prepare_terms builds: sorted, with
 * dummy terms filling wide gaps, a bitmap marking the dummies, and gaps counted in units of gmul.
 * The lists and settings are globals indexed by sign, 0 for the -1 terms and 1 for the +1 terms. A
 * case therefore resets them, sets its options, adds terms, prepares and only then reads the
 * results. Preparations that must fail run in a child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/cpu.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "base/tuning.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/fresh_process.h"

using list = std::vector<uint32_t>;

class Terms : public FreshProcess {
protected:
  void SetUp() override
  {
    FreshProcess::SetUp();
    next_case();
  }
  // Empty lists of base 3 with both signs, for the next case.
  static void next_case()
  {
    // Also puts back the settings a case changed: AddTermFiltersByBoundsAndSign adds exponents
    // below its earlier nmin after this call. It comes first so that the options below hold for
    // the new case.
    reset_every_subsystem();
    cullen = woodall = 1;
    base = 3;
  }

  static void add(const list &exponents, int32_t c)
  {
    for (uint32_t n : exponents)
      add_term(n, c);
  }
  static std::string prepare()
  {
    return capture_stdout([] { prepare_terms(); });
  }
  // Real terms and dummies together, so it is meaningful only after prepare(); added() goes by
  // term_count, which leaves dummies out and can be read before.
  static list entries(sign_index s) { return list(term_list[s], term_list[s] + list_length[s]); }
  // One gap fewer than entries. The list must not be empty, as a length of 0 would wrap to 2^32 -
  // 1.
  static list gaps(sign_index s) { return list(gap_list[s], gap_list[s] + list_length[s] - 1); }
  static list set_bits(sign_index s)
  {
    list positions;
    for (uint32_t j = 0; j < list_length[s]; j++)
      if (bit_is_set(eliminated_terms[s], j))
        positions.push_back(j);
    return positions;
  }
  static list added(sign_index s) { return list(term_list[s], term_list[s] + term_count[s]); }
};

TEST_F(Terms, WorkedExampleWithDummyThreshold)
{
  add({10, 20, 30, 100}, +1);
  // Rounded down to a multiple of gmul, which is why the message says 20.
  dummy_threshold = 25;
  verbose = 1;
  EXPECT_EQ(prepare(), "Added 3 dummy terms to fill gaps greater than 20 between exponents.\n");
  EXPECT_EQ(gmul, 10u);
  // The gap of 70 takes (70 - 1) / 20 = 3 dummies. The step 70 / 4 = 17 is rounded down to 10 and
  // counted down from the upper term: 90, 80, 70.
  EXPECT_EQ(entries(1), (list{10, 20, 30, 70, 80, 90, 100}));
  EXPECT_EQ(set_bits(1), (list{3, 4, 5}));
  EXPECT_EQ(eliminated_terms[1][1], 0xFFFFFFFFu);   // sentinel
  // A gap is the difference in units of gmul, less one: (70 - 30) / 10 - 1 = 3.
  EXPECT_EQ(gaps(1), (list{0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(gmax, 3u);
  EXPECT_EQ(term_count[1], 4u);
  // The empty sign gets nothing.
  EXPECT_EQ(list_length[0], 0u);
  EXPECT_EQ(eliminated_terms[0], nullptr);
  EXPECT_EQ(gap_list[0], nullptr);
}

TEST_F(Terms, WorkedExampleWithAutomaticThreshold)
{
  // A = 6 * 90 / 4 = 135, bound 128 * 10 * 16: T = 130, above every gap.
  add({10, 20, 30, 100}, +1);
  // With messages on, the empty output shows that no dummies were added, not that the report was
  // held back.
  verbose = 1;
  EXPECT_EQ(prepare(), "");
  EXPECT_EQ(entries(1), (list{10, 20, 30, 100}));
  EXPECT_EQ(set_bits(1), list{});
  EXPECT_EQ(gaps(1), (list{0, 0, 6}));
  EXPECT_EQ(gmax, 6u);
}

TEST_F(Terms, DummyTermsOfSeveralShapes)
{
  struct dummy_case {
    const char *what;
    list woodall_terms, cullen_terms;
    // A dummy of 0 selects the automatic threshold: the smaller of 6 * span / terms and 128 * gmul
    // * l1_kb, rounded down to a multiple of gmul. For the eight terms in units of g22, 6 * 999 /
    // 8 = 749.25 becomes 749 * 2^22 = 3141533696.
    uint32_t dummy, l1_kb;
    uint32_t gmul, gmax;
    list woodall_after, cullen_after, woodall_bits;
    const char *message;
  };
  const uint32_t g20 = 1u << 20, g22 = 1u << 22, g28 = 1u << 28;
  // In the first case the gap of 30 takes (30 - 1) / 20 = 1 dummy; the step 30 / 2 = 15 is rounded
  // down to 10, which puts it at 60 - 10 = 50.
  const dummy_case cases[] = {
    {"one dummy", {10, 20, 30, 60}, {}, 20, 16, 10, 1, {10, 20, 30, 50, 60}, {}, {3},
     "Added 1 dummy term to fill gaps greater than 20 between exponents.\n"},
    // Gap 50 over T 20: h = 2, step 16 rounded down to 10, so the lowest
    // piece (30) stays above T. The other sign shares gmul but has no gap.
    {"step rounded to gmul", {100, 110, 120, 170}, {200, 210, 220, 230}, 20, 16, 10, 2,
     {100, 110, 120, 150, 160, 170}, {200, 210, 220, 230}, {3, 4},
     "Added 2 dummy terms to fill gaps greater than 20 between exponents.\n"},
    {"threshold not above gmul", {10, 20, 30, 100}, {}, 5, 16, 10, 6, {10, 20, 30, 100}, {}, {}, ""},
    // 6 * span / 4 needs more than 32 bits; the cache bound 2^31 rules.
    {"average beyond 32 bits", {g20, 2 * g20, 3 * g20, 4000 * g20}, {}, 0, 16, g20, 1998,
     {g20, 2 * g20, 3 * g20, 2002 * g20, 4000 * g20}, {}, {3},
     "Added 1 dummy term to fill gaps greater than 2147483648 between exponents.\n"},
    // 128 * gmul * 1024 KB needs more than 32 bits; the average rules.
    {"cache bound beyond 32 bits", {g22, 2 * g22, 3 * g22, 4 * g22, 5 * g22, 6 * g22, 7 * g22, 1000 * g22}, {}, 0,
     1024, g22, 496, {g22, 2 * g22, 3 * g22, 4 * g22, 5 * g22, 6 * g22, 7 * g22, 504 * g22, 1000 * g22}, {}, {7},
     "Added 1 dummy term to fill gaps greater than 3141533696 between exponents.\n"},
    {"both beyond 32 bits: no dummies", {g28, 2 * g28, 3 * g28, 15 * g28}, {}, 0, 16, g28, 11,
     {g28, 2 * g28, 3 * g28, 15 * g28}, {}, {}, ""},
  };
  for (const dummy_case &c : cases) {
    next_case();
    add(c.woodall_terms, -1);
    add(c.cullen_terms, +1);
    dummy_threshold = c.dummy;
    l1_cache_kb = c.l1_kb;
    verbose = 1;
    EXPECT_EQ(prepare(), c.message) << c.what;
    EXPECT_EQ(gmul, c.gmul) << c.what;
    EXPECT_EQ(gmax, c.gmax) << c.what;
    EXPECT_EQ(entries(0), c.woodall_after) << c.what;
    EXPECT_EQ(set_bits(0), c.woodall_bits) << c.what;
    if (!c.cullen_terms.empty()) {
      EXPECT_EQ(entries(1), c.cullen_after) << c.what;
      EXPECT_EQ(set_bits(1), list{}) << c.what;
    }
    // Written as j + 1 < length so that an empty sign, whose gap list is null, is passed over
    // without wrapping.
    for (sign_index s = 0; s < 2; s++)
      for (uint32_t j = 0; j + 1 < list_length[s]; j++)
        ASSERT_EQ(gap_list[s][j], (term_list[s][j + 1] - term_list[s][j]) / gmul - 1) << c.what;
  }
}

TEST_F(Terms, SortsAndSetsTheExponentBounds)
{
  nmin = 5;
  nmax = 1000;
  add({500, 40, 300, 7}, -1);
  add({900, 12, 600, 20, 300}, +1);
  prepare();
  EXPECT_EQ(entries(0), (list{7, 40, 300, 500}));
  EXPECT_EQ(entries(1), (list{12, 20, 300, 600, 900}));
  // The bounds span both signs: 7 comes from the -1 list and 900 from the +1 list.
  EXPECT_EQ(term_nmin, 7u);
  EXPECT_EQ(term_nmax, 900u);
  EXPECT_EQ(nmin, 5u) << "the settings stay as the options left them";
  EXPECT_EQ(nmax, 1000u);
  EXPECT_EQ(gmul, 1u);
}

TEST_F(Terms, AddTermFiltersByBoundsAndSign)
{
  nmin = 10;
  nmax = 20;
  add({9, 10, 20, 21}, +1);
  add({9, 10, 15, 20, 21}, -1);
  // Both bounds are inclusive: 10 and 20 stay, 9 and 21 are dropped without an error.
  EXPECT_EQ(added(1), (list{10, 20}));
  EXPECT_EQ(added(0), (list{10, 15, 20}));

  next_case();
  cullen = 1;
  woodall = 0;
  add({1, 2}, -1);
  add({3, 4}, +1);
  EXPECT_EQ(term_count[0], 0u);
  EXPECT_EQ(added(1), (list{3, 4}));

  next_case();
  cullen = 0;
  woodall = 1;
  add({1, 2}, +1);
  add({3}, -1);
  EXPECT_EQ(term_count[1], 0u);
  EXPECT_EQ(added(0), (list{3}));
}

TEST_F(Terms, ListsGrowInSteps)
{
  // One term more than the first step holds, which forces a second step of capacity.
  for (uint32_t n = 1; n <= list_growth + 1; n++)
    add_term(n, +1);
  EXPECT_EQ(term_count[1], list_growth + 1);
  EXPECT_EQ(list_capacity[1], 2 * list_growth);
  EXPECT_EQ(term_list[1][list_growth], list_growth + 1);
  prepare();
  EXPECT_EQ(list_length[1], list_growth + 1);
  // Consecutive exponents with gmul 1 give 1 / 1 - 1 = 0.
  EXPECT_EQ(gmax, 0u);
}

TEST_F(Terms, FatalPreparationErrors)
{
  struct fatal_case {
    const char *what;
    list woodall_terms, cullen_terms;
    uint32_t dummy;
    const char *message;
  };
  // Only the repeated 1000 within the +1 list is a duplicate; the same exponents in the -1 list do
  // not count. In the last case the gap of 4294967292 would take (4294967292 - 1) / 2 = 2147483645
  // dummies, which with the 4 real terms makes the 2147483649 reported.
  const fatal_case cases[] = {
    {"no terms", {}, {}, 0, "ERROR: Empty sieve.\n"},
    {"duplicate", {1000, 1001, 1002, 1003}, {1002, 1000, 1001, 1000}, 0,
     "ERROR: Duplicate term in input: 1000*3^1000+1\n"},
    // 4 real terms and about 2^31 dummies: refused before any allocation.
    {"too many entries", {}, {1, 2, 3, 4294967295u}, 2,
     "ERROR: Sieve has 2147483649 `+1' terms, maximum is 268435455\n"},
  };
  for (const fatal_case &c : cases) {
    next_case();
    add(c.woodall_terms, -1);
    add(c.cullen_terms, +1);
    dummy_threshold = c.dummy;
    // The error ends the process with status 1, so the preparation runs in a child, which works on
    // the lists filled here.
    child_result r = run_in_child([] { prepare_terms(); });
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, c.message) << c.what;
  }
}

// A list shorter than four entries is padded with dummy terms one gmul
// apart, above its top, or below its bottom when the top has no room.
TEST_F(Terms, ShortListsArePaddedWithDummies)
{
  struct pad_case {
    const char *what;
    list woodall_terms, cullen_terms;
    // The sign whose list is checked; dummy holds one flag for each of the expected entries.
    sign_index s;
    list entries;
    std::vector<bool> dummy;
  };
  // gmul comes from differences within a sign. The lone 5 has none and takes 10 from the other
  // list, giving 15, 25, 35; the lone 7 has no other list to go by, so gmul is 1.
  const pad_case cases[] = {
    {"three terms", {1, 2, 3}, {10, 20, 30, 40, 50}, 0, {1, 2, 3, 4}, {false, false, false, true}},
    {"one term, the other sign's gmul", {10, 20, 30, 40}, {5}, 1, {5, 15, 25, 35},
     {false, true, true, true}},
    {"one term alone", {}, {7}, 1, {7, 8, 9, 10}, {false, true, true, true}},
    {"two terms", {}, {100, 200}, 1, {100, 200, 300, 400}, {false, false, true, true}},
    {"no room above", {}, {4294967295u}, 1, {4294967292u, 4294967293u, 4294967294u, 4294967295u},
     {true, true, true, false}},
    {"no room above, gmul 5", {}, {4294967290u, 4294967295u}, 1,
     {4294967280u, 4294967285u, 4294967290u, 4294967295u}, {true, true, false, false}},
  };
  for (const pad_case &c : cases) {
    next_case();
    add(c.woodall_terms, -1);
    add(c.cullen_terms, +1);
    prepare();
    // Must stop the test on a mismatch, since the loops below index the expected entries and flags
    // by the actual length.
    ASSERT_EQ(list_length[c.s], c.entries.size()) << c.what;
    EXPECT_EQ(list(term_list[c.s], term_list[c.s] + list_length[c.s]), c.entries) << c.what;
    for (uint32_t j = 0; j < list_length[c.s]; j++)
      EXPECT_EQ(bit_is_set(eliminated_terms[c.s], j), c.dummy[j]) << c.what << ", position " << j;
    uint32_t real = 0;
    for (bool d : c.dummy)
      real += d ? 0 : 1;
    // Padding does not raise term_count, which still counts real terms only.
    EXPECT_EQ(term_count[c.s], real) << c.what;
    for (uint32_t j = 0; j + 1 < list_length[c.s]; j++)
      EXPECT_EQ(gap_list[c.s][j], (c.entries[j + 1] - c.entries[j]) / gmul - 1) << c.what;
  }
}

TEST_F(Terms, EqualExponentsOfDifferentSignsAreNoDuplicates)
{
  add({1000, 1001, 1002, 1003}, -1);
  add({1000, 1001, 1002, 1003}, +1);
  prepare();
  EXPECT_EQ(list_length[0], 4u);
  EXPECT_EQ(list_length[1], 4u);
}

TEST_F(Terms, TermText)
{
  // The second argument is the sign index, not the constant: 1 prints +1 and 0 prints -1.
  EXPECT_STREQ(term_text(1000, 1), "1000*3^1000+1");
  EXPECT_STREQ(term_text(1000, 0), "1000*3^1000-1");
  // The largest 32-bit base and exponent make the longest text and would show as negative if
  // printed signed.
  base = 4294967295u;
  EXPECT_STREQ(term_text(4294967295u, 1), "4294967295*4294967295^4294967295+1");
}
