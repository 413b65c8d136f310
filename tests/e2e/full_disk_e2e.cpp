// A full disk: each run's files live on a small tmpfs of the test's own
// (mounted in a mount namespace of the test process, so it goes with it;
// root only). Whatever cannot be written ends the run with a message, or
// for a timed save a warning, and leaves every file whole: the input, the
// previous checkpoint and the previous output as they were, the factors file
// without a cut line. Once space is freed, the same command resumes, and no
// factor is recorded twice.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/factor_files.h"

namespace {

const std::regex factor_line("[0-9]+ \\| [0-9]+\\*3\\^[0-9]+[-+]1|no factors");
const std::regex checkpoint_text("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                 "elapsed_secs=[0-9.]+(,sieve=[0-9]+:[0-9a-f]{16},range_start=[0-9]+,digest=[0-9a-f]{16},"
                                 "check=[0-9a-f]{16})?\n");

// Why the case cannot run here, or "" when it can: it mounts a tmpfs on dir.
std::string mount_small_disk(const std::string &dir, const std::string &size)
{
  if (geteuid() != 0)
    return "needs root to mount a small tmpfs (uid " + std::to_string(geteuid()) + ")";
  // Mounts of this process alone, gone when it ends, whatever happens.
  static bool own_namespace = false;
  if (!own_namespace) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("cannot make a mount namespace: ") + strerror(errno);
    own_namespace = true;
  }
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
    return std::string("cannot mount a tmpfs: ") + strerror(errno);
  return "";
}

// Takes every free byte of the file system that holds dir: whole pages
// first, so that only the slack in the last pages of other files is left.
void fill(const std::string &filler)
{
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  std::string page(4096, 'f');
  while (write(fd, page.data(), page.size()) > 0) {
  }
  while (write(fd, "f", 1) > 0) {
  }
  close(fd);
}

// Gives back n pages of the filler.
void free_pages(const std::string &filler, off_t pages)
{
  struct stat st;
  ASSERT_EQ(stat(filler.c_str(), &st), 0);
  ASSERT_EQ(truncate(filler.c_str(), st.st_size > pages * 4096 ? st.st_size - pages * 4096 : 0), 0);
}

}  // namespace

class FullDisk : public RunDir {
protected:
  std::vector<std::string> mounted;

  void TearDown() override
  {
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
      umount2(it->c_str(), MNT_DETACH);
    RunDir::TearDown();
  }

  // A tmpfs of `size` on the run directory (or a folder of it).
  void small_disk(const std::string &size, const std::string &folder = "")
  {
    std::string at = folder.empty() ? dir : path(folder);
    if (!folder.empty()) {
      ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
    }
    std::string why = mount_small_disk(at, size);
    if (!why.empty())
      GTEST_SKIP() << why;
    mounted.push_back(at);
  }

  // Every file the runs left is whole: factor lines only, each ended; the
  // checkpoint one whole line; no replacement left behind.
  void expect_every_file_whole(const std::string &checkpoint = "checkpoint.txt")
  {
    std::string factors = read("factors.txt");
    EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "cut factor line";
    for (const std::string &line : lines_of(factors))
      EXPECT_TRUE(std::regex_match(line, factor_line)) << line;
    EXPECT_EQ(repeated_lines(factors), std::vector<std::string>{});
    if (exists(checkpoint)) {
      EXPECT_TRUE(std::regex_match(read(checkpoint), checkpoint_text)) << read(checkpoint);
    }
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
      EXPECT_NE(entry.path().extension(), ".new") << entry.path();
  }


  // What an uninterrupted run of the input over 26000 <= p <= p1 records,
  // and its survivors.
  std::pair<std::string, std::string> uninterrupted(const std::string &input, uint64_t p1)
  {
    std::string other = make_temp_dir();
    write_file(other + "/sieve.txt", input);
    program_result r = run_program(kelvarin_binary, other,
                                   {"-p", "26000", "-P", std::to_string(p1), "-q", "-o", "out.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::pair<std::string, std::string> files = {read_file(other + "/factors.txt"), read_file(other + "/out.txt")};
    remove_tree(other);
    return files;
  }

  // The factors recorded so far are those of an uninterrupted run up to
  // the last prime reached (at that prime, some of them).
  void expect_uninterrupted_prefix(const std::string &input)
  {
    std::string factors = read("factors.txt");
    uint64_t last = 0;
    for (const std::string &line : lines_of(factors))
      last = std::max(last, factor_prime(line));
    std::set<std::string> want = line_set(uninterrupted(input, last).first), below, want_below;
    for (const std::string &line : line_set(factors))
      if (factor_prime(line) < last)
        below.insert(line);
      else
        EXPECT_EQ(want.count(line), 1u) << line;
    for (const std::string &line : want)
      if (factor_prime(line) < last)
        want_below.insert(line);
    EXPECT_EQ(below, want_below);
  }
};

// The disk fills while the run appends factors, timed saves every second:
// the run ends at the factor line that no longer fits, without leaving a
// part of it; freed, the same command goes on.
TEST_F(FullDisk, FactorsFileFillsTheDisk)
{
  small_disk("200k");
  if (IsSkipped() || HasFatalFailure())
    return;
  const std::string input = both_signs_workload(20000, 21000);
  write("sieve.txt", input);
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  const std::vector<std::string> args = {"-p", "26000", "-P", "1e10", "-o", "out.txt", "-s", "0", "-q"};

  running_program program = start(args);
  ASSERT_TRUE(wait_until([&] { return count_lines(path("factors.txt")) >= 20; }));
  fill(path("filler"));
  program_result failed = finish_program(program);   // factors keep coming: the run cannot go on
  EXPECT_EQ(failed.exit_code, 1) << failed.out;
  EXPECT_NE(failed.out.find("ERROR: Could not write to factors file `factors.txt'.\n"), std::string::npos)
      << failed.out;
  EXPECT_EQ(read("sieve.txt"), input);
  expect_every_file_whole();
  std::string checkpoint = read("checkpoint.txt");

  ASSERT_EQ(unlink(path("filler").c_str()), 0);
  run_until_lines(dir, args, count_lines(path("factors.txt")) + 30);
  if (!checkpoint.empty()) {
    EXPECT_NE(read("kelvarin.log").find("Resuming from checkpoint " + checkpoint.substr(0, checkpoint.find(','))),
              std::string::npos);
  }
  expect_every_file_whole();
  expect_uninterrupted_prefix(input);
}

// The disk has room for the factors of the rest of the range but not for
// its survivors: the range fails at its end, keeping the previous output
// and the checkpoint; freed, the same command finishes the range.
TEST_F(FullDisk, FinalOutputDoesNotFit)
{
  small_disk("400k");
  if (IsSkipped() || HasFatalFailure())
    return;
  const std::string input = both_signs_workload(20000, 23000);
  write("sieve.txt", input);
  // An earlier, shorter range left an output; a checkpoint of this range
  // (as an earlier version wrote it) stands at 27011.
  ASSERT_EQ(run({"-p", "26000", "-P", "27010", "-q", "-o", "out.txt"}).exit_code, 0);
  const std::string old_out = read("out.txt");
  const std::string checkpoint = "pmin=27011,factor_count=" + std::to_string(count_lines(path("factors.txt"))) +
                                 ",cpu_secs=1.000,frac_done=0.25,elapsed_secs=1.000\n";
  write("checkpoint.txt", checkpoint);
  const std::vector<std::string> args = {"-p", "26000", "-P", "30000", "-q", "-o", "out.txt"};
  fill(path("filler"));
  free_pages(path("filler"), 3);   // the log and the factors may grow, the output is 6 pages

  program_result failed = run(args);
  EXPECT_EQ(failed.exit_code, 1) << failed.out;
  EXPECT_NE(failed.out.find("ERROR: Could not write ABC file `out.txt'; run again to finish the range.\n"),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(read("sieve.txt"), input);
  EXPECT_EQ(read("out.txt"), old_out);
  EXPECT_EQ(read("checkpoint.txt"), checkpoint);
  expect_every_file_whole();

  ASSERT_EQ(unlink(path("filler").c_str()), 0);
  program_result finished = run(args);
  EXPECT_EQ(finished.exit_code, 0) << finished.out;
  EXPECT_NE(finished.out.find("Resuming from checkpoint pmin=27011"), std::string::npos) << finished.out;
  auto [want_factors, want_out] = uninterrupted(input, 30000);
  EXPECT_EQ(read("out.txt"), want_out);
  EXPECT_EQ(line_set(read("factors.txt")), line_set(want_factors));
  EXPECT_FALSE(exists("checkpoint.txt"));
  expect_every_file_whole();
}

// The checkpoint's disk is full: timed saves warn and the sieve goes on;
// a stop keeps the previous checkpoint, from which the run with space
// resumes.
TEST_F(FullDisk, CheckpointCannotBeReplaced)
{
  small_disk("64k", "saves");
  if (IsSkipped() || HasFatalFailure())
    return;
  const std::string input = both_signs_workload(20000, 21000);
  write("sieve.txt", input);
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  const std::vector<std::string> args = {"-p", "26000", "-P", "1e10", "-c", "saves/checkpoint.txt", "-o", "out.txt",
                                         "-s", "0", "-q"};
  run_until_lines(dir, args, 30, SIGINT);
  const std::string previous = read("saves/checkpoint.txt");
  ASSERT_TRUE(std::regex_match(previous, checkpoint_text)) << previous;
  fill(path("saves/filler"));

  running_program program = start(args);
  const std::string warned = "WARNING: Problem closing file `saves/checkpoint.txt'.";
  ASSERT_TRUE(wait_until([&] { return read("kelvarin.log").find(warned) != std::string::npos; }));
  kill(program.pid, SIGINT);
  program_result stopped = finish_program(program);
  EXPECT_EQ(stopped.signal, SIGINT) << stopped.out;
  EXPECT_NE(stopped.out.find(warned + "\n"), std::string::npos) << stopped.out;
  EXPECT_EQ(read("saves/checkpoint.txt"), previous);
  expect_every_file_whole("saves/checkpoint.txt");

  ASSERT_EQ(unlink(path("saves/filler").c_str()), 0);
  run_until_lines(dir, args, count_lines(path("factors.txt")) + 30);
  // Both runs since the stop resumed from it (the log: a killed run's
  // console output may not have left its buffer).
  size_t resumes = 0;
  for (const std::string &line : lines_of(read("kelvarin.log")))
    resumes += line.find("Resuming from checkpoint " + previous.substr(0, previous.find(',')) + " ") != std::string::npos;
  EXPECT_EQ(resumes, 2u) << read("kelvarin.log");
  expect_every_file_whole("saves/checkpoint.txt");
  expect_uninterrupted_prefix(input);
}
