// A checkpoint or an output leaves out the terms of the factors found so
// far, so it may reach the disk only after their lines: otherwise a power
// cut could leave it standing beyond factor lines that never got there,
// and the resumed run would start past them. The run's calls, traced by
// strace: every rename that commits the checkpoint or the output follows
// an fsync of the factors file after its last write.
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

struct sync_case {
  const char *name;
  std::vector<std::string> options;
};

}  // namespace

using FactorsSync = RunDir;

TEST_F(FactorsSync, EveryCommitOfTheCheckpointOrTheOutputFollowsTheFactorsOnDisk)
{
  const std::string strace = "/usr/bin/strace";
  ASSERT_TRUE(file_exists(strace)) << "scripts/install-deps installs strace";
  std::string abc = abc_both_signs(3000, 3300);
  const sync_case cases[] = {
    {"one thread, a save at every check", {"-s", "0"}},
    {"three threads", {"-t", "3", "-s", "0"}},
    {"the output over the input", {"-o", "sieve.txt"}},
  };
  const std::regex factors_write("(^| )write\\([0-9]+<[^>]*/factors\\.txt>"),
      factors_sync("(^| )f(data)?sync\\([0-9]+<[^>]*/factors\\.txt>"),
      commit("(^| )rename[a-z0-9]*\\(.*\"(out|checkpoint|sieve)\\.txt\"[,)]");
  for (const sync_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *name : {"factors.txt", "out.txt", "checkpoint.txt", "trace.txt"})
      std::remove(path(name).c_str());
    write("sieve.txt", abc);
    std::vector<std::string> args = {"-f", "-qq", "-y", "-o", path("trace.txt"),
                                     "-e", "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2"};
#ifdef KELVARIN_SANITIZED_PRODUCT
    // The leak check stops the world with ptrace, which a traced process
    // cannot; the other checks stay.
    args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
#endif
    args.insert(args.end(), {kelvarin_binary, "-p", "3300", "-P", "1e6", "-i", "sieve.txt", "-o", "out.txt"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    program_result r = run_program(strace, dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(read("factors.txt"), "") << r.out;

    std::ifstream trace(path("trace.txt"));
    bool unsynced = false;
    int writes = 0, commits = 0;
    for (std::string line; std::getline(trace, line);) {
      if (std::regex_search(line, factors_write)) {
        unsynced = true;
        writes++;
      } else if (std::regex_search(line, factors_sync)) {
        unsynced = false;
      } else if (std::regex_search(line, commit)) {
        EXPECT_FALSE(unsynced) << "committed before the factors file was synced: " << line;
        commits++;
      }
    }
    EXPECT_GT(writes, 0);
    EXPECT_GT(commits, 0);
  }
}
