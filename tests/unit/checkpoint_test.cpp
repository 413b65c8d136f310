/*
 * Checks how a sieve's position is saved to a one-line text file and taken up again, and which
 * stored lines are used, passed over or refused. The fixture points the global checkpoint_file at
 * a path in the test's directory and sets the range 1000 to 2000. Tests then write a line by hand
 * or through save_checkpoint and hand it to load_checkpoint. The factor count and both clocks are
 * process-wide, so they are reset between a save and the load that should restore them. Loads that
 * must end the program run in a child process.
 */
#include <gtest/gtest.h>

#include <cstring>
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
    // The setting is given the characters of path, so path is a member that lives as long as the
    // test and is not changed after this.
    checkpoint_file = path.c_str();
    // With these bounds 1500 is half way, which gives the frac_done=0.500000 expected of a saved
    // line further down.
    current_range = {1000, 1000, 2000};
  }
};

TEST_F(Checkpoint, OnlyAPositionStrictlyInsideTheRangeIsUsed)
{
  struct bound_case { const char *content; uint64_t resumed; uint32_t count; bool message; };
  // 1000 and 2000 are the range's own ends and 999 lies before it: all three start at 1000 without
  // a message, and their stored count of 3 is not taken. 1001 and 1999 are the nearest positions
  // that count as inside.
  const bound_case cases[] = {
    {"pmin=1000,factor_count=3,cpu_secs=1.000,frac_done=0.0,elapsed_secs=2.000\n", 1000, 0, false},
    {"pmin=2000,factor_count=3,cpu_secs=1.000,frac_done=1.0,elapsed_secs=2.000\n", 1000, 0, false},
    {"pmin=999,factor_count=3\n", 1000, 0, false},
    {"pmin=1001,factor_count=3,cpu_secs=1.000,frac_done=0.0,elapsed_secs=2.000\n", 1001, 3, true},
    {"pmin=1999,factor_count=4,cpu_secs=1.000,frac_done=0.999,elapsed_secs=2.000\n", 1999, 4, true},
    {"pmin=1500\n", 1500, 0, true},   // a hand-edited file: only the position
  };
  for (const bound_case &c : cases) {
    // Without this the 4 loaded by the pmin=1999 case would still stand when the last case, which
    // stores no count, expects 0.
    reset_factors();
    write_file(path, c.content);
    uint64_t resumed = 0;
    std::string out = capture_stdout([&] { resumed = load_checkpoint(); });
    EXPECT_EQ(resumed, c.resumed) << c.content;
    EXPECT_EQ(factor_count, c.count) << c.content;
    // Lines without a checksum are an earlier version's: taken, with a note.
    EXPECT_EQ(out, c.message ? "Checkpoint `" + path + "' has no checksum and names no range (an earlier version's): "
                               "taken as it is.\nResuming from checkpoint pmin=" + std::to_string(c.resumed) + " in `" +
                                   path + "'.\n"
                             : "");
  }
}

TEST_F(Checkpoint, MissingFileStartsAtTheRangeStart)
{
  EXPECT_EQ(load_checkpoint(), 1000u);
}

TEST_F(Checkpoint, UnreadableContentIsFatal)
{
  // An empty file is an error, unlike a missing one. The load ends the process with code 1, so it
  // runs in a child and the loop can go on.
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
  // The last digits of both clocks are left open because time passes between setting and saving
  // them. The fraction is exact: (1500 - 1000) / (2000 - 1000) = 0.5.
  EXPECT_TRUE(std::regex_match(text, std::regex("pmin=1500,factor_count=7,cpu_secs=12\\.3[0-9]{2},"
                                                "frac_done=0\\.500000,elapsed_secs=67\\.89[0-9],sieve=0:[0-9a-f]{16},"
                                                "range_start=1000,digest=[0-9a-f]{16},check=[0-9a-f]{16}\n")))
      << text;
  EXPECT_FALSE(file_exists(path + ".new"));

  // Clears what was just saved, so that the values checked below can come from nowhere but the
  // file.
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
  // The directory "gone" is never made, so the file cannot be opened. The save is called in this
  // process, not in a child: that it returns is part of what is tested.
  std::string unwritable = dir + "/gone/checkpoint.txt";
  checkpoint_file = unwritable.c_str();
  std::string out = capture_stdout([] { save_checkpoint(1500); });
  EXPECT_EQ(out, "WARNING: Failed to open output file `" + unwritable + "'.\n");
}

// A line as this version writes it, at p, for the range from `start`.
static std::string saved_line(uint64_t p, uint64_t start, uint32_t count)
{
  // The range's start is swapped just for the save, so the line names `start` while the caller's
  // range stays as it was. The call also overwrites the checkpoint file and leaves the factor
  // count reset.
  uint64_t own_start = current_range.start;
  current_range.start = start;
  restore_factor_count(count);
  save_checkpoint(p);
  current_range.start = own_start;
  reset_factors();
  return read_file(checkpoint_file);
}

TEST_F(Checkpoint, AChangedDigitInAnyFieldIsRefused)
{
  const std::string line = saved_line(1500, 1000, 7);
  // Each field's first digit, one up: the position, the count, both clocks,
  // the fraction, the sieve, the range's start, the checksum itself.
  for (const char *key : {"pmin=", "factor_count=", "cpu_secs=", "frac_done=", "elapsed_secs=", "sieve=",
                          "range_start=", "digest=", "check="}) {
    std::string changed = line;
    size_t at = changed.find(key) + strlen(key);
    // 9 and f go down instead of up, since the next characters, ':' and 'g', are no digits. The
    // line thus keeps its form and the checksum alone can refuse it. For pmin, 1500 becomes 2500,
    // outside the range, yet the checksum error is still expected and not a quiet start at 1000.
    changed[at] = changed[at] == '9' ? '8' : changed[at] == 'f' ? 'e' : static_cast<char>(changed[at] + 1);
    write_file(path, changed);
    child_result r = run_in_child([] { load_checkpoint(); });
    EXPECT_EQ(r.exit_code, 1) << changed;
    EXPECT_EQ(r.out, "ERROR: Checkpoint `" + path + "' fails its checksum: remove it, and the range is sieved from "
                     "its start.\n")
        << changed;
    EXPECT_EQ(read_file(path), changed);
  }
  // A cut line has lost its checksum's end.
  write_file(path, line.substr(0, line.size() - 5));
  // The five characters cut off are the line feed and the last four digits of check.
  EXPECT_EQ(run_in_child([] { load_checkpoint(); }).exit_code, 1);
}

TEST_F(Checkpoint, OnlyTheRunOfTheSameRangeResumes)
{
  struct range_case { uint64_t stored_start; uint64_t resumed; const char *message; };
  const range_case cases[] = {
    {1000, 1500, nullptr},
    // A lower start than the checkpoint's: the primes from 1000 to 1200
    // were never tested.
    {1200, 1000, "belongs to the range from p=1200"},
    // A higher one: the count holds factors below this range.
    {900, 1000, "belongs to the range from p=900"},
  };
  // The position 1500 lies inside the current range in all three cases, so the stored range_start
  // alone decides. With a foreign range its count of 5 must be dropped together with the position.
  for (const range_case &c : cases) {
    reset_factors();
    write_file(path, saved_line(1500, c.stored_start, 5));
    uint64_t resumed = 0;
    std::string out = capture_stdout([&] { resumed = load_checkpoint(); });
    EXPECT_EQ(resumed, c.resumed) << c.stored_start;
    EXPECT_EQ(factor_count, c.message ? 0u : 5u) << c.stored_start;
    if (c.message)
      EXPECT_EQ(out, "Checkpoint `" + path + "' " + c.message + ": sieving this one from its start, p=1000.\n");
    else
      EXPECT_EQ(out, "Resuming from checkpoint pmin=1500 in `" + path + "'.\n");
  }
}
