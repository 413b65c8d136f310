// A file the run would write where it cannot be made (a missing directory,
// a path through a plain file) ends the run at once with the open error,
// before any work, and nothing of the run's is left behind.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

using WrittenFiles = RunDir;

TEST_F(WrittenFiles, OneThatCannotBeMadeEndsTheRunBeforeAnyWork)
{
  const struct {
    std::vector<std::string> options;
    const char *named;
  } cases[] = {
    {{"-o", "nodir/out.txt"}, "nodir/out.txt"},
    {{"-o", "out.txt", "-c", "nodir/checkpoint.txt"}, "nodir/checkpoint.txt"},
    {{"-o", "out.txt", "-f", "nodir/factors.txt"}, "nodir/factors.txt"},
    {{"-o", "sieve.txt/out.txt"}, "sieve.txt/out.txt"},
    {{"-o", "out.txt", "-f", "adir"}, "adir"},
  };
  std::string abc = abc_both_signs(1000, 1400);
  write("sieve.txt", abc);
  std::filesystem::create_directory(path("adir"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args = {"-p", "26000", "-P", "1e8", "-i", "sieve.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    program_result r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner + "ERROR: Failed to open output file `" + c.named + "'.\n");
    for (const char *name : {"out.txt", "out.txt.new", "factors.txt", "checkpoint.txt", "checkpoint.txt.new", "nodir"})
      EXPECT_FALSE(exists(name)) << name;
    EXPECT_TRUE(std::filesystem::is_empty(path("adir")));
    EXPECT_EQ(read("sieve.txt"), abc);
  }
}
