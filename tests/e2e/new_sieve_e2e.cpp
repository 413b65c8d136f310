// --create: a fresh candidate list from the base, the exponent range and
// the forms, written as an ABC file that the sieve reads back.
#include <sstream>

#include "tests/e2e/e2e.h"

using NewSieve = RunDir;

static std::string exponents(uint32_t from, uint32_t to, const std::string &suffix)
{
  std::string lines;
  for (uint32_t n = from; n <= to; n++)
    lines += std::to_string(n) + suffix + "\n";
  return lines;
}

TEST_F(NewSieve, WritesTheTermsOfTheFormsGiven)
{
  struct form_case {
    std::vector<std::string> forms;
    std::string file, message;
  };
  const form_case cases[] = {
    {{}, "ABC $a*3^$a$b\n" + exponents(1000, 1004, " -1") + exponents(1000, 1004, " +1"),
     "Wrote 10 terms n*3^n+/-1 to ABC file `sieve.txt'.\n"},
    {{"-C", "-W"}, "ABC $a*3^$a$b\n" + exponents(1000, 1004, " -1") + exponents(1000, 1004, " +1"),
     "Wrote 10 terms n*3^n+/-1 to ABC file `sieve.txt'.\n"},
    {{"--cullen"}, "ABC $a*3^$a+1\n" + exponents(1000, 1004, ""), "Wrote 5 terms n*3^n+1 to ABC file `sieve.txt'.\n"},
    {{"-W"}, "ABC $a*3^$a-1\n" + exponents(1000, 1004, ""), "Wrote 5 terms n*3^n-1 to ABC file `sieve.txt'.\n"},
  };
  for (const form_case &c : cases) {
    SCOPED_TRACE(c.forms.empty() ? "both" : c.forms[0]);
    remove_tree(dir);
    dir = make_temp_dir();
    std::vector<std::string> args = {"--create", "-b", "3", "-n", "1000", "-N", "1004"};
    args.insert(args.end(), c.forms.begin(), c.forms.end());
    program_result r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner + c.message);
    EXPECT_EQ(read("sieve.txt"), c.file);
    EXPECT_FALSE(exists("factors.txt"));   // no range: nothing sieved
  }
  // Without -n (or from -n 1) the list starts at n = 2, the least n the
  // reader takes; from n = 2 it sieves at once.
  for (const char *n0 : {"0", "1"}) {
    remove_tree(dir);
    dir = make_temp_dir();
    ASSERT_EQ(run({"--create", "-b", "2", "-n", n0, "-N", "5", "-C", "-i", "new.txt"}).exit_code, 0);
    EXPECT_EQ(read("new.txt"), "ABC $a*2^$a+1\n2\n3\n4\n5\n");
    program_result r = run({"-i", "new.txt", "-p", "2", "-P", "100"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
}

// With a range the fresh list is sieved at once, from p = 2 unless -p says
// otherwise, as the same list written by hand is.
TEST_F(NewSieve, SievesTheFreshListAtOnce)
{
  for (const std::vector<std::string> &range :
       {std::vector<std::string>{"-P", "2e6"}, std::vector<std::string>{"-p", "5000", "-P", "2e6"}}) {
    SCOPED_TRACE(range[0]);
    std::string by_hand = make_temp_dir();
    write_file(by_hand + "/sieve.txt", "ABC $a*5^$a$b\n" + exponents(2000, 2600, " -1") + exponents(2000, 2600, " +1"));
    std::vector<std::string> args = {"-o", "out.txt"};
    args.insert(args.end(), range.begin(), range.end());
    if (range[0] == "-P")
      args.insert(args.end(), {"-p", "2"});
    program_result hand = run_program(kelvarin_binary, by_hand, args);
    ASSERT_EQ(hand.exit_code, 0) << hand.out;

    remove_tree(dir);
    dir = make_temp_dir();
    std::vector<std::string> create = {"--create", "-b", "5", "-n", "2000", "-N", "2600", "-o", "out.txt"};
    create.insert(create.end(), range.begin(), range.end());
    program_result r = run(create);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read("sieve.txt"), read_file(by_hand + "/sieve.txt"));
    EXPECT_EQ(read("factors.txt"), read_file(by_hand + "/factors.txt"));
    EXPECT_EQ(read("out.txt"), read_file(by_hand + "/out.txt"));
    remove_tree(by_hand);
  }
}

TEST_F(NewSieve, MissingOptionsOrAnExistingFileEndTheRun)
{
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const refusal refusals[] = {
    {{"--create", "-n", "1", "-N", "9"}, "ERROR: --create needs the base: -b --base B.\n"},
    {{"--create", "-b", "3", "-n", "9"}, "ERROR: --create needs the largest exponent: -N --nmax N1.\n"},
    {{"--create", "-b", "3", "-N", "300000000"}, "ERROR: Sieve has 299999999 terms of each sign, maximum is 268435455\n"},
    {{"--create", "-b", "3", "-N", "9", "-i", "old.txt"},
     "ERROR: --create would replace `old.txt'; remove it first, or name another file with -i.\n"},
  };
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.message);
    write("old.txt", "ABC $a*3^$a+1\n5\n6\n7\n8\n");
    program_result r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner + c.message);
    EXPECT_EQ(read("old.txt"), "ABC $a*3^$a+1\n5\n6\n7\n8\n");
    EXPECT_FALSE(exists("sieve.txt"));
  }
}

// The README's example of terms that are primes runs as shown: the command
// after "$ " and the lines below it, up to the blank line, are run and
// compared here.
TEST_F(NewSieve, ReadmesPrimeTermExampleRunsAsShown)
{
  std::string readme = read_file(std::string(KELVARIN_SOURCE_DIR) + "/README.md");
  const std::string prompt = "    $ kelvarin --create -b 2 -n 2 -N 8";
  size_t at = readme.find(prompt);
  ASSERT_NE(at, std::string::npos) << "the example is gone from README.md";
  size_t command_end = readme.find('\n', at);
  const size_t program_end = at + std::string("    $ kelvarin").size();
  std::istringstream words(readme.substr(program_end, command_end - program_end));
  std::vector<std::string> args;
  for (std::string word; words >> word;)
    args.push_back(word);
  std::string shown;
  for (size_t line = command_end + 1; line < readme.size() && readme.compare(line, 4, "    ") == 0;) {
    size_t end = readme.find('\n', line);
    shown += readme.substr(line + 4, end - line - 4) + "\n";
    line = end + 1;
  }
  program_result r = run(args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, shown);
}
