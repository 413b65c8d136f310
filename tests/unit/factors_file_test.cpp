// Every factor line on disk is whole: a write that fails halfway is taken
// back, a cut end left by an earlier run is removed before the next line,
// and no reader takes a cut last line for a factor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "factors/factors.h"
#include "factors/factors_file.h"
#include "factors/known_factors.h"
#include "factors/recorded_factors.h"
#include "base/bitmap.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/unit/factors_fixture.h"

class FactorsFile : public FactorsInDir {
protected:
  void SetUp() override
  {
    FactorsInDir::SetUp();
    log_file = nullptr;
  }
  std::string append(const std::string &line)
  {
    return capture_stdout([&] { append_to_factors_file(line.c_str()); });
  }
};

TEST_F(FactorsFile, AnEndWithoutLineFeedIsMendedBeforeTheNextLine)
{
  const std::string line = "17 | 4*3^4-1\n";
  const std::string foreign(200, 'x');   // longer than any line of ours
  struct end_case { std::string before, after, message; };
  const end_case cases[] = {
    {"", line, ""},
    {"5 | 2*3^2-1\n", "5 | 2*3^2-1\n" + line, ""},
    // What a full disk left: the end of a line that was never whole.
    {"5 | 2*3^2-1\n7203151 | 20664*3^206", "5 | 2*3^2-1\n" + line,
     "WARNING: Removed a cut line from the end of factors file `" + factors + "': 7203151 | 20664*3^206\n"},
    {"(20586*3^20586-1)%25", line,
     "WARNING: Removed a cut line from the end of factors file `" + factors + "': (20586*3^20586-1)%25\n"},
    // Not a line of ours: kept, and ended.
    {"5 | 2*3^2-1\n" + foreign, "5 | 2*3^2-1\n" + foreign + "\n" + line,
     "WARNING: Factors file `" + factors + "' did not end in a line feed; added one.\n"},
  };
  for (const end_case &c : cases) {
    write_file(factors, c.before);
    EXPECT_EQ(append(line), c.message) << c.before;
    EXPECT_EQ(read_file(factors), c.after) << c.before;
  }
}

// A write cut short: the file may grow only 10 bytes more, so the line
// gets halfway; it is taken back and the run ends.
TEST_F(FactorsFile, ALineThatCannotBeWrittenWholeIsTakenBack)
{
  const std::string before = "5 | 2*3^2-1\n";
  write_file(factors, before);
  child_result r = run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{before.size() + 10, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    append_to_factors_file("20398 | 20398*3^20398-1\n");
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: Could not write to factors file `" + factors + "'.\n");
  EXPECT_EQ(read_file(factors), before);
}

// 4*3^4-1 = 17*19, 5*3^5-1 = 2*607, 6*3^6+1 = 4375 = 5^4*7.
class CutLastLine : public FactorsFile {
protected:
  void SetUp() override
  {
    FactorsFile::SetUp();
    base = 3;
    for (uint32_t n : {4, 5, 6, 7})
      add_term(n, -1);
    for (uint32_t n : {4, 5, 6, 7})
      add_term(n, +1);
  }
};

TEST_F(CutLastLine, IsNoKnownFactor)
{
  std::string known = dir + "/known.txt";
  write_file(known, "17 | 4*3^4-1\n(5*3^5-1)%607");
  std::string out = capture_stdout([&] { remove_known_factors(known.c_str()); });
  EXPECT_EQ(out, "WARNING: Ignoring cut last line: (5*3^5-1)%607\n"
                 "Removed 1 term with factors in `" + known + "'.\n");
  EXPECT_EQ(std::vector<uint32_t>(term_list[0], term_list[0] + term_count[0]), (std::vector<uint32_t>{5, 6, 7}));
}

// Read back on a resume at 100: a whole line below it removes its term,
// and one at or above it is known as recorded; a cut line does neither.
TEST_F(CutLastLine, IsNotReadBack)
{
  capture_stdout(prepare_terms);
  for (const char *last : {"607 | 5*3^5-1", "7 | 6*3^6+1"}) {
    write_file(factors, std::string("17 | 4*3^4-1\n") + last);
    load_recorded_factors(3, 5000, 100);
    EXPECT_TRUE(bit_is_set(eliminated_terms[0], 0)) << last;   // 4*3^4-1
    EXPECT_FALSE(factor_already_recorded(607, 5, 0)) << last;
    EXPECT_FALSE(bit_is_set(eliminated_terms[1], 2)) << last;  // 6*3^6+1
  }
  // The same lines whole are taken.
  write_file(factors, "17 | 4*3^4-1\n607 | 5*3^5-1\n7 | 6*3^6+1\n");
  load_recorded_factors(3, 5000, 100);
  EXPECT_TRUE(factor_already_recorded(607, 5, 0));
  EXPECT_FALSE(bit_is_set(eliminated_terms[0], 1));
  EXPECT_TRUE(bit_is_set(eliminated_terms[1], 2));
}

// Lines longer than any factor line are passed over, whatever they hold:
// here one whose rest, after the first piece read, starts with a null byte.
TEST_F(CutLastLine, LongLinesArePassedOver)
{
  capture_stdout(prepare_terms);
  std::string long_line = std::string(longest_factors_line, 'x') + std::string(1, '\0') + "tail\n";
  write_file(factors, long_line + "17 | 4*3^4-1\n" + std::string(3 * longest_factors_line, 'y') + "\n607 | 5*3^5-1\n");
  load_recorded_factors(3, 5000, 100);
  EXPECT_TRUE(bit_is_set(eliminated_terms[0], 0));   // 4*3^4-1, below the resume point
  EXPECT_TRUE(factor_already_recorded(607, 5, 0));   // at or above it
}
