#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "progress/checkpoint.h"
#include "progress/clocks.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

class Checkpoint : public FreshProcessInDir {
protected:
  std::string path;
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    path = dir + "/checkpoint.txt";
    checkpoint_file = path.c_str();
    current_range = {1000, 1000, 2000};
  }
};

TEST_F(Checkpoint, OnlyAPositionStrictlyInsideTheRangeIsUsed)
{
  struct bound_case { const char *content; uint64_t resumed; uint32_t count; bool message; };
  const bound_case cases[] = {
    {"pmin=1000,factor_count=3,cpu_secs=1.000,frac_done=0.0,elapsed_secs=2.000\n", 1000, 0, false},
    {"pmin=2000,factor_count=3,cpu_secs=1.000,frac_done=1.0,elapsed_secs=2.000\n", 1000, 0, false},
    {"pmin=999,factor_count=3\n", 1000, 0, false},
    {"pmin=1001,factor_count=3,cpu_secs=1.000,frac_done=0.0,elapsed_secs=2.000\n", 1001, 3, true},
    {"pmin=1999,factor_count=4,cpu_secs=1.000,frac_done=0.999,elapsed_secs=2.000\n", 1999, 4, true},
    {"pmin=1500\n", 1500, 0, true},   // a hand-edited file: only the position
  };
  for (const bound_case &c : cases) {
    reset_factors();
    write_file(path, c.content);
    uint64_t resumed = 0;
    std::string out = capture_stdout([&] { resumed = load_checkpoint(); });
    EXPECT_EQ(resumed, c.resumed) << c.content;
    EXPECT_EQ(factor_count, c.count) << c.content;
    EXPECT_EQ(out, c.message ? "Resuming from checkpoint pmin=" + std::to_string(c.resumed) + " in `" + path + "'.\n"
                             : "");
  }
}

TEST_F(Checkpoint, MissingFileStartsAtTheRangeStart)
{
  EXPECT_EQ(load_checkpoint(), 1000u);
}

TEST_F(Checkpoint, UnreadableContentIsFatal)
{
  for (const char *content : {"", "garbage\n", "pmin=x\n"}) {
    write_file(path, content);
    child_result r = run_in_child([] { load_checkpoint(); });
    EXPECT_EQ(r.exit_code, 1) << content;
    EXPECT_EQ(r.out, "ERROR: Cannot read checkpoint from `" + path + "'.\n");
  }
}

TEST_F(Checkpoint, SaveThenLoadRestoresCountAndClocks)
{
  restore_factor_count(7);
  set_cpu_seconds(12.345);
  set_elapsed_seconds(67.891);
  save_checkpoint(1500);
  std::string text = read_file(path);
  EXPECT_TRUE(std::regex_match(text, std::regex("pmin=1500,factor_count=7,cpu_secs=12\\.3[0-9]{2},"
                                                "frac_done=0\\.500000,elapsed_secs=67\\.89[0-9],sieve=0:[0-9a-f]{16}\n")))
      << text;
  EXPECT_FALSE(file_exists(path + ".new"));

  reset_factors();
  set_cpu_seconds(0);
  set_elapsed_seconds(0);
  uint64_t resumed = 0;
  capture_stdout([&] { resumed = load_checkpoint(); });
  EXPECT_EQ(resumed, 1500u);
  EXPECT_EQ(factor_count, 7u);
  EXPECT_NEAR(cpu_seconds(), 12.345, 0.05);
  EXPECT_NEAR(elapsed_seconds(), 67.891, 0.05);

  remove_checkpoint();
  EXPECT_FALSE(file_exists(path));
}

TEST_F(Checkpoint, UnwritableCheckpointOnlyWarns)
{
  std::string unwritable = dir + "/gone/checkpoint.txt";
  checkpoint_file = unwritable.c_str();
  std::string out = capture_stdout([] { save_checkpoint(1500); });
  EXPECT_EQ(out, "WARNING: Failed to open output file `" + unwritable + "'.\n");
}
