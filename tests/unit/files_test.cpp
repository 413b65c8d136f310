/*
 * Exercises the helpers that open, close and replace files, checking both their results and the
 * exact messages they print. Cases work on paths under `dir`, apart from the one that writes to
 * /dev/full. Reports that return are captured in the test itself, while a step that ends the
 * process or changes its limits runs in a child. The replacement cases follow one path: open,
 * write, commit, then look at the target and at the name with ".new" added.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "base/files.h"
#include "base/settings.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

class Files : public FreshProcessInDir {
protected:
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
  }
};

TEST_F(Files, OpenFailureIsReportedByTheChosenRoutine)
{
  std::string missing = dir + "/missing.txt";
  // The `error` routine ends the process with code 1, so this open needs a child; `warning` and a
  // null routine return, and the caller gets a null stream.
  child_result fatal = run_in_child([&] { open_or_report(missing.c_str(), "r", error); });
  EXPECT_EQ(fatal.exit_code, 1);
  EXPECT_EQ(fatal.out, "ERROR: Failed to open input file `" + missing + "'.\n");

  std::string unwritable = dir + "/no-such-dir/out.txt";
  FILE *file = nullptr;
  std::string out = capture_stdout([&] { file = open_or_report(unwritable.c_str(), "w", warning); });
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(out, "WARNING: Failed to open output file `" + unwritable + "'.\n");

  out = capture_stdout([&] { file = open_or_report(missing.c_str(), "r", nullptr); });
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(out, "");
}

TEST_F(Files, EveryOpenResetsTheLineCounter)
{
  std::string name = dir + "/a.txt";
  write_file(name, "x\n");
  // Any nonzero value would do: it shows that the 0 comes from the open, here a successful one and
  // below a failed one.
  line_number = 12;
  close_or_warn(open_or_report(name.c_str(), "r", error), name.c_str());
  EXPECT_EQ(line_number, 0);
  line_number = 12;
  capture_stdout([&] { open_or_report((dir + "/none").c_str(), "r", nullptr); });
  EXPECT_EQ(line_number, 0);
}

TEST_F(Files, WriteErrorKeptByTheStreamShowsAtTheClose)
{
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The short line stays in the stdio buffer, so the device's refusal first shows when the close
  // flushes it.
  fputs("data that cannot be written\n", full);
  std::string out = capture_stdout([&] { close_or_warn(full, "/dev/full"); });
  EXPECT_EQ(out, "WARNING: Problem closing file `/dev/full'.\n");
  EXPECT_EQ(capture_stdout([] { close_or_warn(nullptr, "absent"); }), "");
}

TEST_F(Files, ReplacementAppearsWholeOnlyAtTheCommit)
{
  std::string name = dir + "/queue.txt";
  write_file(name, "old content\n");
  FILE *file = open_replacement(name.c_str(), error);
  ASSERT_NE(file, nullptr);
  fputs("new content\n", file);
  // Without the flush the old content could still be there merely because the new text was
  // buffered.
  fflush(file);
  EXPECT_EQ(read_file(name), "old content\n");
  EXPECT_TRUE(commit_replacement(file, name.c_str()));
  EXPECT_EQ(read_file(name), "new content\n");
  EXPECT_FALSE(file_exists(name + ".new"));
}

TEST_F(Files, ReplacementInAMissingDirectoryIsReported)
{
  std::string name = dir + "/gone/queue.txt";
  FILE *file = nullptr;
  std::string out = capture_stdout([&] { file = open_replacement(name.c_str(), warning); });
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(out, "WARNING: Failed to open output file `" + name + "'.\n");
}

// A replacement that cannot be completed warns and leaves the old file as
// it was, with nothing beside it: when its data do not reach the disk (here
// a file size limit; root ignores permissions), and when the rename fails
// (a directory stands in the way).
TEST_F(Files, FailedReplacementWarnsAndLeavesTheOldFile)
{
  std::string name = dir + "/queue.txt";
  write_file(name, "old content\n");
  child_result r = run_in_child([&] {
    // Soft and hard limit are both 8 bytes and the text has 46. The limit stays in the child, so
    // the parent can go on writing files.
    struct rlimit small{8, 8};
    signal(SIGXFSZ, SIG_IGN);   // the write fails with EFBIG instead
    setrlimit(RLIMIT_FSIZE, &small);
    FILE *file = open_replacement(name.c_str(), error);
    fputs("new content that does not fit under the limit\n", file);
    // Code 3 tells a failed commit from the 1 with which `error` would end a failed open.
    exit(commit_replacement(file, name.c_str()) ? 0 : 3);
  });
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "WARNING: Problem closing file `" + name + "'.\n");
  EXPECT_EQ(read_file(name), "old content\n");
  EXPECT_FALSE(file_exists(name + ".new"));

  std::string blocked = dir + "/blocked";
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  write_file(blocked + "/inside", "kept\n");
  FILE *file = open_replacement(blocked.c_str(), error);
  ASSERT_NE(file, nullptr);
  fputs("new content\n", file);
  // Starts as true so that only the commit's own result can make the check pass.
  bool committed = true;
  std::string out = capture_stdout([&] { committed = commit_replacement(file, blocked.c_str()); });
  EXPECT_FALSE(committed);
  EXPECT_EQ(out, "WARNING: Problem closing file `" + blocked + "'.\n");
  EXPECT_EQ(read_file(blocked + "/inside"), "kept\n");
  EXPECT_FALSE(file_exists(blocked + ".new"));
}
