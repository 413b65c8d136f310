// A checkpoint belongs to one sieve. Left by sieve A, it makes a run of
// another input B over the same range stop with a message instead of
// starting where A stood (primes below that were never tested against B);
// A itself resumes from it, whether its input is the original file or the
// output saved at the stop.
#include <signal.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/factor_files.h"
#include "tests/e2e/reference.h"

class CheckpointSieve : public RunDir {
protected:
  // Stopped by SIGINT once the factors file holds `lines` lines; the range
  // is far too long to end first. Returns the p it stopped at.
  std::string stop_after_lines(const std::vector<std::string> &args, size_t lines)
  {
    running_program program = start(args);
    EXPECT_TRUE(wait_until([&] { return count_lines(path("factors.txt")) >= lines; }));
    kill(program.pid, SIGINT);
    program_result r = finish_program(program);
    EXPECT_EQ(r.signal, SIGINT) << r.out;
    std::smatch m;
    std::string checkpoint = read("checkpoint.txt");
    EXPECT_TRUE(std::regex_search(checkpoint, m, std::regex("^pmin=([0-9]+),"))) << checkpoint;
    return m[1];
  }
};

TEST_F(CheckpointSieve, AnotherInputIsRefusedAndTheOwnResumes)
{
  write("a.txt", both_signs_workload(20000, 23000, 42));
  write("b.txt", both_signs_workload(20000, 23000, 43));
  const std::vector<std::string> a = {"-p", "26000", "-P", "1e10", "-i", "a.txt", "-o", "a-out.txt", "-q"};
  const std::vector<std::string> b = {"-p", "26000", "-P", "1e10", "-i", "b.txt", "-o", "b-out.txt", "-q"};
  std::string at = stop_after_lines(a, 30);
  const std::string checkpoint = read("checkpoint.txt");

  program_result refused = run(b);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(std::regex_search(refused.out,
                                std::regex("ERROR: Checkpoint `checkpoint.txt' belongs to another sieve: [0-9]+ terms "
                                           "left at p=" + at + ", [0-9]+ here\\. Remove it to sieve this input from "
                                           "the start of the range\\.\n")))
      << refused.out;
  EXPECT_EQ(read("checkpoint.txt"), checkpoint);
  EXPECT_FALSE(exists("b-out.txt"));

  // A again, from its original input: the factors below the checkpoint
  // are read back, and the survivors are those it saved.
  at = stop_after_lines(a, count_lines(path("factors.txt")) + 20);
  EXPECT_NE(read("kelvarin.log").find("Resuming from checkpoint pmin="), std::string::npos);

  // And from the output saved at the stop, as its own input (-i = -o).
  write("a.txt", read("a-out.txt"));
  std::vector<std::string> own = a;
  own[7] = "a.txt";
  size_t resumes = 0;
  stop_after_lines(own, count_lines(path("factors.txt")) + 20);
  for (const std::string &line : lines_of(read("kelvarin.log")))
    resumes += line.find("Resuming from checkpoint pmin=") != std::string::npos;
  EXPECT_EQ(resumes, 3u) << read("kelvarin.log");   // B's, before it was refused, and A's two
  EXPECT_EQ(repeated_lines(read("factors.txt")), std::vector<std::string>{});
}

// The factors file lost lines below the checkpoint (shortened, emptied, its
// last line cut): the resumed run would keep terms that the checkpoint
// counts as factored. It refuses, saying what happened and what to do, and
// changes nothing; without the checkpoint the range is sieved again.
TEST_F(CheckpointSieve, AFactorsFileThatLostLinesIsNamedNotTheSieve)
{
  write("a.txt", both_signs_workload(20000, 23000, 42));
  const std::vector<std::string> a = {"-p", "26000", "-P", "1e10", "-i", "a.txt", "-o", "a-out.txt", "-q"};
  const std::string at = stop_after_lines(a, 30);
  const std::string whole = read("factors.txt"), checkpoint = read("checkpoint.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(checkpoint, m, std::regex(",factor_count=([0-9]+),"))) << checkpoint;
  const std::string counted = m[1];
  std::vector<std::string> lines = lines_of(whole);
  ASSERT_GE(lines.size(), 30u);
  std::string without_last;
  for (size_t i = 0; i + 1 < lines.size(); i++)
    without_last += lines[i] + "\n";
  const struct {
    const char *name;
    std::string factors;
    std::string held;   // how many lines below the checkpoint it still holds
  } cases[] = {
    {"last line removed", without_last, std::to_string(lines.size() - 1)},
    {"emptied", "", "0"},
    {"last line cut", without_last + lines.back().substr(0, lines.back().size() / 2), std::to_string(lines.size() - 1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write("factors.txt", c.factors);
    program_result refused = run(a);
    EXPECT_EQ(refused.exit_code, 1);
    const std::string message = "\nERROR: Factors file `factors.txt' holds " + c.held + " factor" +
                                (c.held == "1" ? "" : "s") + " below p=" + at + ", checkpoint `checkpoint.txt' counts " +
                                counted + ": the file lost lines. Restore it, or remove the checkpoint to sieve the "
                                "range again.\n";
    EXPECT_TRUE(refused.out.ends_with(message)) << refused.out;
    EXPECT_EQ(read("checkpoint.txt"), checkpoint);
  }
  // What the message offers: without the checkpoint the range is sieved again.
  write("factors.txt", "");
  std::remove(path("checkpoint.txt").c_str());
  stop_after_lines(a, lines.size());
  EXPECT_EQ(read("factors.txt").substr(0, whole.size()), whole);
}

// A checkpoint names the start of its range. A run from a lower start does
// not take it up, since the primes between the two starts were never
// tested; it sieves its own range whole, and its survivors are the
// reference's.
TEST_F(CheckpointSieve, ALowerStartDoesNotResumeFromAHigherOnesCheckpoint)
{
  std::vector<term> terms;
  std::string abc = "ABC $a*3^$a$b\n";
  for (uint32_t n = 2000; n < 2600; n++)
    for (int c : {-1, +1}) {
      terms.push_back({n, c});
      abc += std::to_string(n) + (c > 0 ? " +1\n" : " -1\n");
    }
  write("sieve.txt", abc);
  // The higher range cannot end before it is stopped.
  std::string at = stop_after_lines({"-p", "100000", "-P", "1e12", "-o", "out.txt", "-q", "-s", "0"}, 10);
  const std::set<std::string> higher_lines = line_set(read("factors.txt"));

  program_result r = run({"-p", "3000", "-P", "3e6", "-o", "out.txt", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Checkpoint `checkpoint.txt' belongs to the range from p=100000: sieving this one from its "
                       "start, p=3000.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Resuming"), std::string::npos) << r.out;

  const std::string expected = reference_factors("lower-start", 3, terms, 3000, 3000000);
  std::set<std::string> want = higher_lines;   // the stopped run's lines stay
  for (const std::string &line : lines_of(expected))
    want.insert(line);
  EXPECT_EQ(line_set(read("factors.txt")), want);
  EXPECT_EQ(read("out.txt"), survivors_file(3, terms, expected, 3000000));
  EXPECT_FALSE(exists("checkpoint.txt"));
}
