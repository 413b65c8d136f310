#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "terms/abc_reader.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

using list = std::vector<uint32_t>;

class AbcReader : public FreshProcessInDir {
protected:
  std::string path;

  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    path = dir + "/sieve.txt";
    reset();
  }
  // A fresh reader with both signs, for the next case.
  static void reset()
  {
    reset_every_subsystem();
    cullen = woodall = 1;
  }

  // Reads `content` in this process; returns what the reader printed.
  std::string read(const std::string &content)
  {
    write_file(path, content);
    return capture_stdout([&] { read_abc_file(path.c_str()); });
  }
  // Reads `content` in a child, for the reads that end the run.
  child_result read_fatal(const std::string &content)
  {
    write_file(path, content);
    return run_in_child([&] { read_abc_file(path.c_str()); });
  }
  std::string report(const std::string &text) const { return text + " from ABC file `" + path + "'.\n"; }
  std::string line_error(int line, const std::string &reason) const
  {
    return "ERROR: Line " + std::to_string(line) + ": " + reason + " in input file `" + path + "'.\n";
  }
  // Index 0 holds the terms with -1 (woodall), index 1 those with +1 (cullen). The copy lets a
  // whole list be compared at once.
  static list terms(sign_index s) { return list(term_list[s], term_list[s] + term_count[s]); }
};

TEST_F(AbcReader, HeaderFormsWithAndWithoutPosition)
{
  struct form_case {
    const char *what;
    std::string content;
    uint32_t base;
    list woodall_terms, cullen_terms;
    uint64_t pmin;
    const char *report;
  };
  const form_case cases[] = {
    {"form 3 with position", "ABC $a*3^$a$b // Sieved to 500 with kelvarin\n7 -1\n7 +1\n9 +1\n", 3, {7}, {7, 9},
     500, "Read 3 terms n*3^n+/-1"},
    {"form 3 with +$, no comment", "ABC $a*3^$a+$b\n7 -1\n8 -1\r\n", 3, {7, 8}, {}, 0, "Read 2 terms n*3^n-1"},
    {"form 2 with c = -1", "ABC $a*5^$a-1 // Sieved to 77 with kelvarin\n11\n13 trailing text\n", 5, {11, 13}, {},
     77, "Read 2 terms n*5^n-1"},
    {"form 2 with c = +1, CRLF", "ABC $a*2^$a+1\r\n11\r\n", 2, {}, {11}, 0, "Read 1 term n*2^n+1"},
    {"form 1 with position", "ABC $a*$b^$a$c // CW Sieved to: 1234\n5 7 +1\n6 7 -1\n6 7 1\n", 7, {6}, {5, 6},
     1234, "Read 3 terms n*7^n+/-1"},
    {"form 1 without comment", "ABC $a*$b^$a$c\n5 7 -1\n", 7, {5}, {}, 0, "Read 1 term n*7^n-1"},
    {"number right after //: no position", "ABC $a*3^$a$b //500\n5 +1\n", 3, {}, {5}, 0, "Read 1 term n*3^n+1"},
    {"comments and blank lines anywhere", "\n# first\n   # indented\n\t\nABC $a*3^$a$b\n#\n5 +1\n\n 6\t-1\n", 3, {6},
     {5}, 0, "Read 2 terms n*3^n+/-1"},
    {"header but no data lines", "ABC $a*3^$a$b\n", 3, {}, {}, 0, "Read 0 terms n*3^n+1"},
    {"largest base and position", "ABC $a*4294967295^$a-1 // Sieved to 18446744073709551615 with kelvarin\n5\n",
     4294967295u, {5}, {}, UINT64_MAX, "Read 1 term n*4294967295^n-1"},
  };
  for (const form_case &c : cases) {
    reset();
    EXPECT_EQ(read(c.content), report(c.report)) << c.what;
    EXPECT_EQ(base, c.base) << c.what;
    EXPECT_EQ(terms(0), c.woodall_terms) << c.what;
    EXPECT_EQ(terms(1), c.cullen_terms) << c.what;
    EXPECT_EQ(current_range.p0, c.pmin) << c.what;
    EXPECT_EQ(pmin, 0u) << c.what << ": the setting stays as the options left it";
  }
}

TEST_F(AbcReader, LineErrorsNameTheLineAndTheReason)
{
  struct error_case {
    std::string content;
    int line;
    const char *reason;
  };
  const error_case cases[] = {
    {"ABD $a*3^$a$b\n", 1, "Invalid ABC header"},
    {"# c\n\nABC $a^3\n", 3, "Invalid ABC header"},
    {"ABC\n", 1, "Invalid ABC header"},
    {"ABC $x*$b^$a$c\n", 1, "Wrong ABC format"},
    {"ABC $a*3^$b+1\n", 1, "Wrong ABC format"},
    {"ABC $a*3^$a$c\n", 1, "Wrong ABC format"},
    {"ABC $a*3^$a$b\n5 +1\n\n# c\n5\n", 5, "Malformed line"},
    {"ABC $a*3^$a+1\n5\nx5\n", 3, "Malformed line"},
    {"ABC $a*$b^$a$c\n5 3\n", 2, "Malformed line"},
    {"ABC $a*$b^$a$c\n5 3 +1\n6 3 +\n", 3, "Malformed line"},
    {"ABC $a*$b^$a$c\n1 3 +1\n", 2, "n too small in n*b^n+c"},
    // n < 2 on any line of any form: no such term may enter the sieve, for
    // its survivors (a MultiSieve file starting "0 3 -1") and factor lines
    // could not be read back.
    {"ABC $a*$b^$a$c // CW Sieved to: 7\n2 3 -1\n0 3 -1\n", 3, "n too small in n*b^n+c"},
    {"ABC $a*3^$a+1\n5\n1\n", 3, "n too small in n*b^n+c"},
    {"ABC $a*3^$a$b\n0 -1\n0 +1\n", 2, "n too small in n*b^n+c"},
    {"ABC $a*$b^$a$c\n5 1 +1\n", 2, "b too small in n*b^n+c"},
    {"ABC $a*1^$a+1\n5\n", 1, "b too small in n*b^n+c"},
    {"# c\nABC $a*0^$a$b\n5 +1\n", 2, "b too small in n*b^n+c"},
    {"ABC $a*3^$a$b\n5 +1\n# c\n7 +2\n", 4, "|c| != 1 in n*b^n+c"},
    {"ABC $a*3^$a+3\n5\n", 1, "|c| != 1 in n*b^n+c"},
    {"ABC $a*$b^$a$c\n5 3 0\n", 2, "|c| != 1 in n*b^n+c"},
    {"ABC $a*$b^$a$c\n5 3 +1\n6 3 +1\n7 3 -7\n", 4, "|c| != 1 in n*b^n+c"},
    {"ABC $a*3^$a$b\n5 99999999999\n", 2, "|c| != 1 in n*b^n+c"},
    {"ABC $a*$b^$a$c\n5 2 +1\n6 2 -1\n\n6 3 +1\n", 5, "mismatched b in n*b^n+c"},
    // Exponents that do not fit 32 bits, or carry a minus sign, are no
    // exponents: they must not wrap into other terms.
    {"ABC $a*3^$a$b\n4294967296 +1\n", 2, "Malformed line"},
    {"ABC $a*3^$a+1\n-5\n", 2, "Malformed line"},
    {"ABC $a*$b^$a$c\n5 4294967299 +1\n", 2, "Malformed line"},
    // The header's numbers neither: base 3 or c = +1 after wrapping.
    {"# c\nABC $a*4294967299^$a+1\n5\n", 2, "Malformed line"},
    {"ABC $a*-4294967293^$a+1\n5\n", 1, "Malformed line"},
    {"ABC $a*3^$a+4294967297\n5\n", 1, "Malformed line"},
    {"ABC $a*4294967299^$a$b\n5 +1\n", 1, "Malformed line"},
    {"ABC $a*3^$a$b // Sieved to 18446744073709551616 with kelvarin\n5 +1\n", 1, "Malformed line"},
    {"ABC $a*$b^$a$c // CW Sieved to: 99999999999999999999\n5 3 +1\n", 1, "Malformed line"},
  };
  for (const error_case &c : cases) {
    reset();
    child_result r = read_fatal(c.content);
    EXPECT_EQ(r.exit_code, 1) << c.content;
    // The whole output is compared, so a report printed before the error would fail the case as
    // well.
    EXPECT_EQ(r.out, line_error(c.line, c.reason)) << c.content;
  }
}

TEST_F(AbcReader, FileWithoutHeaderIsAClearError)
{
  struct missing_case {
    std::string content;
    int line;
  };
  // The error carries the number of the last line read: 0 for an empty file, and 1 for a single
  // comment even without a line end.
  for (const missing_case &c : {missing_case{"", 0}, missing_case{"\n", 1}, missing_case{"# only\n\n  # comments\n", 3},
                                missing_case{"# no line end", 1}}) {
    reset();
    child_result r = read_fatal(c.content);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, line_error(c.line, "Missing ABC header")) << c.content;
  }
}

TEST_F(AbcReader, LongLinesAreReadWhole)
{
  // A comment, a header and a data line each far beyond 255 characters: no
  // piece of them may be taken for a line of its own.
  std::string long_tail(700, 'x');
  std::string content = "# " + long_tail + "\n" + "ABC $a*3^$a$b // Sieved to 500 with kelvarin " + long_tail + "\n" +
                        "5 +1 " + long_tail + "7 +1\n" + "6 -1\n";
  EXPECT_EQ(read(content), report("Read 2 terms n*3^n+/-1"));
  EXPECT_EQ(terms(1), list{5});
  EXPECT_EQ(terms(0), list{6});
  EXPECT_EQ(current_range.p0, 500u);

  // The line number counts physical lines, however long.
  reset();
  child_result r = read_fatal(content + "# " + long_tail + "\n" + "bad\n");
  EXPECT_EQ(r.out, line_error(6, "Malformed line"));

  // read_line itself, on a line of a megabyte.
  std::string huge(1 << 20, '7');
  write_file(path, "#\n" + huge + "\nnext\n");
  FILE *file = open_or_report(path.c_str(), "r", error);
  EXPECT_EQ(read_line(file), huge + "\n");
  EXPECT_EQ(line_number, 2);
  EXPECT_STREQ(read_line(file), "next\n");
  EXPECT_EQ(read_line(file), nullptr);
  EXPECT_EQ(line_number, 3);
  fclose(file);
}

TEST_F(AbcReader, ReadAndOpenFailures)
{
  // A directory opens but cannot be read.
  child_result r = run_in_child([&] { read_abc_file(dir.c_str()); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Line 0: Read error in input file `" + dir + "'.\n");

  std::string missing = dir + "/missing.txt";
  r = run_in_child([&] { read_abc_file(missing.c_str()); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Failed to open input file `" + missing + "'.\n");
}

TEST_F(AbcReader, BaseOptionSelectsTerms)
{
  // Form 1: lines of other bases are passed over, the first one included.
  base_option = 3;
  EXPECT_EQ(read("ABC $a*$b^$a$c\n5 2 +1\n6 3 +1\n7 2 -1\n8 3 -1\n"), report("Read 2 terms n*3^n+/-1"));
  EXPECT_EQ(terms(1), list{6});
  EXPECT_EQ(terms(0), list{8});

  // Forms 2 and 3 of another base: not a data line is read, bad ones
  // included; the header's position still applies.
  struct other_base_case {
    const char *content;
    uint64_t pmin;
  };
  for (const other_base_case &c : {other_base_case{"ABC $a*5^$a+1\n7\nnot a number\n", 0},
                                   other_base_case{"ABC $a*5^$a$b // Sieved to 9\n7 +1\n7 +2\n", 9}}) {
    reset();
    base_option = 7;
    EXPECT_EQ(read(c.content), report("Read 0 terms n*7^n+1")) << c.content;
    EXPECT_EQ(base, 7u);
    EXPECT_EQ(current_range.p0, c.pmin);
  }

  // The same base as the option: read as usual.
  reset();
  base_option = 5;
  EXPECT_EQ(read("ABC $a*5^$a+1\n7\n8\n"), report("Read 2 terms n*5^n+1"));
}

TEST_F(AbcReader, HeaderPositionAndPminOption)
{
  const std::string content = "ABC $a*3^$a$b // Sieved to 500 with kelvarin\n5 +1\n";
  // The run's range starts from the options before the file is read.
  pmin = current_range.p0 = 600;
  EXPECT_EQ(read(content),
            "WARNING: --pmin=600 from command line overrides pmin=500 from `" + path + "'\n" +
                report("Read 1 term n*3^n+1"));
  EXPECT_EQ(current_range.p0, 600u);

  reset();
  pmin = current_range.p0 = 500;
  EXPECT_EQ(read(content), report("Read 1 term n*3^n+1"));
  EXPECT_EQ(current_range.p0, 500u);

  reset();
  EXPECT_EQ(read("ABC $a*3^$a$b // Sieved to 0 with kelvarin\n5 +1\n"), report("Read 1 term n*3^n+1"));
  EXPECT_EQ(current_range.p0, 0u);
}

TEST_F(AbcReader, ReportCountsOnlyTermsThatPassTheFilters)
{
  const std::string content = "ABC $a*3^$a$b\n5 -1\n5 +1\n50 -1\n50 +1\n500 -1\n500 +1\n";
  // Only n = 50 lies within 10 to 100, and it occurs with both signs, hence 2 terms.
  nmin = 10;
  nmax = 100;
  EXPECT_EQ(read(content), report("Read 2 terms n*3^n+/-1"));
  reset();
  cullen = 1;
  woodall = 0;
  EXPECT_EQ(read(content), report("Read 3 terms n*3^n+1"));
  reset();
  cullen = 0;
  woodall = 1;
  // The upper limit is inclusive: 5 -1 is kept, while 50 and 500 are dropped along with the +1
  // terms.
  nmax = 5;
  EXPECT_EQ(read(content), report("Read 1 term n*3^n-1"));
}
