// Several instances in one directory: distinct `-u` names keep every file
// apart and run side by side; the same names would write the same files,
// and the second instance refuses to start.
#include <signal.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

std::string small_sieve()
{
  return abc_both_signs(1000, 1400);
}

// Long enough that an instance is caught alive after its start: on the
// vector paths 10^6..3*10^6 took 0.01 s, less than one look at the log.
const std::vector<std::string> range = {"-p", "1e6", "-P", default_path_is_avx2() ? "5e8" : "3e6"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The log is written line by line; standard output, a pipe, is buffered.
// A run that logged its start is past every lock.
bool wait_for_start(const std::string &log, double seconds)
{
  for (double waited = 0; waited < seconds; waited += 0.05) {
    if (read_file(log).find(" started: ") != std::string::npos)
      return true;
    struct timespec pause{0, 50000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// The state letter of process `pid` in /proc (R, S, T, Z ...), or 0.
char process_state(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');   // the name may hold spaces
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Stops a started instance and tells whether it is held alive, its locks
// taken, or had already ended its run (a zombie, not yet reaped).
bool held_alive(pid_t pid)
{
  kill(pid, SIGSTOP);
  for (;;) {
    char state = process_state(pid);
    if (state == 'T' || state == 't')
      return true;
    if (state == 'Z' || state == 'X' || state == 0)
      return false;
    struct timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

class Instances : public RunDir {
protected:
  std::string solo_factors, solo_survivors;
  std::vector<running_program> programs;   // started; reaped by the test or here

  // Starts an instance with `args` whose files are named by `uid` and holds
  // it stopped once it has logged its start. A run that ended before the
  // stop (a short range on a fast machine) is started again, its files
  // removed first, so that the instance is certainly alive, its locks held.
  void start_held(const std::vector<std::string> &args, const std::string &uid, const std::string &output)
  {
    const std::string suffix = uid.empty() ? "" : "-" + uid;
    for (int attempt = 0;; attempt++) {
      ASSERT_LT(attempt, 20) << "every run of the range ended before it could be held: lengthen it";
      for (const std::string &name : {"kelvarin" + suffix + ".log", "factors" + suffix + ".txt",
                                      "checkpoint" + suffix + ".txt", output})
        std::filesystem::remove(path(name));
      programs.push_back(start(args));
      ASSERT_TRUE(wait_for_start(path("kelvarin" + suffix + ".log"), 120))
          << "instance " << programs.size() << " did not start";
      if (held_alive(programs.back().pid))
        return;
      program_result ended = finish_program(programs.back());
      ASSERT_EQ(ended.exit_code, 0) << ended.out;
      programs.pop_back();
    }
  }

  // A case that failed half-way leaves no stopped instance behind.
  void TearDown() override
  {
    for (running_program &p : programs) {
      if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        kill(p.pid, SIGCONT);
        finish_program(p);
      }
    }
    RunDir::TearDown();
  }

  // The same sieve run alone in a directory of its own.
  void run_solo()
  {
    std::filesystem::create_directory(path("solo"));
    write_file(path("solo/sieve.txt"), small_sieve());
    program_result solo = run_program(kelvarin_binary, path("solo"), with(range, {"-o", "out.txt"}));
    ASSERT_EQ(solo.exit_code, 0) << solo.out;
    solo_factors = read_file(path("solo/factors.txt"));
    solo_survivors = read_file(path("solo/out.txt"));
    ASSERT_NE(solo_factors, "");
  }
};

}  // namespace

// Each instance is held stopped once it has started, so that all four are
// certainly alive at once, whatever the machine's speed.
TEST_F(Instances, FourWithDistinctNamesRunSideBySideInOneDirectory)
{
  ASSERT_NO_FATAL_FAILURE(run_solo());
  write("sieve.txt", small_sieve());
  const std::vector<std::string> uids = {"", "1", "2", "3"};
  for (const std::string &u : uids) {
    std::vector<std::string> args = with(range, {"-o", "out" + u + ".txt"});
    if (!u.empty())
      args = with(args, {"-u", u});
    ASSERT_NO_FATAL_FAILURE(start_held(args, u, "out" + u + ".txt"));
  }
  for (running_program &p : programs)
    kill(p.pid, SIGCONT);
  for (size_t i = 0; i < programs.size(); i++) {
    program_result r = finish_program(programs[i]);
    programs[i].pid = -1;
    const std::string &u = uids[i];
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read(u.empty() ? "factors.txt" : "factors-" + u + ".txt"), solo_factors) << "uid " << u;
    EXPECT_EQ(read("out" + u + ".txt"), solo_survivors) << "uid " << u;
  }
}

// The second instance under the same names ends at once, before it reads
// or writes anything of the first one's; a killed first instance leaves no
// lock behind.
TEST_F(Instances, SameNamesTwiceRefuseTheSecondAndAKillFreesTheName)
{
  ASSERT_NO_FATAL_FAILURE(run_solo());
  write("sieve.txt", small_sieve());
  const std::vector<std::string> args = with(range, {"-o", "out.txt", "-u", "7"});
  ASSERT_NO_FATAL_FAILURE(start_held(args, "7", "out.txt"));
  running_program &first = programs.back();

  program_result second = run(args);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, banner + "ERROR: Another instance with these file names runs in this directory "
                                 "(`kelvarin-7.lock' is locked).\n");

  kill(first.pid, SIGKILL);
  kill(first.pid, SIGCONT);
  program_result killed = finish_program(first);
  first.pid = -1;
  EXPECT_EQ(killed.signal, SIGKILL);
  remove_tree(path("checkpoint-7.txt"));
  remove_tree(path("factors-7.txt"));
  program_result third = run(args);
  EXPECT_EQ(third.exit_code, 0) << third.out;
  EXPECT_EQ(read("factors-7.txt"), solo_factors);
  EXPECT_EQ(read("out.txt"), solo_survivors);
}

// Another uid names a file that a running instance writes: it ends at once,
// naming the file, and writes nothing; once the first has gone it runs.
TEST_F(Instances, ASecondUidThatWouldWriteAFileOfTheFirstRefusesNamingIt)
{
  write("sieve.txt", small_sieve());
  start_held(with(range, {"-o", "out8.txt", "-u", "8"}), "8", "out8.txt");
  running_program &first = programs.back();

  const struct {
    std::vector<std::string> options;
    const char *locked;
  } cases[] = {
    {{"-f", "factors-8.txt", "-o", "out9.txt"}, "factors-8.txt"},
    {{"-o", "out8.txt"}, "out8.txt"},
    {{"-c", "checkpoint-8.txt", "-o", "out9.txt"}, "checkpoint-8.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.locked);
    program_result second = run(with(with(range, {"-u", "9"}), c.options));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, banner + "ERROR: Another instance with these file names runs in this directory (`" +
                              c.locked + "' is locked).\n");
    EXPECT_FALSE(exists("factors-9.txt"));
    EXPECT_FALSE(exists("checkpoint-9.txt"));
    EXPECT_FALSE(exists("out9.txt"));
  }

  kill(first.pid, SIGKILL);
  kill(first.pid, SIGCONT);
  program_result killed = finish_program(first);
  first.pid = -1;
  EXPECT_EQ(killed.signal, SIGKILL);
  program_result after = run(with(range, {"-u", "9", "-f", "factors-8.txt", "-o", "out9.txt"}));
  EXPECT_EQ(after.exit_code, 0) << after.out;
}
