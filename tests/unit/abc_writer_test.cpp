/*
 * Checks the sieve file and the console report of write_abc_file byte for byte against hand-made
 * term lists. set_sign fills the global list and bitmap of one sign, then the fixture's write
 * captures the report and the test reads the file back. The lists and settings are shared globals,
 * so a test with a second case calls next_case before filling lists again.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "terms/abc_writer.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

// Prepared lists as the sieve leaves them: positions, with some bits set.
static void set_sign(sign_index s, const std::vector<uint32_t> &exponents, const std::vector<uint32_t> &gone)
{
  list_length[s] = term_count[s] = static_cast<uint32_t>(exponents.size());
  // The four extra bytes keep the size above zero for an empty list.
  term_list[s] = static_cast<uint32_t *>(malloc(exponents.size() * sizeof(uint32_t) + 4));
  memcpy(term_list[s], exponents.data(), exponents.size() * sizeof(uint32_t));
  eliminated_terms[s] = alloc_bitmap(list_length[s], "test");
  // `gone` holds positions, not exponents: {1} in the list 10, 20, 30, 40 eliminates 20.
  for (uint32_t j : gone)
    set_bit(eliminated_terms[s], j);
}

class AbcWriter : public FreshProcessInDir {
protected:
  std::string path;
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    path = dir + "/out.txt";
    next_case();
  }
  // Empty lists of base 3 for the next case.
  static void next_case()
  {
    reset_every_subsystem();
    base = 3;
  }
  std::string write(int full_line, uint64_t p)
  {
    return capture_stdout([&] { write_abc_file(full_line, p, path.c_str()); });
  }
};

TEST_F(AbcWriter, HeaderAndLinesFollowTheSignsOfTheSieve)
{
  // Position 1 drops 20, and positions 0 and 3 drop 11 and 41, which leaves 3 + 2 = 5 terms.
  set_sign(0, {10, 20, 30, 40}, {1});
  set_sign(1, {11, 21, 31, 41}, {0, 3});
  EXPECT_EQ(write(1, 5000), "Wrote 5 terms n*3^n+/-1 to ABC file `" + path + "'.\n");
  EXPECT_EQ(read_file(path), "ABC $a*3^$a$b // Sieved to 5000 with kelvarin\n"
                             "10 -1\n30 -1\n40 -1\n21 +1\n31 +1\n");

  // Only the format changes: the same five terms now carry the base on each line.
  multisieve = 1;
  write(1, 6000);
  EXPECT_EQ(read_file(path), "ABC $a*$b^$a$c // CW Sieved to: 6000\n"
                             "10 3 -1\n30 3 -1\n40 3 -1\n21 3 +1\n31 3 +1\n");
}

TEST_F(AbcWriter, OneSignOnlyPutsTheSignInTheHeader)
{
  set_sign(1, {11, 21, 31, 41}, {2});
  EXPECT_EQ(write(1, 700), "Wrote 3 terms n*3^n+1 to ABC file `" + path + "'.\n");
  EXPECT_EQ(read_file(path), "ABC $a*3^$a+1 // Sieved to 700 with kelvarin\n11\n21\n41\n");

  // Without the reset the other sign's list would still be there, and the header would be that of
  // both signs.
  next_case();
  set_sign(0, {10, 20, 30, 40}, {0, 1, 2});
  EXPECT_EQ(write(1, 800), "Wrote 1 term n*3^n-1 to ABC file `" + path + "'.\n");
  EXPECT_EQ(read_file(path), "ABC $a*3^$a-1 // Sieved to 800 with kelvarin\n40\n");
}

TEST_F(AbcWriter, EmptiedSignKeepsTheHeaderOfBothSigns)
{
  set_sign(0, {10, 20, 30, 40}, {});
  // Each +1 term is eliminated but the list remains, and the header goes by the list, not by the
  // survivors. With full_line 0 the report ends in a carriage return, so that the next one can
  // overwrite it.
  set_sign(1, {11, 21, 31, 41}, {0, 1, 2, 3});
  EXPECT_EQ(write(0, 900), "Wrote 4 terms n*3^n+/-1 to ABC file `" + path + "'.\r");
  EXPECT_EQ(read_file(path), "ABC $a*3^$a$b // Sieved to 900 with kelvarin\n10 -1\n20 -1\n30 -1\n40 -1\n");
}

TEST_F(AbcWriter, NoOutputFileWritesNothing)
{
  set_sign(1, {11, 21, 31, 41}, {});
  EXPECT_EQ(capture_stdout([] { write_abc_file(1, 100, nullptr); }), "");
}

// A save that fails only warns: the sieve file from before stays whole in
// place, for the next run to resume from.
TEST_F(AbcWriter, FailedSaveOnlyWarnsAndKeepsTheOldFile)
{
  set_sign(1, {11, 21, 31, 41}, {});
  // The directory `gone` is never created, so opening the file fails.
  std::string unwritable = dir + "/gone/out.txt";
  std::string out = capture_stdout([&] { write_abc_file(1, 100, unwritable.c_str()); });
  EXPECT_EQ(out, "WARNING: Failed to open output file `" + unwritable + "'.\n");

  // Data that do not reach the disk: a file size limit below the header.
  write_file(path, "ABC $a*3^$a+1 // Sieved to 50 with kelvarin\n11\n21\n31\n41\n");
  // A child process, so that the size limit and the ignored signal do not carry over to later
  // tests.
  child_result r = run_in_child([&] {
    struct rlimit small{16, 16};
    // By default SIGXFSZ would end the process at the limit; ignored, it lets the write fail with
    // an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    write_abc_file(1, 100, path.c_str());
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "WARNING: Problem closing file `" + path + "'.\n");
  EXPECT_EQ(read_file(path), "ABC $a*3^$a+1 // Sieved to 50 with kelvarin\n11\n21\n31\n41\n");
  // The failed attempt may not leave a partial file beside the old one.
  EXPECT_FALSE(file_exists(path + ".new"));
}
