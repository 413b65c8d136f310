// The project tools on generated inputs: kelvarin-split's work units, run
// by kelvarin and merged by kelvarin-merge in any order, end where one run
// of the whole range ends; a gap stops the merged position at the gap; a
// factor line that cannot be verified is refused.
//   project_tests --kelvarin=PROGRAM --merge=PROGRAM --split=PROGRAM
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"

// Runs the three programs named by these paths as a user would and compares the files they leave.
// main fills the paths before any test starts, and SetUp gives each test a fresh directory holding
// the same input. sieve_part produces the factors file of one range, and merge hands such files to
// the merger. The expected result comes from a single kelvarin run, so the tests hold no stored
// output.
static std::string kelvarin, merger, splitter;

namespace {

// 802 terms n*3^n+-1, 1000 <= n <= 1400, sieved to 10^6.
std::string sieved_input()
{
  // Runs given only -P take their start, 1000000, from this position, and the merger's coverage
  // begins there too.
  std::string text = "ABC $a*3^$a$b // Sieved to 1000000 with kelvarin\n";
  // 401 values of n with two signs each give the 802 terms that later checks count on.
  for (int n = 1000; n <= 1400; n++)
    text += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
  return text;
}

class ProjectTools : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override
  {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_FALSE(kelvarin.empty() || merger.empty() || splitter.empty())
        << "run with --kelvarin=PROGRAM --merge=PROGRAM --split=PROGRAM";
    dir = make_temp_dir();
    write_file(dir + "/in.txt", sieved_input());
  }
  void TearDown() override
  {
    // A failed test keeps its directory and the files in it. The condition also keeps remove_tree
    // from an empty path when SetUp stopped before dir was set.
    if (!HasFailure())
      remove_tree(dir);
  }

  // kelvarin over p0..p1 of the input in a directory of its own; returns
  // the path of its factors file. Named by its range, so that a part run
  // twice runs once.
  std::string sieve_part(uint64_t p0, uint64_t p1)
  {
    std::string part = dir + "/part-" + std::to_string(p0) + "-" + std::to_string(p1);
    // The factors file marks a part as done. The five layouts of the first merge test name 13
    // parts but only 8 different ranges, so kelvarin runs 8 times for them.
    if (!file_exists(part + "/factors.txt")) {
      make_dir(part);
      write_file(part + "/in.txt", sieved_input());
      program_result r = run_program(kelvarin, part, {"-q", "-p", std::to_string(p0), "-P", std::to_string(p1),
                                                       "-i", "in.txt", "-o", "out.txt"});
      // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
      // function that returns a string. After a failed run the path is still returned.
      EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    return part + "/factors.txt";
  }
  static void make_dir(const std::string &path) { mkdir(path.c_str(), 0755); }

  program_result merge(const std::vector<std::pair<uint64_t, uint64_t>> &parts, std::vector<std::string> extra = {})
  {
    std::vector<std::string> args = {"-i", "in.txt", "-o", "merged.txt", "-f", "merged-factors.txt"};
    // Each argument reads like 1000000-2000000=PATH, in the caller's order. sieve_part runs
    // kelvarin here if needed, so every part is sieved before the merger starts.
    for (auto [p0, p1] : parts)
      args.push_back(std::to_string(p0) + "-" + std::to_string(p1) + "=" + sieve_part(p0, p1));
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(merger, dir, args);
  }
};

TEST_F(ProjectTools, MergedResultsEndWhereOneRunOfTheRangeEnds)
{
  std::string whole = dir + "/whole";
  make_dir(whole);
  write_file(whole + "/in.txt", sieved_input());
  ASSERT_EQ(run_program(kelvarin, whole, {"-q", "-P", "4000000", "-i", "in.txt", "-o", "out.txt"}).exit_code, 0);

  struct layout {
    const char *name;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
  };
  // Overlapping parts find some factors more than once: a prime between 1500000 and 2000000 lies
  // in three of them, yet must be reported as in the single run. In "next prime on" no integer
  // lies between 2000000 and 2000001, so nothing may be called missing.
  const layout layouts[] = {
    {"tiled", {{1000000, 2000000}, {2000000, 3000000}, {3000000, 4000000}}},
    {"shuffled", {{3000000, 4000000}, {1000000, 2000000}, {2000000, 3000000}}},
    {"overlapping", {{2500000, 4000000}, {1000000, 3000000}, {1500000, 2600000}, {1000000, 2000000}}},
    {"next prime on", {{1000000, 2000000}, {2000001, 4000000}}},
    {"one part", {{1000000, 4000000}}},
  };
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    program_result r = merge(l.parts);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Results cover 1000000 <= p <= 4000000: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Missing"), std::string::npos) << r.out;
    // Whole files are compared, so the position in the header, the surviving terms and the order
    // of the factor lines must all agree.
    EXPECT_EQ(read_file(dir + "/merged.txt"), read_file(whole + "/out.txt"));
    EXPECT_EQ(read_file(dir + "/merged-factors.txt"), read_file(whole + "/factors.txt"));
  }
}

TEST_F(ProjectTools, GapStopsTheMergedPositionAndIsNamed)
{
  // The reference run ends at 2000000, where the first gap of the merge below begins.
  std::string upto = dir + "/upto";
  make_dir(upto);
  write_file(upto + "/in.txt", sieved_input());
  ASSERT_EQ(run_program(kelvarin, upto, {"-q", "-P", "2000000", "-i", "in.txt", "-o", "out.txt"}).exit_code, 0);

  program_result r = merge({{3000000, 3500000}, {1000000, 2000000}, {3800000, 4000000}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Results cover 1000000 <= p <= 2000000: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Missing: 2000000 < p < 3000000.\nMissing: 3500000 < p < 3800000.\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(dir + "/merged.txt"), read_file(upto + "/out.txt"));
  // Factors from the two parts beyond the gap must stay out, or this file would differ from the
  // run to 2000000.
  EXPECT_EQ(read_file(dir + "/merged-factors.txt"), read_file(upto + "/factors.txt"));
}

TEST_F(ProjectTools, FactorLineThatCannotBeVerifiedIsRefused)
{
  std::string good = read_file(sieve_part(1000000, 2000000));
  ASSERT_NE(good, "");
  std::string first = good.substr(0, good.find('\n') + 1);   // "1015057 | 1007*3^1007-1\n"
  std::string p = first.substr(0, first.find(' '));
  struct tampering {
    const char *name;
    std::string content;
    std::string range;
    std::string message;   // after "ERROR: FILE line "
  };
  // Each case spoils one thing. With p = 1015057 the first appends 1015059, a multiple of 3, which
  // cannot divide 1007*3^1007-1. The second leaves the file whole but claims a range ending at
  // 1500000, below some of its factors. The last appends nine characters, "1015057 |", with no
  // newline.
  const tampering tamperings[] = {
    {"p that does not divide", good + std::to_string(std::stoull(p) + 2) + first.substr(p.size()), "1000000-2000000",
     "does not divide"},
    {"p outside the range", good, "1000000-1500000", "lies outside the result's range 1000000-1500000."},
    {"a term not in the input", good + "1000003 | 999*3^999+1\n", "1000000-2000000",
     "999*3^999+1 is not a term of the input."},
    {"another base", good + p + " | 1007*5^1007-1\n", "1000000-2000000", "not a factor of a term n*3^n+/-1"},
    {"no factor line", good + "hello\n", "1000000-2000000", "not a factor of a term"},
    {"a cut last line", good + first.substr(0, 9), "1000000-2000000", "the line is not whole."},
  };
  for (const tampering &t : tamperings) {
    SCOPED_TRACE(t.name);
    write_file(dir + "/tampered.txt", t.content);
    // Called directly, since merge() would pass the untouched file of sieve_part.
    program_result r = run_program(merger, dir, {"-i", "in.txt", "-o", "merged.txt", "-f", "merged-factors.txt",
                                                 t.range + "=tampered.txt"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: tampered.txt line "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(t.message), std::string::npos) << r.out;
    // The cases share one directory, so a merged file written by any of them would also fail those
    // after it.
    EXPECT_FALSE(file_exists(dir + "/merged.txt"));
  }
}

TEST_F(ProjectTools, SplitLinesRunAndMergeToTheWholeRange)
{
  // The cost is given, so the estimates checked below do not depend on the speed of the machine.
  program_result split = run_program(splitter, dir, {"-i", "in.txt", "-P", "4e6", "-n", "5", "--cost", "0.5",
                                                     "--name", "cw", "--input-name", "cw_sieve"});
  ASSERT_EQ(split.exit_code, 0) << split.out;
  // Groups 1 and 2 are the range in the unit's name, 3 and 4 the range in its command line, 5 the
  // estimate and 6 the bound.
  const std::regex line("--wu_name cw_([0-9]+)_([0-9]+) --command_line \"-p ([0-9]+) -P ([0-9]+) -o survivors.txt\""
                        " --rsc_fpops_est ([0-9.e+]+) --rsc_fpops_bound ([0-9.e+]+) cw_sieve");
  std::vector<std::pair<uint64_t, uint64_t>> parts;
  std::vector<double> estimates;
  std::istringstream lines(split.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(m[1], m[3]);
    EXPECT_EQ(m[2], m[4]);
    parts.push_back({std::stoull(m[3]), std::stoull(m[4])});
    estimates.push_back(std::stod(m[5]));
    EXPECT_GT(std::stod(m[6]), estimates.back());
  }
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts.front().first, 1000000u);
  EXPECT_EQ(parts.back().second, 4000000u);
  // With both ends checked above, shared borders prove that the five units cover the range without
  // a gap.
  for (size_t i = 1; i < parts.size(); i++)
    EXPECT_EQ(parts[i].first, parts[i - 1].second);
  // li(4e6) - li(999999) = 204724.78 primes (mpmath), 802 terms, 0.5 ns, 10^9 flops.
  double total = 0;
  for (double e : estimates) {
    total += e;
    // Units are equal in work, not in width: each should be about 82.09e6 / 5 = 16.42e6
    // operations.
    EXPECT_NEAR(e, estimates[0], estimates[0] * 1e-5);
  }
  // 0.5 ns at 10^9 operations a second is 0.5 operations per term and prime, so 204724.78 * 802 *
  // 0.5 is about 82094637.
  EXPECT_NEAR(total, 204724.78 * 802 * 0.5e-9 * 1e9, 1e3);

  std::string whole = dir + "/whole";
  make_dir(whole);
  write_file(whole + "/in.txt", sieved_input());
  ASSERT_EQ(run_program(kelvarin, whole, {"-q", "-P", "4000000", "-i", "in.txt", "-o", "out.txt"}).exit_code, 0);
  // Reversed, so that the merger cannot rely on the order in which the splitter printed the units.
  std::reverse(parts.begin(), parts.end());
  program_result r = merge(parts);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir + "/merged.txt"), read_file(whole + "/out.txt"));
  EXPECT_EQ(read_file(dir + "/merged-factors.txt"), read_file(whole + "/factors.txt"));
}

TEST_F(ProjectTools, MeasurePrintsTheDefaultPathsCost)
{
  program_result r = run_program(splitter, dir, {"-i", "in.txt", "--measure"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::smatch m;
  // The path depends on the processor, so any of the four names will do; the term count and the
  // starting position are fixed by the input.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("([0-9.e-]+) ns per term and prime on the (x87|sse2|avx2|avx512) path "
                                                     "\\(802 terms, [0-9]+ primes from 1000000\\)\n")))
      << r.out;
  EXPECT_GT(std::stod(m[1]), 0);
}

}   // namespace

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv. The offsets 11 and 8 are the
  // prefix lengths, and a path not given stays empty, which SetUp reports.
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--kelvarin=", 11) == 0)
      kelvarin = argv[i] + 11;
    else if (strncmp(argv[i], "--merge=", 8) == 0)
      merger = argv[i] + 8;
    else if (strncmp(argv[i], "--split=", 8) == 0)
      splitter = argv[i] + 8;
  }
  return RUN_ALL_TESTS();
}
