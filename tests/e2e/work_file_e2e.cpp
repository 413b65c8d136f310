// Work-file mode: the first line of the queue is the range; a completed
// range removes it; a range without factors marks the factors file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/e2e/e2e.h"

namespace {

// Four small terms of each sign: one range of 10^9 primes takes seconds.
const std::string few_terms = "ABC $a*3^$a$b\n10 -1\n10 +1\n11 -1\n11 +1\n12 -1\n12 +1\n13 -1\n13 +1\n";

// A checkpoint just before the end of 1-2, so that the range completes at once.
const std::string near_end_of_1_2 =
    "pmin=1999999000,factor_count=0,cpu_secs=1.000,frac_done=0.99,elapsed_secs=1.000\n";

}  // namespace

using WorkFile = RunDir;

TEST_F(WorkFile, CompletedRangeLeavesTheRestOfTheQueue)
{
  write("sieve.txt", few_terms);
  write("work.txt", "1-2\n3,4\n5\t6\n");
  write("checkpoint.txt", near_end_of_1_2);
  program_result r = run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Using range 1*10^9 <= p <= 2*10^9 from `work.txt'.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Resuming from checkpoint pmin=1999999000 in `checkpoint.txt'.\n"), std::string::npos);
  EXPECT_NE(r.out.find("stopped: at p=2000000000 because range is complete."), std::string::npos);
  EXPECT_EQ(read("work.txt"), "3,4\n5\t6\n");
  EXPECT_FALSE(exists("checkpoint.txt"));
  EXPECT_EQ(read("factors.txt"), "no factors\n");
}

TEST_F(WorkFile, LastRangeEmptiesTheQueueAndThenThereIsNoMoreWork)
{
  write("sieve.txt", few_terms);
  write("work.txt", "1-2\n");
  write("checkpoint.txt", near_end_of_1_2);
  EXPECT_EQ(run({}).exit_code, 0);
  EXPECT_EQ(read("work.txt"), "");

  program_result r = run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Reading work file `work.txt' ...\nNo more work in `work.txt'."), std::string::npos) << r.out;
  EXPECT_EQ(read("factors.txt"), "no factors\nno factors\n");
}

TEST_F(WorkFile, UidNamesEveryDefaultFileButTheInput)
{
  write("sieve.txt", few_terms);
  write("work-7.txt", "1-2\n");
  write("checkpoint-7.txt", near_end_of_1_2);
  program_result r = run({"-u", "7"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read("work-7.txt"), "");
  EXPECT_FALSE(exists("checkpoint-7.txt"));
  EXPECT_EQ(read("factors-7.txt"), "no factors\n");
  EXPECT_NE(read("kelvarin-7.log").find(" kelvarin 1.3.8 started: "), std::string::npos);
  EXPECT_FALSE(exists("kelvarin.log"));
}

TEST_F(WorkFile, RangeOptionsLeaveTheWorkFileAlone)
{
  write("sieve.txt", few_terms);
  write("work.txt", "1-2\n");
  program_result r = run({"-p", "100", "-P", "200"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read("work.txt"), "1-2\n");
  EXPECT_EQ(r.out.find("Using range"), std::string::npos);
}

TEST_F(WorkFile, BadQueuesAreFatalAndChangeNothing)
{
  struct bad_case { std::string queue, message; };
  const bad_case cases[] = {
    {"1000;2000\n", "ERROR: Malformed first line in `work.txt'.\n"},
    {"5,5\n", "ERROR: Bad range 5,5 in `work.txt'.\n"},
    {"1-18446744074\n", "ERROR: Range end 18446744074 too high in `work.txt'.\n"},
    {"1-18446744073\n", "ERROR: Sieve range P0 <= p <= P1 must be in 1 < P0 < P1 < 2^62.\n\n"},
  };
  write("sieve.txt", few_terms);
  for (const bad_case &c : cases) {
    write("work.txt", c.queue);
    program_result r = run({});
    EXPECT_EQ(r.exit_code, 1) << c.queue;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(read("work.txt"), c.queue);
    EXPECT_FALSE(exists("factors.txt"));
  }
}

// Without -P the default queue is what is missing, and the message names
// the option; a queue named with -w is a file that must be there.
TEST_F(WorkFile, MissingQueueIsFatal)
{
  write("sieve.txt", few_terms);
  program_result r = run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("ERROR: No -P --pmax P1 given, and no work file `work.txt'.\n"), std::string::npos)
      << r.out;
  r = run({"-w", "queue.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("ERROR: Failed to open input file `queue.txt'.\n"), std::string::npos) << r.out;
}

TEST_F(WorkFile, ArgumentFileRunsItsRange)
{
  write("sieve.txt", few_terms);
  write("kelvarin-command-line.txt", "x -p 100 -P 200 -o out.txt\n");
  program_result r = run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("(Read 6 command line arguments from file `kelvarin-command-line.txt').\n", 0), 0u) << r.out;
  EXPECT_EQ(read("out.txt").substr(0, 44), "ABC $a*3^$a$b // Sieved to 200 with kelvarin");
}

TEST_F(WorkFile, RangeWithFactorsGetsNoMarker)
{
  // 4*3^4-1 = 17*19, 2*3^2+1 = 19 itself.
  write("sieve.txt", "ABC $a*3^$a-1\n2\n3\n4\n5\n");
  program_result r = run({"-p", "6", "-P", "100"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("2*3^2-1 is prime.\n"), std::string::npos) << r.out;
  EXPECT_EQ(read("factors.txt").find("no factors"), std::string::npos);
  EXPECT_NE(read("factors.txt").find("17 | 4*3^4-1\n"), std::string::npos);
}

// The ABC output is the next run's input: its survivors, and its position
// as the new start.
TEST_F(WorkFile, OutputReadBackContinuesTheSieve)
{
  std::string abc = abc_both_signs(100, 160);
  write("sieve.txt", abc);
  program_result first = run({"-p", "161", "-P", "5000", "-o", "out.txt", "-f", "first.txt"});
  ASSERT_EQ(first.exit_code, 0);
  std::string out = read("out.txt");
  size_t survivors = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) - 1;
  ASSERT_GT(survivors, 0u);
  ASSERT_LT(survivors, 120u);

  program_result second = run({"-i", "out.txt", "-P", "9000", "-o", "out2.txt", "-f", "second.txt"});
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_NE(second.out.find("Read " + std::to_string(survivors) + " terms n*3^n+/-1 from ABC file `out.txt'."),
            std::string::npos)
      << second.out;
  EXPECT_TRUE(std::regex_search(second.out, std::regex(" started: [0-9]+ <= n <= [0-9]+, 5000 <= p <= 9000\n")))
      << second.out;
  // Every factor of the second run lies beyond the first run's range.
  std::istringstream lines(read("second.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line != "no factors") {
      EXPECT_GE(std::stoull(line), 5000u) << line;
    }
  }
}

// A factors file appended to for years passes 2 GiB; the 32-bit build must
// still append to it. (A sparse file: it takes no room on the disk.)
TEST_F(WorkFile, FactorsFileBeyondTwoGiBIsStillAppendedTo)
{
  write("sieve.txt", "ABC $a*3^$a-1\n2\n3\n4\n5\n");
  // The test's own 64-bit calls, whatever its build's off_t.
  const off64_t size = (off64_t{1} << 31) + 100;
  write("factors.txt", "");
  ASSERT_EQ(truncate64(path("factors.txt").c_str(), size), 0);
  program_result r = run({"-p", "6", "-P", "100"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  struct stat64 after;
  ASSERT_EQ(stat64(path("factors.txt").c_str(), &after), 0);
  EXPECT_GT(after.st_size, size);
}
