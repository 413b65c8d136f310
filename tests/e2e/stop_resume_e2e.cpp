// Long runs: a stop by signal saves everything and a restart resumes; a
// kill at any moment leaves every file whole and a restart resumes; BOINC's
// own period decides the timed saves. In every case the final factors and
// survivors equal those of a run that was never interrupted.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/answer_cache.h"
#include "tests/e2e/factor_files.h"
#include "tests/e2e/reference.h"

namespace {

// Terms n*3^n+-1, enough for a run of several seconds at the longest range.
std::vector<term> workload()
{
  std::vector<term> terms;
  std::mt19937 rng(42);
  for (uint32_t n = 20000; n < 26000; n++)
    if (rng() % 2 == 0)
      terms.insert(terms.end(), {{n, -1}, {n, +1}});
  return terms;
}

std::string abc_of(const std::vector<term> &terms)
{
  std::string abc = "ABC $a*3^$a$b\n";
  for (const term &t : terms)
    abc += std::to_string(t.n) + (t.c > 0 ? " +1\n" : " -1\n");
  return abc;
}

constexpr uint64_t range_start = 26000;

// Each path gets its own ranges, as its speed asks: each test runs to the
// end only as far as its fault needs, and a run that a signal ends costs
// the same whatever its range.
struct stop_path {
  const char *name;
  std::vector<std::string> options;   // the choice of the path
  uint64_t stop_range_end;            // about 2.5 s of one core
  // About 20 s of one core, 5 s in four threads on the fastest host known
  // (AMD EPYC, family 26): each of the kill tests' runs must outlast a
  // timed save (1 s) and the random wait after it, several times over.
  uint64_t kill_range_end;
  uint64_t never_reached;             // for runs that a signal ends
};

std::vector<stop_path> stop_paths()
{
  std::vector<stop_path> paths = {{"Sse2", {"--no-avx2"}, 1000000, 15000000, 100000000}};
  if (default_path_is_avx2())
    paths.push_back({"Avx2", {"--no-avx512"}, 50000000, 1000000000, 5000000000});
  if (default_path_is_avx512())
    paths.push_back({"Avx512", {}, 50000000, 2000000000, 10000000000});
  return paths;
}

[[maybe_unused]] void PrintTo(const stop_path &path, std::ostream *out)
{
  *out << path.name;
}

size_t occurrences(const std::string &text, const std::string &word)
{
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    count++;
  return count;
}

// Waits until the file holds the text (the program's stdout is a pipe and
// keeps its lines buffered; its log file is written line by line).
bool wait_for_file(const std::string &path, const std::string &text, double seconds)
{
  return wait_until([&] { return read_file(path).find(text) != std::string::npos; }, seconds);
}

// Whether the process catches (field SigCgt) or ignores (SigIgn) the
// signal, as the kernel shows it.
bool signal_in(pid_t pid, const std::string &field, int sig)
{
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\n" + field + ":\t");
  return at != std::string::npos && (std::stoull(status.substr(at + field.size() + 3), nullptr, 16) >> (sig - 1) & 1);
}

// From the moment the stop handlers are in place, a stop signal is taken as
// a request and never as the default death.
bool wait_for_stop_handlers(pid_t pid)
{
  return wait_until([&] { return signal_in(pid, "SigCgt", SIGINT) && signal_in(pid, "SigCgt", SIGTERM); }, 30);
}

}  // namespace

class StopResume : public RunDir, public ::testing::WithParamInterface<stop_path> {
protected:
  const std::vector<term> terms = workload();

  void SetUp() override
  {
    RunDir::SetUp();
    write("sieve.txt", abc_of(terms));
  }

  std::vector<std::string> args(uint64_t range_end, const std::vector<std::string> &extra = {}) const
  {
    std::vector<std::string> a = GetParam().options;
    a.insert(a.end(), {"-p", std::to_string(range_start), "-P", std::to_string(range_end)});
    for (const char *s : {"-i", "sieve.txt", "-o", "out.txt", "-f", "factors.txt", "-q"})
      a.push_back(s);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // The factors file of a run never interrupted, once per form and range
  // (the sieve tests check such runs against the reference program).
  std::string uninterrupted_factors(uint64_t range_end) const
  {
    std::string inputs = file_identity(kelvarin_binary) + "\n";
    for (const std::string &arg : args(range_end))
      inputs += arg + "\n";
    inputs += abc_of(terms);
    std::string name = "uninterrupted-" + kelvarin_binary.substr(kelvarin_binary.rfind('/') + 1) + "-" +
                       GetParam().name + "-" + std::to_string(range_end);
    std::optional<std::string> factors = cached_answer(name, inputs, [&]() -> std::optional<std::string> {
      std::string other = make_temp_dir();
      write_file(other + "/sieve.txt", abc_of(terms));
      program_options patient;
      patient.timeout_seconds = 600;   // a loaded machine may take long
      program_result r = run_program(kelvarin_binary, other, args(range_end), patient);
      std::string written = read_file(other + "/factors.txt");
      remove_tree(other);
      if (r.exit_code != 0 || written.find(" | ") == std::string::npos)
        return std::nullopt;
      return written;
    });
    EXPECT_TRUE(factors.has_value()) << "the uninterrupted run failed";
    return factors.value_or("");
  }

  // The p of the stop report that the signal `name` gave; the checkpoint
  // must stand at the same p. Empty when the report is missing.
  std::string stop_point(const program_result &stopped, const char *name)
  {
    std::smatch m;
    const std::string &out = stopped.out;
    if (!std::regex_search(out, m, std::regex(std::string("kelvarin 1.3.8 stopped: at p=([0-9]+) because ") + name +
                                              " was received\\.\n")))
      return "";
    std::string p = m[1];
    EXPECT_EQ(read("checkpoint.txt").substr(0, 6 + p.size()), "pmin=" + p + ",");
    return p;
  }

  // The run that finishes the range ends as the uninterrupted one: the
  // same factors, none twice, and every other term a survivor.
  void expect_same_as_uninterrupted(uint64_t range_end)
  {
    std::string reference = uninterrupted_factors(range_end);
    std::vector<std::string> got = lines_of(read("factors.txt")), want = lines_of(reference);
    ASSERT_FALSE(want.empty());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a factor recorded twice";
    got.erase(std::unique(got.begin(), got.end()), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    EXPECT_EQ(read("out.txt"), survivors_file(3, terms, reference, range_end));
    EXPECT_FALSE(exists("checkpoint.txt"));
  }
};

// Each stop comes once the handlers are in place and a few more factors
// are recorded, so that every stop has work behind it and before it.
TEST_P(StopResume, EachStopSignalSavesAndTheNextRunResumes)
{
  const std::pair<int, const char *> stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (auto [sig, name] : stops) {
    SCOPED_TRACE(name);
    size_t recorded = lines_of(read("factors.txt")).size();
    running_program program = start(args(GetParam().stop_range_end));
    ASSERT_TRUE(wait_for_stop_handlers(program.pid));
    ASSERT_TRUE(wait_until([&] { return lines_of(read("factors.txt")).size() >= recorded + 20; }, 30));
    kill(program.pid, sig);
    program_result stopped = finish_program(program);
    ASSERT_EQ(stopped.signal, sig) << stopped.out;

    std::string p = stop_point(stopped, name);
    ASSERT_FALSE(p.empty()) << stopped.out;
    EXPECT_NE(read("kelvarin.log").find(" kelvarin 1.3.8 stopped: at p=" + p + " because " + name), std::string::npos);
    EXPECT_EQ(lines_of(read("out.txt"))[0], "ABC $a*3^$a$b // Sieved to " + p + " with kelvarin");
  }
  program_result resumed = run(args(GetParam().stop_range_end));
  EXPECT_EQ(resumed.exit_code, 0);
  EXPECT_NE(resumed.out.find("Resuming from checkpoint pmin="), std::string::npos) << resumed.out;
  expect_same_as_uninterrupted(GetParam().stop_range_end);
  EXPECT_EQ(read("factors.txt").find("no factors"), std::string::npos);
}

// Standard output is a pipe here: each line must come through as it is
// written, while the run goes on. (The first progress line, 60 seconds in,
// would flush a buffer: the wait ends well before it.)
TEST_P(StopResume, LinesReachAPipeWhileTheRunGoesOn)
{
  running_program program = start(args(GetParam().never_reached));
  EXPECT_TRUE(wait_for_output(program, "kelvarin 1.3.8 started: ", 20)) << program.out;
  kill(program.pid, SIGINT);
  program_result r = finish_program(program);
  EXPECT_EQ(r.signal, SIGINT) << "the run ended before the line came";
}

TEST_P(StopResume, IgnoredSighupStaysIgnored)
{
  program_options options;
  options.ignored_signals = {SIGHUP};
  running_program program = start(args(GetParam().never_reached), options);
  ASSERT_TRUE(wait_for_stop_handlers(program.pid));
  EXPECT_TRUE(signal_in(program.pid, "SigIgn", SIGHUP));
  EXPECT_FALSE(signal_in(program.pid, "SigCgt", SIGHUP));
  kill(program.pid, SIGHUP);
  sleep_seconds(0.5);
  kill(program.pid, SIGINT);
  program_result r = finish_program(program);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_NE(r.out.find("because SIGINT was received."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SIGHUP"), std::string::npos);
}

// Without -s BOINC decides the timed saves: in standalone mode it takes its
// period from init_data.xml in the working directory.
TEST_P(StopResume, TimedSavesFollowBoincsPeriod)
{
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  running_program program = start(args(GetParam().never_reached));
  ASSERT_TRUE(wait_for_file(path("checkpoint.txt"), "pmin=", 30)) << "no checkpoint during the run";
  EXPECT_TRUE(wait_for_file(path("out.txt"), "// Sieved to ", 5));
  kill(program.pid, SIGKILL);
  finish_program(program);
  EXPECT_TRUE(std::regex_match(read("checkpoint.txt"),
                               std::regex("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                          "elapsed_secs=[0-9.]+,sieve=[0-9]+:[0-9a-f]{16}"
                                          ",range_start=[0-9]+,digest=[0-9a-f]{16},check=[0-9a-f]{16}\n")));
}

// With no client, -s holds: BOINC alone would allow the first save only
// after 300 seconds.
TEST_P(StopResume, SaveIntervalHoldsWithoutAClient)
{
  running_program program = start(args(GetParam().never_reached, {"-s", "0"}));
  EXPECT_TRUE(wait_for_file(path("checkpoint.txt"), "pmin=", 30)) << "no checkpoint during the run";
  EXPECT_TRUE(wait_for_file(path("out.txt"), "// Sieved to ", 5));
  kill(program.pid, SIGKILL);
  finish_program(program);
}

// A kill -9 at random moments, saves every second: every file is either
// the old or the new content, never cut, and each restart resumes. Every
// other kill waits for a new save first, so that restarts surely resume
// and the range surely advances; so does the first, since a kill before
// the first save of all is a case of its own (a restart without a
// checkpoint), tested on purpose where the factors file is read back.
TEST_P(StopResume, KillAtAnyMomentLosesOnlyTheWorkSinceTheLastSave)
{
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  const std::regex checkpoint_line("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                   "elapsed_secs=[0-9.]+,sieve=[0-9]+:[0-9a-f]{16}"
                                   ",range_start=[0-9]+,digest=[0-9a-f]{16},check=[0-9a-f]{16}\n");
  std::mt19937 rng(7);
  bool complete = false;
  for (int kill_number = 0; kill_number < 12; kill_number++) {
    std::string saved = read("checkpoint.txt");
    size_t starts = occurrences(read("kelvarin.log"), " started: ");
    running_program program = start(args(GetParam().kill_range_end, {"-s", "0"}));
    if (!wait_until([&] { return occurrences(read("kelvarin.log"), " started: ") > starts; }, 30))
      break;
    bool after_a_save = kill_number % 2 == 1 || saved.empty();
    if (after_a_save)
      wait_until([&] { return read("checkpoint.txt") != saved; }, 30);
    double uniform = (rng() % 1000) / 1000.0;
    sleep_seconds(after_a_save ? 0.5 * uniform : 0.2 + 1.8 * uniform);
    kill(program.pid, SIGKILL);
    finish_program(program);
    if (read("kelvarin.log").find("because range is complete") != std::string::npos) {
      complete = true;   // a run after it would sieve the range anew
      break;
    }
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
  if (!complete) {
    program_result last = run(args(GetParam().kill_range_end));
    EXPECT_EQ(last.exit_code, 0);
  }
  expect_same_as_uninterrupted(GetParam().kill_range_end);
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
    std::vector<std::string> work_args = GetParam().options;
    for (const char *s : {"-i", "sieve.txt", "-w", "work.txt", "-f", "factors.txt"})
      work_args.push_back(s);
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
  const uint64_t range_end = GetParam().kill_range_end;
  const std::pair<int, const char *> stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (auto [sig, name] : stops) {
    SCOPED_TRACE(name);
    size_t lines_before = lines_of(read("factors.txt")).size();
    running_program program = start(args(range_end, {"-t", "4"}));
    ASSERT_TRUE(wait_for_stop_handlers(program.pid));
    wait_until([&] { return lines_of(read("factors.txt")).size() > lines_before; }, 30);
    ASSERT_GT(lines_of(read("factors.txt")).size(), lines_before) << "no new factor within 30 s";
    kill(program.pid, sig);
    program_result stopped = finish_program(program);
    ASSERT_EQ(stopped.signal, sig) << stopped.out;

    std::string p = stop_point(stopped, name);
    ASSERT_FALSE(p.empty()) << stopped.out;
    EXPECT_EQ(lines_of(read("out.txt"))[0], "ABC $a*3^$a$b // Sieved to " + p + " with kelvarin");
    // Only factors below the stop are on file: none is found again.
    for (const std::string &line : lines_of(read("factors.txt")))
      EXPECT_LT(std::stoull(line), std::stoull(p)) << line;
  }
  program_result resumed = run(args(range_end, {"-t", "4"}));
  EXPECT_EQ(resumed.exit_code, 0);
  EXPECT_NE(resumed.out.find("Resuming from checkpoint pmin="), std::string::npos) << resumed.out;
  expect_same_as_uninterrupted(range_end);
  // The lines even come in the order of one thread's.
  EXPECT_EQ(read("factors.txt"), uninterrupted_factors(range_end));
}

// Four threads killed with SIGKILL, each time at a random moment after the
// run's first timed save: the files stay whole, factors found after the
// last save and found again are not appended twice, and the last run ends
// as the uninterrupted one.
TEST_P(StopResume, FourThreadsKilledAfterASaveResumeWithNothingTwice)
{
  const uint64_t range_end = GetParam().kill_range_end;
  write("init_data.xml", "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n");
  const std::regex checkpoint_line("pmin=[0-9]+,factor_count=[0-9]+,cpu_secs=[0-9.]+,frac_done=[0-9.]+,"
                                   "elapsed_secs=[0-9.]+,sieve=[0-9]+:[0-9a-f]{16}"
                                   ",range_start=[0-9]+,digest=[0-9a-f]{16},check=[0-9a-f]{16}\n");
  std::mt19937 rng(5);
  int kills = 0;
  for (int kill_number = 0; kill_number < 6; kill_number++) {
    std::string saved = read("checkpoint.txt");
    running_program program = start(args(range_end, {"-s", "0", "-t", "4"}));
    bool new_save = wait_until(
        [&] {
          std::string now = read("checkpoint.txt");
          return !now.empty() && now != saved;
        },
        30);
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
  program_result last = run(args(range_end, {"-t", "4"}));
  EXPECT_EQ(last.exit_code, 0);
  expect_same_as_uninterrupted(range_end);
}

INSTANTIATE_TEST_SUITE_P(Paths, StopResume, ::testing::ValuesIn(stop_paths()),
                         [](const ::testing::TestParamInfo<stop_path> &param) { return param.param.name; });

// Near 2^62 the threads share one window of the large sieving primes'
// marks at a time, of some 10^9 numbers from the range's start, and split
// what one has left as it ends. Each range reaches 10^8 past the first
// window, and holds a factor of 42*3^42-1 (from gp's factor()).
class SharedWindowRun : public RunDir {
protected:
  static constexpr uint64_t factor = UINT64_C(4448787554233803569), window_numbers = UINT64_C(30) << 25;

  void SetUp() override
  {
    RunDir::SetUp();
    write("sieve.txt", "ABC $a*3^$a$b\n38 -1\n38 1\n42 -1\n42 1\n45 -1\n45 1\n46 -1\n46 1\n");
  }

  static std::vector<std::string> args(uint64_t pmin)
  {
    return {"-p", std::to_string(pmin), "-P", std::to_string(pmin + window_numbers + 100000000), "-t", "3",
            "-o", "out.txt"};
  }

  void expect_the_factor_once(uint64_t pmin)
  {
    EXPECT_EQ(read("factors.txt"), std::to_string(factor) + " | 42*3^42-1\n");
    EXPECT_EQ(read("out.txt"), "ABC $a*3^$a$b // Sieved to " + std::to_string(pmin + window_numbers + 100000000) +
                                 " with kelvarin\n38 -1\n45 -1\n46 -1\n38 +1\n42 +1\n45 +1\n46 +1\n");
  }
};

// The factor lies 2000 below the first window's end, among the last primes
// that the threads split.
TEST_F(SharedWindowRun, FindsTheFactorBelowTheEndOfAWindowInThreads)
{
  const uint64_t pmin = factor - window_numbers + 2000;
  program_result r = run(args(pmin));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  expect_the_factor_once(pmin);
}

// At the range's start every thread waits for the first window or marks
// it, for a second or so of CPU: a stop as soon as the handlers are in
// place mostly finds them there. Wherever it finds them, the stop report
// and the checkpoint agree, and the resumed run finds the factor, 2000
// past the start, once.
TEST_F(SharedWindowRun, StoppedAtTheStartResumesAndFindsTheFactorOnce)
{
  const uint64_t pmin = factor - 2000;
  running_program program = start(args(pmin));
  ASSERT_TRUE(wait_for_stop_handlers(program.pid));
  kill(program.pid, SIGTERM);
  program_result stopped = finish_program(program);
  ASSERT_EQ(stopped.signal, SIGTERM) << stopped.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stopped.out, m, std::regex("stopped: at p=([0-9]+) because SIGTERM was received\\.\n")))
    << stopped.out;
  EXPECT_EQ(read("checkpoint.txt").substr(0, 6 + m[1].length()), "pmin=" + m[1].str() + ",");
  program_result resumed = run(args(pmin));
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out;
  expect_the_factor_once(pmin);
}
