// No factor is recorded twice, whatever moment a run is killed at: before
// its first save (the restart is then a fresh start of the range), or when
// it resumes from an ABC output that is also its input, whose header stands
// where the checkpoint does. Each run here sieves a range far too long to
// finish, and is killed once the factors file shows the state the case
// needs; what the runs recorded together is then compared with an
// uninterrupted run up to the last prime they reached.
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/factor_files.h"

namespace {

const std::string far_end = "1e10";

}  // namespace

class RecordedOnce : public RunDir {
protected:
  void SetUp() override
  {
    RunDir::SetUp();
    write("sieve.txt", both_signs_workload(20000, 23000));
  }


  // Every factor up to the last prime the runs reached, none twice: the
  // lines below that prime are those of an uninterrupted run, and those at
  // it are some of them (the kill may come between two terms it divides).
  void expect_uninterrupted_prefix(const std::string &original_input)
  {
    std::string factors = read("factors.txt");
    ASSERT_FALSE(factors.empty());
    EXPECT_EQ(factors.back(), '\n');
    EXPECT_EQ(repeated_lines(factors), std::vector<std::string>{}) << "factors recorded twice";
    uint64_t last = 0;
    for (const std::string &line : lines_of(factors))
      last = std::max(last, factor_prime(line));

    std::string other = make_temp_dir();
    write_file(other + "/sieve.txt", original_input);
    program_result r =
        run_program(kelvarin_binary, other, {"-p", "26000", "-P", std::to_string(last), "-q", "-f", "factors.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::set<std::string> uninterrupted = line_set(read_file(other + "/factors.txt"));
    remove_tree(other);

    std::set<std::string> below, at;
    for (const std::string &line : line_set(factors))
      (factor_prime(line) < last ? below : at).insert(line);
    std::set<std::string> want_below;
    for (const std::string &line : uninterrupted)
      if (factor_prime(line) < last)
        want_below.insert(line);
    EXPECT_EQ(below, want_below);
    for (const std::string &line : at)
      EXPECT_EQ(uninterrupted.count(line), 1u) << line;
  }
};

// The first run is killed once it has recorded factors, long before the
// first timed save (BOINC's period is 300 s without init_data.xml): the
// restart starts the range afresh and finds those factors again.
TEST_F(RecordedOnce, KillBeforeTheFirstSave)
{
  const std::vector<std::string> args = {"-p", "26000", "-P", far_end, "-i", "sieve.txt", "-f", "factors.txt", "-q"};
  std::string input = read("sieve.txt");
  run_until_lines(dir, args, 30);
  ASSERT_FALSE(exists("checkpoint.txt")) << "the kill was to come before the first save";
  size_t first = count_lines(path("factors.txt"));
  run_until_lines(dir, args, first + 40);
  expect_uninterrupted_prefix(input);
}

// The README's workflow: the output is the input. A stop saves the
// survivors and the checkpoint at the same p; the next run, without -p,
// starts where the header says, which is where the checkpoint stands, so
// the checkpoint is not used. Killed after more factors, it is started
// again the same way: the factors since the stop are found again.
TEST_F(RecordedOnce, OutputIsInputResumedWithoutStart)
{
  std::string input = read("sieve.txt");
  const std::vector<std::string> files = {"-i", "sieve.txt", "-o", "sieve.txt", "-f", "factors.txt", "-q"};
  std::vector<std::string> first = {"-p", "26000", "-P", far_end}, again = {"-P", far_end};
  first.insert(first.end(), files.begin(), files.end());
  again.insert(again.end(), files.begin(), files.end());

  run_until_lines(dir, first, 30, SIGINT);
  std::smatch m;
  std::string checkpoint = read("checkpoint.txt");
  ASSERT_TRUE(std::regex_search(checkpoint, m, std::regex("^pmin=([0-9]+),"))) << checkpoint;
  const std::string stop = m[1];
  ASSERT_EQ(lines_of(read("sieve.txt"))[0], "ABC $a*3^$a$b // Sieved to " + stop + " with kelvarin");

  for (int restart = 0; restart < 2; restart++) {
    run_until_lines(dir, again, count_lines(path("factors.txt")) + 30);
    // Nothing saved since the stop: header and checkpoint still agree.
    EXPECT_EQ(read("checkpoint.txt").rfind("pmin=" + stop + ",", 0), 0u);
    EXPECT_EQ(lines_of(read("sieve.txt"))[0], "ABC $a*3^$a$b // Sieved to " + stop + " with kelvarin");
  }
  expect_uninterrupted_prefix(input);
}
