// Long runs: a stop by signal saves everything and a restart resumes; a
// kill at any moment leaves every file whole and a restart resumes; BOINC's
// own period decides the timed saves. In every case the final factors and
// survivors equal those of a run that was never interrupted.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

// Enough terms and primes for a run of several seconds.
std::string workload()
{
  std::string abc = "ABC $a*3^$a$b\n";
  std::mt19937 rng(42);
  for (uint32_t n = 20000; n < 26000; n++)
    if (rng() % 2 == 0)
      abc += std::to_string(n) + " -1\n" + std::to_string(n) + " +1\n";
  return abc;
}

// The runs below stop or die in the middle of a range: each path gets a
// range that keeps it busy for several seconds on this workload.
struct stop_path {
  const char *name;
  std::vector<std::string> options;   // the path and its range
};

std::vector<stop_path> stop_paths()
{
  std::vector<stop_path> paths = {{"Sse2", {"--no-avx2", "-p", "26000", "-P", "9e6"}}};
  if (default_path_is_avx2())
    paths.push_back({"Avx2", {"-p", "26000", "-P", "15e7"}});
  return paths;
}

[[maybe_unused]] void PrintTo(const stop_path &path, std::ostream *out)
{
  *out << path.name;
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void sleep_seconds(double seconds)
{
  struct timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (nanosleep(&t, &t) != 0) {
  }
}

// Waits until the file holds the text (the program's stdout is a pipe and
// keeps its lines buffered; its log file is written line by line).
bool wait_for_file(const std::string &path, const std::string &text, double seconds)
{
  for (double waited = 0; waited < seconds; waited += 0.05) {
    if (read_file(path).find(text) != std::string::npos)
      return true;
    sleep_seconds(0.05);
  }
  return false;
}

}  // namespace

class StopResume : public RunDir, public ::testing::WithParamInterface<stop_path> {
protected:
  // The files of a run never interrupted, computed once per test.
  std::string reference_factors, reference_survivors;

  void SetUp() override
  {
    RunDir::SetUp();
    write("sieve.txt", workload());
  }

  std::vector<std::string> args(const std::vector<std::string> &extra = {}) const
  {
    std::vector<std::string> a = GetParam().options;
    for (const char *s : {"-i", "sieve.txt", "-o", "out.txt", "-f", "factors.txt", "-q"})
      a.push_back(s);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // In one thread unless told otherwise (runs in threads record the lines
  // of one thread's, which tests/e2e/threads_e2e.cpp checks).
  void compute_reference(const std::vector<std::string> &extra = {})
  {
    std::string other = make_temp_dir();
    write_file(other + "/sieve.txt", workload());
    program_result r = run_program(kelvarin_binary, other, args(extra));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    reference_factors = read_file(other + "/factors.txt");
    reference_survivors = read_file(other + "/out.txt");
    remove_tree(other);
    ASSERT_NE(reference_factors.find(" | "), std::string::npos);
  }

  // The run that finishes the range ends as the uninterrupted one: the
  // same factors, none twice, and the same survivors.
  void expect_same_as_uninterrupted()
  {
    std::vector<std::string> got = lines_of(read("factors.txt")), want = lines_of(reference_factors);
    std::vector<std::string> unique = got;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "a factor recorded twice";
    std::sort(want.begin(), want.end());
    EXPECT_EQ(unique, want);
    EXPECT_EQ(read("out.txt"), reference_survivors);
    EXPECT_FALSE(exists("checkpoint.txt"));
  }
};

TEST_P(StopResume, EachStopSignalSavesAndTheNextRunResumes)
{
  compute_reference();
  const std::pair<int, const char *> stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (auto [sig, name] : stops) {
    SCOPED_TRACE(name);
    running_program program = start(args());
    ASSERT_TRUE(wait_for_file(path("kelvarin.log"), "started:", 30));
    sleep_seconds(0.7);
    kill(program.pid, sig);
    program_result stopped = finish_program(program);
    EXPECT_EQ(stopped.signal, sig);

    std::smatch m;
    std::string out = stopped.out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(std::string("kelvarin 1.3.8 stopped: at p=([0-9]+) because ") +
                                                      name + " was received\\.\n")))
        << out;
    std::string p = m[1];
    EXPECT_NE(read("kelvarin.log").find(" kelvarin 1.3.8 stopped: at p=" + p + " because " + name), std::string::npos);
    EXPECT_EQ(read("checkpoint.txt").substr(0, 6 + p.size()), "pmin=" + p + ",");
    EXPECT_EQ(lines_of(read("out.txt"))[0], "ABC $a*3^$a$b // Sieved to " + p + " with kelvarin");
  }
  program_result resumed = run(args());
  EXPECT_EQ(resumed.exit_code, 0);
  EXPECT_NE(resumed.out.find("Resuming from checkpoint pmin="), std::string::npos) << resumed.out;
  expect_same_as_uninterrupted();
  EXPECT_EQ(read("factors.txt").find("no factors"), std::string::npos);
}

TEST_P(StopResume, IgnoredSighupStaysIgnored)
{
  program_options options;
  options.ignored_signals = {SIGHUP};
  running_program program = start(args(), options);
  ASSERT_TRUE(wait_for_file(path("kelvarin.log"), "started:", 30));
  sleep_seconds(0.3);
  kill(program.pid, SIGHUP);
  sleep_seconds(0.5);
  kill(program.pid, SIGINT);
  program_result r = finish_program(program);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_NE(r.out.find("because SIGINT was received."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SIGHUP"), std::string::npos);
}

// BOINC decides the timed saves: in standalone mode it takes its period
// from init_data.xml in the working directory.
TEST_P(StopResume, TimedSavesFollowBoincsPeriod)
{
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  running_program program = start(args({"-s", "0"}));
  ASSERT_TRUE(wait_for_file(path("checkpoint.txt"), "pmin=", 30)) << "no checkpoint during the run";
  EXPECT_TRUE(wait_for_file(path("out.txt"), "// Sieved to ", 5));
  kill(program.pid, SIGKILL);
  finish_program(program);
  EXPECT_TRUE(std::regex_match(read("checkpoint.txt"),
                               std::regex("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                          "elapsed_secs=[0-9.]+\n")));
}

// A kill -9 at random moments, saves every second: every file is either
// the old or the new content, never cut, and each restart resumes.
TEST_P(StopResume, KillAtAnyMomentLosesOnlyTheWorkSinceTheLastSave)
{
  compute_reference();
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  const std::regex checkpoint_line("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                   "elapsed_secs=[0-9.]+\n");
  std::mt19937 rng(7);
  for (int kill_number = 0; kill_number < 12; kill_number++) {
    running_program program = start(args({"-s", "0"}));
    if (!wait_for_file(path("kelvarin.log"), "started:", 30))
      break;
    sleep_seconds(0.2 + (rng() % 1000) / 1000.0 * 1.8);
    kill(program.pid, SIGKILL);
    program_result r = finish_program(program);
    if (r.signal != SIGKILL)
      break;   // the range was complete before the kill
    if (exists("checkpoint.txt")) {
      EXPECT_TRUE(std::regex_match(read("checkpoint.txt"), checkpoint_line)) << read("checkpoint.txt");
    }
    if (exists("out.txt")) {
      std::string out = read("out.txt");
      EXPECT_EQ(out.rfind("ABC $a*3^$a$b // Sieved to ", 0), 0u);
      EXPECT_EQ(out.back(), '\n') << "cut ABC file";
    }
    std::string factors = read("factors.txt");
    EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "cut factor line";
  }
  EXPECT_NE(read("kelvarin.log").find("Resuming from checkpoint pmin="), std::string::npos)
      << "no restart resumed from a checkpoint";
  program_result last = run(args());
  EXPECT_EQ(last.exit_code, 0);
  expect_same_as_uninterrupted();
}

// The queue is replaced whole when a range is complete: a kill at any
// moment of the end of a range leaves it with its first line or without,
// every other line intact. The checkpoint puts each run just before the
// end of its range, so that the kill meets the rewrite.
TEST_P(StopResume, KillNeverCutsTheWorkFile)
{
  write("sieve.txt", "ABC $a*3^$a$b\n10 -1\n10 +1\n11 -1\n11 +1\n12 -1\n12 +1\n13 -1\n13 +1\n");
  std::string queue = "1-2\n";
  for (int i = 0; i < 20000; i++)
    queue += std::to_string(i + 3) + "-" + std::to_string(i + 4) + " the rest of this line is kept as it stands\n";
  std::string rest = queue.substr(queue.find('\n') + 1);
  std::mt19937 rng(11);
  int consumed = 0;
  for (int kill_number = 0; kill_number < 15 && consumed == 0; kill_number++) {
    write("work.txt", queue);
    write("checkpoint.txt", "pmin=1999990000,factor_count=1,cpu_secs=1.000,frac_done=0.9,elapsed_secs=1.000\n");
    std::vector<std::string> work_args = {"-i", "sieve.txt", "-w", "work.txt", "-f", "factors.txt"};
    if (GetParam().options[0] == "--no-avx2")
      work_args.push_back("--no-avx2");
    running_program program = start(work_args);
    sleep_seconds((rng() % 1000) / 1000.0 * 0.15);
    kill(program.pid, SIGKILL);
    finish_program(program);
    std::string now = read("work.txt");
    ASSERT_TRUE(now == queue || now == rest) << "work file cut to " << now.size() << " bytes";
    consumed += now == rest;
  }
}

// Four threads. Each stop comes once the factors file has grown by a line
// in this run, so it meets the sieve in the middle of the range; the stop
// line, the checkpoint and the ABC file name the same p, the point below
// which every thread had finished, and the next run resumes from it.
TEST_P(StopResume, FourThreadsStopOnEachSignalAndResume)
{
  compute_reference({"-t", "4"});
  const std::pair<int, const char *> stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (auto [sig, name] : stops) {
    SCOPED_TRACE(name);
    size_t lines_before = lines_of(read("factors.txt")).size();
    running_program program = start(args({"-t", "4"}));
    for (int i = 0; i < 600 && lines_of(read("factors.txt")).size() <= lines_before; i++)
      sleep_seconds(0.05);
    ASSERT_GT(lines_of(read("factors.txt")).size(), lines_before) << "no new factor within 30 s";
    kill(program.pid, sig);
    program_result stopped = finish_program(program);
    ASSERT_EQ(stopped.signal, sig) << stopped.out;

    std::smatch m;
    std::string out = stopped.out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(std::string("kelvarin 1.3.8 stopped: at p=([0-9]+) because ") +
                                                      name + " was received\\.\n")))
        << out;
    std::string p = m[1];
    EXPECT_EQ(read("checkpoint.txt").substr(0, 6 + p.size()), "pmin=" + p + ",");
    EXPECT_EQ(lines_of(read("out.txt"))[0], "ABC $a*3^$a$b // Sieved to " + p + " with kelvarin");
    // Only factors below the stop are on file: none is found again.
    for (const std::string &line : lines_of(read("factors.txt")))
      EXPECT_LT(std::stoull(line), std::stoull(p)) << line;
  }
  program_result resumed = run(args({"-t", "4"}));
  EXPECT_EQ(resumed.exit_code, 0);
  EXPECT_NE(resumed.out.find("Resuming from checkpoint pmin="), std::string::npos) << resumed.out;
  expect_same_as_uninterrupted();
  // The lines even come in the order of one thread's.
  EXPECT_EQ(read("factors.txt"), reference_factors);
}

// Four threads killed with SIGKILL, each time at a random moment after the
// run's first timed save: the files stay whole, factors found after the
// last save and found again are not appended twice, and the last run ends
// as the uninterrupted one.
TEST_P(StopResume, FourThreadsKilledAfterASaveResumeWithNothingTwice)
{
  compute_reference({"-t", "4"});
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  const std::regex checkpoint_line("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                   "elapsed_secs=[0-9.]+\n");
  std::mt19937 rng(5);
  int kills = 0;
  for (int kill_number = 0; kill_number < 6; kill_number++) {
    std::string saved = read("checkpoint.txt");
    running_program program = start(args({"-s", "0", "-t", "4"}));
    bool new_save = false;
    for (int i = 0; i < 600 && !new_save; i++) {
      std::string now = read("checkpoint.txt");
      new_save = !now.empty() && now != saved;
      if (!new_save)
        sleep_seconds(0.05);
    }
    if (new_save)
      sleep_seconds((rng() % 1000) / 1000.0 * 0.8);
    kill(program.pid, SIGKILL);
    program_result r = finish_program(program);
    if (r.signal != SIGKILL || !new_save)
      break;   // the range was complete before the kill
    kills++;
    if (exists("checkpoint.txt")) {
      EXPECT_TRUE(std::regex_match(read("checkpoint.txt"), checkpoint_line)) << read("checkpoint.txt");
    }
    std::string out = read("out.txt");
    EXPECT_EQ(out.rfind("ABC $a*3^$a$b // Sieved to ", 0), 0u);
    EXPECT_EQ(out.back(), '\n') << "cut ABC file";
    std::string factors = read("factors.txt");
    EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "cut factor line";
  }
  EXPECT_GE(kills, 2) << "the range ended before two kills";
  EXPECT_NE(read("kelvarin.log").find("Resuming from checkpoint pmin="), std::string::npos);
  program_result last = run(args({"-t", "4"}));
  EXPECT_EQ(last.exit_code, 0);
  expect_same_as_uninterrupted();
}

INSTANTIATE_TEST_SUITE_P(Paths, StopResume, ::testing::ValuesIn(stop_paths()),
                         [](const ::testing::TestParamInfo<stop_path> &param) { return param.param.name; });
