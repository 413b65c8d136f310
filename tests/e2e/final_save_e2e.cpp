// The end of a range is its final ABC file: a range whose survivors cannot
// be written has not ended. An output whose directory is missing fails the
// run before it sieves anything, the checkpoint and the factors stay as
// they were, and the next run with a place to write finishes the range
// from it. (A final output that no longer fits: tests/e2e/full_disk_e2e.cpp.)
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/factor_files.h"

class FinalSave : public RunDir {};

TEST_F(FinalSave, UnwritableOutputFailsTheRangeAndKeepsTheCheckpoint)
{
  const std::string input = both_signs_workload(20000, 21000);
  write("sieve.txt", input);
  const std::vector<std::string> range = {"-p", "26000", "-P", "200000", "-q"};

  // An uninterrupted run; and the part of it below 50021 for a checkpoint
  // to stand on (a checkpoint of an earlier version: no sieve named).
  std::string other = make_temp_dir();
  write_file(other + "/sieve.txt", input);
  std::vector<std::string> whole = range;
  whole.insert(whole.end(), {"-o", "out.txt"});
  ASSERT_EQ(run_program(kelvarin_binary, other, whole).exit_code, 0);
  const std::string want_factors = read_file(other + "/factors.txt"), want_out = read_file(other + "/out.txt");
  remove_tree(other);
  ASSERT_EQ(run({"-p", "26000", "-P", "50020", "-q"}).exit_code, 0);
  const std::string checkpoint = "pmin=50021,factor_count=" + std::to_string(count_lines(path("factors.txt"))) +
                                 ",cpu_secs=1.000,frac_done=0.1,elapsed_secs=1.000\n";
  write("checkpoint.txt", checkpoint);

  std::vector<std::string> args = range;
  args.insert(args.end(), {"-o", "gone/out.txt"});
  const std::string factors_before = read("factors.txt");
  program_result failed = run(args);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.out.ends_with("\nERROR: Failed to open output file `gone/out.txt'.\n")) << failed.out;
  EXPECT_EQ(read("checkpoint.txt"), checkpoint);
  EXPECT_EQ(read("factors.txt"), factors_before);

  ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
  program_result finished = run(args);
  EXPECT_EQ(finished.exit_code, 0) << finished.out;
  EXPECT_NE(finished.out.find("Resuming from checkpoint pmin=50021"), std::string::npos) << finished.out;
  EXPECT_EQ(read("gone/out.txt"), want_out);
  EXPECT_EQ(line_set(read("factors.txt")), line_set(want_factors));
  EXPECT_EQ(repeated_lines(read("factors.txt")), std::vector<std::string>{});
  EXPECT_FALSE(exists("checkpoint.txt"));
}
