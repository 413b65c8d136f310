// A checkpoint names the sieve it was written for (its surviving terms), and
// a run of another sieve does not resume from it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "progress/checkpoint.h"
#include "progress/clocks.h"
#include "base/bitmap.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

class CheckpointSieve : public FreshProcessInDir {
protected:
  std::string path;
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    cullen = woodall = 1;
    log_file = nullptr;
    path = dir + "/checkpoint.txt";
    checkpoint_file = path.c_str();
    current_range = {1000, 1000, 2000};
    base = 3;
    for (uint32_t n : {4, 5, 6, 7})
      add_term(n, -1);
    for (uint32_t n : {8, 9, 10, 11})
      add_term(n, +1);
    capture_stdout(prepare_terms);
  }
  uint64_t load() const
  {
    uint64_t resumed = 0;
    capture_stdout([&] { resumed = load_checkpoint(); });
    return resumed;
  }
};

TEST_F(CheckpointSieve, ResumesOnlyTheSieveItNames)
{
  save_checkpoint(1500);
  ASSERT_EQ(load(), 1500u);
  EXPECT_EQ(capture_stdout(check_resumed_sieve), "");

  // Other sieves at the same p: a term fewer, the same count of another
  // base, the same exponents of the other sign.
  struct other_case { const char *name; std::function<void()> change; uint32_t here; };
  const other_case cases[] = {
    {"a term fewer", [] { set_bit(eliminated_terms[0], 2); }, 7},
    {"another base", [] { base = 5; }, 8},
    {"other signs", [] { std::swap(term_list[0][0], term_list[1][0]); }, 8},
  };
  for (const other_case &c : cases) {
    child_result r = run_in_child([&] {
      c.change();
      check_resumed_sieve();
    });
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "ERROR: Checkpoint `" + path + "' belongs to another sieve: 8 terms left at p=1500, " +
                         std::to_string(c.here) + " here. Remove it to sieve this input from the start of the range.\n")
        << c.name;
  }
}

// An earlier version wrote no sieve: its checkpoints are used as before.
// One outside the range is not used and so not checked either.
TEST_F(CheckpointSieve, CheckpointsThatNameNoSieveOrAreNotUsedPass)
{
  const std::string earlier = "pmin=1500,factor_count=3,cpu_secs=1.000,frac_done=0.500000,elapsed_secs=2.000\n";
  for (const std::string &content : {earlier, std::string("pmin=1500\n"),
                                      std::string("pmin=2500,factor_count=3,cpu_secs=1.000,frac_done=1.5,"
                                                  "elapsed_secs=2.000,sieve=1:0000000000000001\n")}) {
    write_file(path, content);
    reset_factors();
    uint64_t resumed = load();
    EXPECT_EQ(resumed, content.rfind("pmin=2500", 0) == 0 ? 1000u : 1500u) << content;
    set_bit(eliminated_terms[0], 2);
    child_result r = run_in_child(check_resumed_sieve);
    EXPECT_EQ(r.exit_code, 0) << content;
    EXPECT_EQ(r.out, "") << content;
  }
  remove_checkpoint();
  EXPECT_EQ(load(), 1000u);
  EXPECT_EQ(capture_stdout(check_resumed_sieve), "");
}

TEST_F(CheckpointSieve, ACutSieveFieldIsUnreadable)
{
  for (const char *field : {",sieve=", ",sieve=6", ",sieve=6:", ",sieve=x:1"}) {
    write_file(path, std::string("pmin=1500,factor_count=3,cpu_secs=1.000,frac_done=0.5,elapsed_secs=2.000") + field +
                         "\n");
    child_result r = run_in_child([] { load_checkpoint(); });
    EXPECT_EQ(r.exit_code, 1) << field;
    EXPECT_EQ(r.out, "ERROR: Cannot read checkpoint from `" + path + "'.\n") << field;
  }
}
