/*
 * Checks how command lines become the program's global settings, and which message and exit code a
 * refused one ends in. Argument lists go through parse_uncaptured, which builds an argv for
 * parse_options; the tests then read the settings straight from the globals. Lists that should
 * return go through parse, which swallows the console output, while those that end the process, or
 * whose output matters, go through parse_in_child. The last test calls check_sieve_range directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/settings.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"

// parse_options keeps pointers into argv, so the words outlive each call.
static std::vector<std::string> words;
// Points into the strings of words, so the next parse makes these pointers stale, along with the
// file name settings taken from them. Tests compare such settings before parsing again.
static std::vector<char *> argv_of_words;

static int parse_uncaptured(const std::vector<std::string> &args)
{
  // getopt_long puts argv[0] in front of its complaints, as in "kelvarin: invalid option".
  words = {"kelvarin"};
  words.insert(words.end(), args.begin(), args.end());
  argv_of_words.clear();
  // Pointers are taken once the vector is full, since an insertion could move the strings.
  for (std::string &w : words)
    argv_of_words.push_back(w.data());
  argv_of_words.push_back(nullptr);
  return parse_options(static_cast<int>(words.size()), argv_of_words.data());
}

// Returns the parser's status: -1 to go on, 1 for an unknown option or a missing value. A bad
// value exits instead and would take the test program with it, so such lists belong in
// parse_in_child.
static int parse(const std::vector<std::string> &args)
{
  int status = 0;
  capture_stdout([&] { status = parse_uncaptured(args); });
  return status;
}

static child_result parse_in_child(const std::vector<std::string> &args)
{
  return run_in_child([&] { parse_uncaptured(args); });
}

TEST(Options, NumbersWithExponentsAndBases)
{
  struct number_case { std::vector<std::string> args; uint64_t *setting; uint64_t value; };
  // A mantissa of 0 stays 0 whatever the exponent, so 0e99999999999 is no overflow. 1e19 still
  // fits below 2^64, about 1.8e19; 1e20 does not.
  const std::vector<number_case> cases = {
    {{"-p", "1e3"}, &pmin, 1000},
    {{"-p", "0x10"}, &pmin, 16},
    {{"-p", "1e010"}, &pmin, 100000000},   // the exponent is read in base 0: octal
    {{"-p", "25e9"}, &pmin, 25000000000u},
    {{"-p", "7e"}, &pmin, 7},               // an empty exponent changes nothing
    {{"-p", "0e99999999999"}, &pmin, 0},
    {{"-P", "1e19"}, &pmax, 10000000000000000000u},
    {{"--pmax=18446744073709551615"}, &pmax, UINT64_MAX},
  };
  for (const number_case &c : cases) {
    ASSERT_EQ(parse(c.args), -1) << c.args[0];
    EXPECT_EQ(*c.setting, c.value) << c.args.back();
  }
  ASSERT_EQ(parse({"-n", "4294967295", "-N", "5e2"}), -1);
  EXPECT_EQ(nmin, 4294967295u);
  EXPECT_EQ(nmax, 500u);
}

// Each bad value and the form its message takes: long when the row that
// getopt_long last matched belongs to the option at hand (initially pmin).
TEST(Options, BadValuesNameTheOptionInTheRightForm)
{
  struct bad_case { std::vector<std::string> args; std::string message; };
  // With -p first, the matched row is still the initial pmin, so the message says --pmin, while -P
  // keeps its short form. After "--nmax 5" the row is nmax, so a bad -N is reported as --nmax;
  // after --pmax=5 a bad -p is no longer given its long name.
  const std::vector<bad_case> cases = {
    {{"-p", "12abc"}, "ERROR: --pmin 12abc: argument is malformed.\n"},
    {{"-p", "3.5e9"}, "ERROR: --pmin 3.5e9: argument is malformed.\n"},
    {{"-p", "1e1x"}, "ERROR: --pmin 1e1x: argument is malformed.\n"},
    {{"-P", "1e20"}, "ERROR: -P 1e20: argument is out of range.\n"},
    {{"-P", "18446744073709551616"}, "ERROR: -P 18446744073709551616: argument is out of range.\n"},
    {{"-n", "4294967296"}, "ERROR: -n 4294967296: argument is out of range.\n"},
    {{"--nmax=x"}, "ERROR: --nmax x: argument is malformed.\n"},
    {{"--nmax", "5", "-N", "x"}, "ERROR: --nmax x: argument is malformed.\n"},
    {{"--pmax=5", "-p", "x"}, "ERROR: -p x: argument is malformed.\n"},
    {{"-b", "0"}, "ERROR: -b 0: argument is out of range.\n"},
    {{"-b", "1"}, "ERROR: -b 1: argument is out of range.\n"},
    {{"--base=two"}, "ERROR: --base two: argument is out of range.\n"},
    // every option is read before the help is shown
    {{"-h", "-p", "x"}, "ERROR: --pmin x: argument is malformed.\n"},
  };
  for (const bad_case &c : cases) {
    child_result r = parse_in_child(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, c.message);
  }
}

// Values that strtoull would take apart quietly: no digits, a sign, a unit,
// or a number that overflows where the option stores it.
TEST(Options, ValuesThatAreNoNumbersOrDoNotFitAreRefused)
{
  struct bad_case { std::vector<std::string> args; std::string message; };
  // -b 4294967299 is 2^32 + 3 and would pass as base 3 if cut to 32 bits. A minus sign is refused
  // even in -0 and behind a blank, because strtoull accepts both and negates in unsigned
  // arithmetic.
  const std::vector<bad_case> cases = {
    {{"-t", ""}, "ERROR: -t : argument is malformed.\n"},
    {{"--threads="}, "ERROR: --threads : argument is malformed.\n"},
    {{"-s", "abc"}, "ERROR: -s abc: argument is malformed.\n"},
    {{"-s", "5min"}, "ERROR: -s 5min: argument is malformed.\n"},
    {{"-s", "-1"}, "ERROR: -s -1: argument is out of range.\n"},
    {{"-s", "99999999999"}, "ERROR: -s 99999999999: argument is out of range.\n"},
    {{"-s", "71582789"}, "ERROR: -s 71582789: argument is out of range.\n"},   // 60 times it is 2^32 + 44
    {{"-b", "4294967299"}, "ERROR: -b 4294967299: argument is out of range.\n"},
    {{"-b", "-3"}, "ERROR: -b -3: argument is out of range.\n"},
    {{"-b", "3x"}, "ERROR: -b 3x: argument is malformed.\n"},
    {{"-b", ""}, "ERROR: -b : argument is out of range.\n"},   // read as 0, as "two" is
    {{"-p", "-5"}, "ERROR: --pmin -5: argument is out of range.\n"},
    {{"-p", " -5"}, "ERROR: --pmin  -5: argument is out of range.\n"},
    {{"-p", ""}, "ERROR: --pmin : argument is malformed.\n"},
    {{"-P", "e5"}, "ERROR: -P e5: argument is malformed.\n"},
    {{"-n", "-0"}, "ERROR: -n -0: argument is out of range.\n"},
  };
  for (const bad_case &c : cases) {
    child_result r = parse_in_child(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, c.message);
  }
}

TEST(Options, SaveTimeAndBaseUpToWhatTheyHold)
{
  // 71582788 * 60 = 4294967280 is the largest multiple of 60 that 32 bits hold. Exponents work for
  // -s too: 1e1 is 10, stored as 600.
  ASSERT_EQ(parse({"-s", "71582788", "-b", "4294967295"}), -1);
  EXPECT_EQ(save_interval, 4294967280u);
  EXPECT_EQ(base_option, 4294967295u);
  ASSERT_EQ(parse({"-s", "1e1", "-b", "0x10"}), -1);
  EXPECT_EQ(save_interval, 600u);
  EXPECT_EQ(base_option, 16u);
}

TEST(Options, UnknownOptionOrMissingValueEndsBeforeTheBanner)
{
  EXPECT_EQ(parse({"--no-such-option"}), 1);
  EXPECT_EQ(parse({"-p"}), 1);
  EXPECT_EQ(parse({"-1"}), 1);   // the internal letters of the long-only options
  // getopt_long complains on stderr, so the child's output compared here includes that stream.
  child_result r = parse_in_child({"-x"});
  EXPECT_EQ(r.out, "kelvarin: invalid option -- 'x'\n");   // the banner does not follow
}

TEST(Options, FlagsCountersAndOverrides)
{
  // -z lowers the priority by one and -Z raises it, so -zZ cancels out. Of two -p values the later
  // one stays.
  ASSERT_EQ(parse({"-zZ", "-qq", "-v", "-p", "5", "-p", "6"}), -1);
  EXPECT_EQ(priority_level, 0);
  EXPECT_EQ(quiet, 2);
  EXPECT_EQ(verbose, 1);
  EXPECT_EQ(pmin, 6u);
  EXPECT_TRUE(cullen && woodall);   // neither -C nor -W: both

  ASSERT_EQ(parse({"-zz", "-C", "--sse2", "--no-prefetch", "-s", "0", "-d", "0x20"}), -1);
  EXPECT_EQ(priority_level, -2);
  EXPECT_TRUE(cullen && !woodall);
  EXPECT_EQ(code_path, 2);
  EXPECT_EQ(prefetch_mode, -1);
  EXPECT_EQ(save_interval, 0u);
  EXPECT_EQ(dummy_threshold, 32u);

  ASSERT_EQ(parse({"--raise", "-Z", "-W", "--no-sse2", "--prefetch", "-s", "2", "-m", "-R", "-l", "24", "-L", "3"}), -1);
  EXPECT_EQ(priority_level, 2);
  EXPECT_TRUE(!cullen && woodall);
  EXPECT_EQ(code_path, 1);
  EXPECT_EQ(prefetch_mode, 1);
  EXPECT_EQ(save_interval, 120u);
  EXPECT_TRUE(multisieve && report_primes);
  EXPECT_EQ(l1_cache_option, 24u);
  EXPECT_EQ(l2_cache_option, 3u);

  // An empty command line brings the defaults back: the 120 of the parse before becomes 5. That
  // default is stored as it is, not multiplied by 60 like a value given with -s.
  ASSERT_EQ(parse({}), -1);
  EXPECT_EQ(save_interval, 5u);
  EXPECT_STREQ(input_file, "sieve.txt");
  EXPECT_EQ(nmax, 4294967295u);
  EXPECT_EQ(output_file, nullptr);
}

TEST(Options, FileNamesAndLeftOverWords)
{
  // Words that are no options may stand between options without ending the parse or changing its
  // status. unparsed_argument keeps the first of them, "extra", not "more".
  ASSERT_EQ(parse({"-i", "in.txt", "extra", "--output=out.txt", "-f", "f.txt", "-w", "w.txt", "-c", "c.txt",
                   "-k", "k.txt", "-u", "7", "more", "--digest", "d.txt", "--self-test"}),
            -1);
  EXPECT_STREQ(digest_file, "d.txt");
  EXPECT_EQ(self_test_requested, 1);
  EXPECT_STREQ(input_file, "in.txt");
  EXPECT_STREQ(output_file, "out.txt");
  EXPECT_STREQ(factors_file, "f.txt");
  EXPECT_STREQ(work_file, "w.txt");
  EXPECT_STREQ(checkpoint_file, "c.txt");
  EXPECT_STREQ(known_file, "k.txt");
  EXPECT_STREQ(uid, "7");
  EXPECT_STREQ(unparsed_argument, "extra");
}

TEST(Options, BuildStampOnlyWhenVerbose)
{
  child_result plain = parse_in_child({});
  EXPECT_EQ(plain.out, "kelvarin 1.3.8 -- A sieve for Generalised Cullen/Woodall numbers n*b^n+/-1.\n");
  child_result loud = parse_in_child({"-v"});
  // The stamp varies with the build, so the checks cover its fixed parts, down to the closing full
  // stop and newline.
  EXPECT_TRUE(loud.out.find("\nCompiled on ") != std::string::npos) << loud.out;
  EXPECT_TRUE(loud.out.find(" with ") != std::string::npos);
  EXPECT_EQ(loud.out.back(), '\n');
  EXPECT_EQ(loud.out[loud.out.size() - 2], '.');
}

TEST(Options, SieveRangeBounds)
{
  constexpr uint64_t two_62 = UINT64_C(1) << 62;
  struct range_case { uint32_t b, n_max; uint64_t p0, p1; bool valid; };
  // The valid rows show that P0 need not exceed the base or nmax. 2 and 2^62 - 1 are the outermost
  // bounds accepted, and P0 = P1 is refused.
  const std::vector<range_case> cases = {
    {3, 1000, 1001, two_62 - 1, true},
    {3, 1000, 1001, two_62, false},     // P1 must be below 2^62
    {3, 1000, 2, 3, true},              // from p = 2, below the base and the exponents
    {3, 1000, 1000, 2000, true},        // P0 equal to the largest exponent
    {5000, 1000, 5000, 6000, true},     // P0 equal to the base
    {3, 1000, 1, 2000, false},          // P0 must be at least 2
    {3, 1000, 0, 2000, false},
    {3, 10, 600, 600, false},           // P0 < P1
    {3, 10, 700, 600, false},
  };
  for (const range_case &c : cases) {
    base = c.b;
    nmax = c.n_max;
    child_result r = run_in_child([&] { check_sieve_range(c.p0, c.p1); });
    if (c.valid) {
      EXPECT_EQ(r.exit_code, 0) << c.p0 << " " << c.p1;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.p0 << " " << c.p1;
      EXPECT_EQ(r.out, "ERROR: Sieve range P0 <= p <= P1 must be in 1 < P0 < P1 < 2^62.\n\n");
    }
  }
  // Clears the 3 left by the last row, so that it does not reach a later test.
  base = 0;
}
