/*
 * Feeds small ABC files to the program and checks what its reader reports: the number of terms
 * kept, the sieve position taken from the header, and the error that ends the run on bad input.
 * The position ties several tests together: a header's "Sieved to" value supplies the start when
 * -p is missing, is weighed against -p when it is given, and is written to the output for the next
 * run. Most sieving here covers a tiny range, since the text before it is what matters.
 */
#include <algorithm>

#include "tests/e2e/e2e.h"

using Reader = RunDir;

// Exponents 1000 to 1003, each with both signs. The comment line before the header must be skipped
// by the reader.
static const std::string terms_file =
    "# eight terms\n"
    "ABC $a*3^$a$b\n"
    "1000 -1\n1000 +1\n1001 -1\n1001 +1\n1002 -1\n1002 +1\n1003 -1\n1003 +1\n";

TEST_F(Reader, ReportsWhatItRead)
{
  write("s.txt", terms_file);
  program_result r = run({"-i", "s.txt", "-p", "1e9", "-P", "1000001000", "--nmin=1001"});
  // --nmin=1001 drops the two terms of exponent 1000, so 6 of 8 remain. Searching backwards from
  // position 0 can match at the start only, which leaves the text after this line unchecked.
  EXPECT_EQ(r.out.rfind(banner + "Read 6 terms n*3^n+/-1 from ABC file `s.txt'.\n", 0), 0u) << r.out;
}

TEST_F(Reader, DefaultInputAndHeaderPositionWarning)
{
  // The substr cuts off the comment and the header of terms_file, so that the file has one header,
  // the one with a position. Of its eight terms -C keeps the four with +1.
  write("sieve.txt", "ABC $a*3^$a$b // Sieved to 1000 with kelvarin\n" + terms_file.substr(terms_file.find("1000 -1")));
  program_result r = run({"-C", "-p", "2000", "-P", "3000"});
  EXPECT_EQ(r.out.rfind(banner +
                            "WARNING: --pmin=2000 from command line overrides pmin=1000 from `sieve.txt'\n"
                            "Read 4 terms n*3^n+1 from ABC file `sieve.txt'.\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(read("kelvarin.log").find(" WARNING: --pmin=2000 from command line overrides"), std::string::npos);
}

// A range that starts above the input's position leaves a gap: the output
// keeps the input's position, so that nothing claims primes never sieved;
// a range from at or below it records its end as usual.
TEST_F(Reader, GapBelowTheRangeKeepsTheInputsPosition)
{
  struct gap_case {
    std::vector<std::string> args;
    std::string header;    // the output's, after "ABC $a*3^$a+1 // Sieved to "
    std::string warning;   // "" for none
  };
  // With the header at 1000, only a start of 2000 leaves primes out, those from 1000 up to 2000,
  // so the output stays at 1000. A start of 500 repeats some primes but leaves none out, so the
  // end, 3000, is recorded.
  const gap_case cases[] = {
    {{"-p", "2000", "-P", "3000"}, "1000",
     "WARNING: Primes 1000 <= p < 2000 are not sieved: the ABC output keeps pmin=1000 from `sieve.txt'.\n"},
    {{"-p", "1000", "-P", "3000"}, "3000", ""},
    {{"-P", "3000"}, "3000", ""},
    {{"-p", "500", "-P", "3000"}, "3000", ""},
  };
  for (const gap_case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    write("sieve.txt", "ABC $a*3^$a+1 // Sieved to 1000 with kelvarin\n1000\n1001\n1002\n1003\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.txt", "-s", "0"});
    program_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Only the header line is compared; the terms below it depend on which factors the range
    // holds.
    EXPECT_EQ(read("out.txt").substr(0, read("out.txt").find('\n')),
              "ABC $a*3^$a+1 // Sieved to " + c.header + " with kelvarin");
    if (c.warning.empty()) {
      EXPECT_EQ(r.out.find("are not sieved"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
      EXPECT_NE(read("kelvarin.log").find(c.warning), std::string::npos);
    }
  }
}

// A fresh file has no position: the message names the option it needs.
TEST_F(Reader, FreshFileWithoutPminNamesTheOption)
{
  write("sieve.txt", "ABC $a*3^$a+1\n1000\n1001\n1002\n1003\n");
  program_result r = run({"-P", "1e6"});
  EXPECT_EQ(r.exit_code, 1);
  // The file is read and its terms are counted before the missing start is noticed, so the "Read"
  // line comes first.
  EXPECT_EQ(r.out, banner + "Read 4 terms n*3^n+1 from ABC file `sieve.txt'.\n"
                            "ERROR: No -p --pmin P0 given, and `sieve.txt' records no sieve position.\n");
}

TEST_F(Reader, LineErrorEndsTheRunWithItsLineNumber)
{
  write("sieve.txt", "# comment\n\nABC $a*3^$a$b\n1000 +1\n1001\n");
  program_result r = run({"-p", "1e9", "-P", "2e9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, banner + "ERROR: Line 5: Malformed line in input file `sieve.txt'.\n");
  EXPECT_NE(read("kelvarin.log").find(" ERROR: Line 5: Malformed line in input file `sieve.txt'.\n"),
            std::string::npos);
}

TEST_F(Reader, EmptyInputIsAMissingHeader)
{
  write("sieve.txt", "");
  program_result r = run({"-p", "1e9", "-P", "2e9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, banner + "ERROR: Line 0: Missing ABC header in input file `sieve.txt'.\n");
}

TEST_F(Reader, MissingInputFile)
{
  program_result r = run({"-i", "none.txt", "-p", "1e9", "-P", "2e9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, banner + "ERROR: Failed to open input file `none.txt'.\n");
}

TEST_F(Reader, DuplicateTermStopsThePreparation)
{
  // The repeated term is not next to its first occurrence. Reading accepts it and counts 4 terms;
  // the error comes only afterwards.
  write("sieve.txt", "ABC $a*3^$a+1\n1000\n1001\n1002\n1000\n");
  program_result r = run({"-p", "1e9", "-P", "2e9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, banner + "Read 4 terms n*3^n+1 from ABC file `sieve.txt'.\n" +
                       "ERROR: Duplicate term in input: 1000*3^1000+1\n");
}

TEST_F(Reader, VerboseShowsCodePathAndCachesOnOneLine)
{
  write("sieve.txt", terms_file);
  // The sizes shown are powers of two rather than the values given: 24 becomes 32 and 3 becomes 4.
  program_result r = run({"-v", "--sse2", "-l", "24", "-L", "3", "-d", "1", "-p", "1e9", "-P", "1000001000"});
  EXPECT_NE(r.out.find("\nSSE2 code path, L1 data cache 32Kb (supplied), L2 cache 4Kb (supplied).\n"
                       "Read 8 terms n*3^n+/-1 from ABC file `sieve.txt'.\n"),
            std::string::npos)
      << r.out;

  r = run({"-v", "--no-sse2", "-L", "10000", "-p", "1e9", "-P", "1000001000"});
  EXPECT_NE(r.out.find("\nL1 data cache "), std::string::npos) << r.out;
  // A large value comes out lower than it was given: 10000 is shown as 8192.
  EXPECT_NE(r.out.find("L2 cache 8192Kb (supplied).\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SSE2 code path"), std::string::npos) << r.out;
}

// The smallest terms a sieve can hold (n = 2) in a MultiSieve output read
// back as the next input; n = 0 and 1, which no factor line can name, never
// enter the sieve.
TEST_F(Reader, MultiSieveOutputOfTheSmallestTermsReadsBack)
{
  write("zero.txt", "ABC $a*3^$a$b\n0 -1\n0 +1\n1 -1\n1 +1\n2 -1\n2 +1\n3 -1\n3 +1\n");
  program_result refused = run({"-i", "zero.txt", "-p", "10", "-P", "1000", "-m", "-o", "out.txt"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, banner + "ERROR: Line 2: n too small in n*b^n+c in input file `zero.txt'.\n");
  EXPECT_FALSE(exists("out.txt"));

  write("small.txt", "ABC $a*3^$a$b\n2 -1\n2 +1\n3 -1\n3 +1\n5 -1\n5 +1\n6 -1\n6 +1\n");
  program_result first = run({"-i", "small.txt", "-p", "100", "-P", "200", "-m", "-o", "out.txt"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const std::string out = read("out.txt");
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "ABC $a*$b^$a$c // CW Sieved to: 200\n");
  // One line of the output is the header, the others are one term each.
  const size_t survivors = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) - 1;
  // No -p is given, so this run can start only if the reader finds the position 200 in the
  // MultiSieve form of the header.
  program_result second = run({"-i", "out.txt", "-P", "300", "-m", "-o", "out2.txt"});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_NE(second.out.find("Read " + std::to_string(survivors) + " terms n*3^n+/-1 from ABC file `out.txt'."),
            std::string::npos)
      << second.out;
}
