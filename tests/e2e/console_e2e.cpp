// What the console shows: on a terminal a transient line is overwritten in
// place; in a pipe or a file (| tee run.log) every line is complete, so that
// the log reads and greps line by line. And the figures a range reports.
#include <cmath>
#include <sstream>

#include "tests/e2e/e2e.h"

using Console = RunDir;

static const std::string no_work = "No more work in `work.txt'.";
static const std::string reading = "Reading work file `work.txt' ...";

// An empty queue: the transient "Reading ..." line, then a complete line.
TEST_F(Console, TransientLinesOnATerminalCompleteLinesInAPipe)
{
  struct console_case {
    bool terminal;
    std::string after_banner;
  };
  const console_case cases[] = {
    {true, reading + "\r" + no_work + std::string(reading.size() - no_work.size(), ' ') + "\n"},
    {false, reading + "\n" + no_work + "\n"},
  };
  for (const console_case &c : cases) {
    SCOPED_TRACE(c.terminal ? "terminal" : "pipe");
    write("sieve.txt", "ABC $a*3^$a+1\n1000\n1001\n1002\n1003\n");
    write("work.txt", "");
    program_options options;
    options.terminal = c.terminal;
    program_result r = run({}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner + "Read 4 terms n*3^n+1 from ABC file `sieve.txt'.\n" + c.after_banner);
  }
}

// In a pipe no line starts behind another: every factor recorded is a
// whole line of the output, and no carriage return is written at all (the
// timed saves' notes, every second with -s 0, included).
TEST_F(Console, EveryFactorIsAWholeLineInAPipe)
{
  std::string abc = abc_both_signs(1000, 1400);
  write("sieve.txt", abc);
  program_result r = run({"-p", "2", "-P", "3e6", "-o", "out.txt", "-s", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  std::istringstream factors(read("factors.txt"));
  int lines = 0;
  for (std::string line; std::getline(factors, line); lines++)
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line;
  EXPECT_GT(lines, 400);
}

// After a resume the expected number of factors is that of the range's
// terms, those factored before the checkpoint among them, as the count of
// factors found and the seconds are: here 6 terms left and 94 found before.
TEST_F(Console, ExpectedFactorsDescribeTheWholeRangeAfterAResume)
{
  write("sieve.txt", "ABC $a*3^$a+1\n1000\n1001\n1002\n1003\n1004\n1005\n");
  write("checkpoint.txt", "pmin=5000,factor_count=94,cpu_secs=1.000,frac_done=0.5,elapsed_secs=2.000\n");
  program_result r = run({"-p", "1010", "-P", "100000", "-v", "-f", "f.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  char expected[32];
  snprintf(expected, sizeof expected, "%.2f", static_cast<double>(100 * (1 - logl(1010.0L) / logl(100000.0L))));
  EXPECT_NE(r.out.find("Expecting to find factors for about " + std::string(expected) + " terms.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(read("kelvarin.log").find("(expected about " + std::string(expected) + ")\n"), std::string::npos)
      << read("kelvarin.log");
}
