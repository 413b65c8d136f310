// Windows split in a run in threads. Where a split pays depends on the
// timing, so certain_splits makes one certain: every prime of the range is
// then tested once, by whichever window holds it, the factors and the
// survivors are one thread's, and a stop while split windows run leaves a
// point below which every prime is done, from which a resume loses nothing
// and writes nothing twice.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "driver/sieve_driver.h"
#include "driver/sieve_threads.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/exact_arith.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

namespace {

// What the workers of a run in a child process tested, in memory shared
// with the parent, so that it outlives a child that a stop signal ends.
struct run_log {
  std::atomic<uint32_t> count;
  uint64_t split_end;    // the new end of its first window, split at its first prime
  uint64_t primes[1 << 16];
};
run_log *logged;
pthread_t main_thread;
// The first prime tested below the end of the first window's split sends
// SIGTERM, and its worker waits until the workers are told to stop: that
// window's lower half and the part split off it are then both running.
bool stop_in_split_window;

void note_split()
{
  logged->split_end = first_window_split_end.load();
}

void send_stop_once()
{
  static std::atomic<bool> sent;
  if (sent.exchange(true))
    return;
  note_split();
  // The stop handlers are the main thread's first service: a signal before
  // it would end the child without a stop report.
  const struct timespec pause = {0, 1000000};
  for (struct sigaction action; sigaction(SIGTERM, nullptr, &action) == 0 && action.sa_handler == SIG_DFL;)
    nanosleep(&pause, nullptr);
  kill(getpid(), SIGTERM);   // the workers block it: it reaches the main thread
  while (!sieve_threads_stopping())
    nanosleep(&pause, nullptr);
}

// The generic path, noting every prime that a worker tests (the main
// thread tests only the timing probe's moduli).
uint32_t test_noted(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  if (!pthread_equal(pthread_self(), main_thread)) {
    uint32_t at = logged->count.fetch_add(count);
    for (uint32_t k = 0; k < count && at + k < std::size(logged->primes); k++)
      logged->primes[at + k] = primes[k];
    // Below that end lies only the lower half of the first window, whose
    // worker tests nothing before it splits.
    const uint64_t end = first_window_split_end.load(std::memory_order_acquire);
    if (stop_in_split_window && end != 0 && primes[0] <= end)
      send_stop_once();
  }
  return x87_path.test(state, primes, count, hits);
}
const sieve_path noted_path = {"noted", x87_path.batch, x87_path.setup, test_noted, x87_path.release, nullptr};

// "" when `tested` holds every prime low <= p <= high once and nothing
// else; else the primes tested more often or less.
std::string each_prime_once(const std::vector<uint64_t> &tested, uint64_t low, uint64_t high)
{
  std::map<uint64_t, int> times;
  for (uint64_t p = low; p <= high; p++)
    if (is_prime(p))
      times[p] = 0;
  std::ostringstream outside, wrong;
  for (uint64_t p : tested)
    if (auto it = times.find(p); it != times.end())
      it->second++;
    else
      outside << " " << p;
  for (const auto &[p, count] : times)
    if (count != 1)
      wrong << " " << p << " " << count << " times,";
  if (!outside.str().empty())
    wrong << " outside the range:" << outside.str();
  return wrong.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// "" when the factor lines `got` are those of `want` in any order, none
// twice; else the lines that differ.
std::string factor_line_differences(const std::string &got, const std::string &want)
{
  std::map<std::string, int> times;
  for (const std::string &line : lines_of(want))
    times[line]--;
  for (const std::string &line : lines_of(got))
    times[line]++;
  std::string differences;
  for (const auto &[line, surplus] : times)
    if (surplus != 0)
      differences += (surplus < 0 ? " lost: " : " more: ") + line + ";";
  return differences;
}

constexpr uint64_t range_low = 10007;

class SplitWindows : public FreshProcessInDir {
protected:
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    void *shared = mmap(nullptr, sizeof(run_log), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    logged = new (shared) run_log{};
    main_thread = pthread_self();
  }
  void TearDown() override
  {
    munmap(logged, sizeof(run_log));
    FreshProcessInDir::TearDown();
  }

  std::string file(const std::string &name) const { return dir + "/" + name; }

  // The range range_low..high over the terms n*3^n+-1, 1000 <= n < 10000,
  // in a child, as a run of the program starts it: in `threads` threads
  // (1: the single-thread driver), resumed from a checkpoint if there is
  // one, in files named by `run` in the test's directory.
  child_result sieve(const std::string &run, uint64_t high, uint32_t threads, bool stop)
  {
    logged->count = 0;
    logged->split_end = 0;
    const std::string factors = file(run + "-factors.txt"), output = file(run + "-out.txt"),
                      checkpoint = file(run + "-checkpoint.txt");
    return run_in_child([&] {
      factors_file = factors.c_str();
      output_file = output.c_str();
      checkpoint_file = checkpoint.c_str();
      log_file = nullptr;
      prefetch_mode = -1;
      cullen = woodall = 1;
      base = 3;
      for (uint32_t n = 1000; n < 10000; n++) {
        add_term(n, -1);
        add_term(n, +1);
      }
      prepare_terms();
      current_range.p0 = range_low;
      current_range.p1 = high;
      start_range();
      if (threads == 1) {
        run_sieve(x87_path);
        return;
      }
      certain_splits = true;
      stop_in_split_window = stop;
      run_sieve_threads(noted_path, threads);
      note_split();
    });
  }

  // The primes the workers of the last run tested.
  std::vector<uint64_t> tested() const
  {
    uint32_t count = logged->count.load();
    EXPECT_LE(count, std::size(logged->primes));
    return std::vector<uint64_t>(logged->primes, logged->primes + std::min<size_t>(count, std::size(logged->primes)));
  }
};

// Both ranges are dealt in four windows of equal length, whatever the
// timing: near 10^4 a quarter of either is shorter than the shortest
// window, 32 primes' worth of numbers. The first window is split at its
// first prime. 10151, the one prime of the range that divides
// 9842*3^9842+1, is where that split ends the window in one range, and
// where the part split off starts in the other.
struct split_case {
  const char *name;
  uint64_t high;
  bool split_ends_on_it;
};

const split_case split_cases[] = {
  {"SplitEndsOnAFactor", 11163, true},
  {"PartStartsOnAFactor", 11155, false},
};

}  // namespace

TEST_F(SplitWindows, TestEveryPrimeOnceAndFindOneThreadsFactors)
{
  for (const split_case &c : split_cases) {
    SCOPED_TRACE(c.name);
    child_result one = sieve(std::string(c.name) + "-one", c.high, 1, false);
    ASSERT_EQ(one.exit_code, 0) << one.out;
    const std::string one_factors = read_file(file(std::string(c.name) + "-one-factors.txt"));
    ASSERT_NE(one_factors.find("10151 | 9842*3^9842+1\n"), std::string::npos);

    const std::string run = std::string(c.name) + "-four";
    child_result four = sieve(run, c.high, 4, false);
    ASSERT_EQ(four.exit_code, 0) << four.out;
    ASSERT_NE(logged->split_end, 0u);
    EXPECT_EQ(logged->split_end + (c.split_ends_on_it ? 0 : 1), 10151u) << "the case's fixture no longer fits";
    EXPECT_EQ(each_prime_once(tested(), range_low, c.high), "");
    EXPECT_EQ(factor_line_differences(read_file(file(run + "-factors.txt")), one_factors), "");
    EXPECT_TRUE(read_file(file(run + "-out.txt")) == read_file(file(std::string(c.name) + "-one-out.txt")))
        << "the survivors differ";
  }
}

TEST_F(SplitWindows, StopWhileSplitWindowsRunAndResume)
{
  const uint64_t high = 11155;   // 10151 starts the part split off
  child_result one = sieve("one", high, 1, false);
  ASSERT_EQ(one.exit_code, 0) << one.out;

  child_result stopped = sieve("four", high, 4, true);
  ASSERT_EQ(stopped.signal, SIGTERM) << stopped.out;
  ASSERT_NE(logged->split_end, 0u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stopped.out, m, std::regex("stopped: at p=([0-9]+) because SIGTERM was received\\.\n")))
      << stopped.out;
  const std::string p_text = m[1];
  const uint64_t p = std::stoull(p_text);
  // The stop came in the lower half of the first window.
  ASSERT_LE(p, logged->split_end + 1);
  EXPECT_EQ(read_file(file("four-checkpoint.txt")).rfind("pmin=" + p_text + ",", 0), 0u);
  EXPECT_EQ(read_file(file("four-out.txt")).rfind("ABC $a*3^$a$b // Sieved to " + p_text + " with kelvarin\n", 0), 0u);
  // Every prime below p once; those above may have been tested in windows
  // that the stop threw away.
  std::vector<uint64_t> before = tested();
  std::erase_if(before, [p](uint64_t q) { return q >= p; });
  EXPECT_EQ(each_prime_once(before, range_low, p - 1), "");
  for (const std::string &line : lines_of(read_file(file("four-factors.txt"))))
    EXPECT_LT(std::stoull(line), p) << line;

  child_result resumed = sieve("four", high, 4, false);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out;
  EXPECT_EQ(each_prime_once(tested(), p, high), "");
  EXPECT_EQ(factor_line_differences(read_file(file("four-factors.txt")), read_file(file("one-factors.txt"))), "");
  EXPECT_TRUE(read_file(file("four-out.txt")) == read_file(file("one-out.txt"))) << "the survivors differ";
}
