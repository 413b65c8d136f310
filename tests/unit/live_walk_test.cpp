// The walk follows the live terms: a rebuild of the lists keeps exactly the
// terms in play, and a run that rebuilds at any point (forced there by the
// test-only setting) writes the factors and survivors of a run that never
// rebuilds: right after a prime that factored a term and just before one,
// among the small primes and above them, in one thread and at the window
// boundaries of four, and across a stop and a resume after a rebuild; and
// the digest of the work is the one of the run that never rebuilds.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cpu.h"
#include "app/run.h"
#include "base/bitmap.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "driver/live_walk.h"
#include "driver/sieve_driver.h"
#include "driver/sieve_threads.h"
#include "terms/abc_writer.h"
#include "terms/term_list.h"
#include "terms/work_digest.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

namespace {

// --- The rebuilt lists --------------------------------------------------------

struct live_term {
  uint32_t n;
  int32_t c;
  bool operator==(const live_term &) const = default;
};

void note_term(uint32_t n, int32_t c, void *context)
{
  static_cast<std::vector<live_term> *>(context)->push_back({n, c});
}

std::vector<live_term> surviving_terms()
{
  std::vector<live_term> terms;
  for_each_surviving_term(note_term, &terms);
  return terms;
}

// "" when each sign's list is what the walk needs: ascending, at least four
// entries where the sign has terms, gaps that are multiples of gmul and
// that the gap list holds, gmax their largest.
std::string walk_list_faults()
{
  std::ostringstream faults;
  uint32_t largest = 0;
  for (sign_index s = 0; s < 2; s++) {
    if (term_count[s] == 0)
      continue;
    if (list_length[s] < 4)
      faults << " sign " << s << " has " << list_length[s] << " entries;";
    for (uint32_t j = 0; j + 1 < list_length[s]; j++) {
      uint32_t gap = term_list[s][j + 1] - term_list[s][j];
      if (term_list[s][j + 1] <= term_list[s][j] || gap % gmul != 0 || gap_list[s][j] != gap / gmul - 1)
        faults << " sign " << s << " entry " << j << ";";
      largest = std::max(largest, gap_list[s][j]);
    }
  }
  if (largest != gmax)
    faults << " gmax " << gmax << " for " << largest << ";";
  return faults.str();
}

struct rebuild_case {
  const char *name;
  uint32_t first, step, count;      // n = first + k*step, both signs
  uint32_t dead_in_32;              // each term dies with this chance (of 32)
  int32_t dead_sign;                // 0: none; else every term of this sign but `kept_of_sign` dies
  uint32_t kept_of_sign;
  uint32_t live_step;               // nonzero: only the n = first + k*live_step live
  uint32_t gmul_after;              // 0: not checked
};

const rebuild_case rebuild_cases[] = {
  {"NothingDead", 100, 3, 400, 0, 0, 0, 0, 3},
  {"AQuarterDead", 100, 1, 2000, 8, 0, 0, 0, 0},
  {"MostDead", 100, 1, 2000, 31, 0, 0, 0, 0},
  {"TwoLeftOfOneSign", 100, 2, 500, 4, +1, 2, 0, 0},
  {"NoneLeftOfOneSign", 100, 2, 500, 4, -1, 0, 0, 0},
  {"LiveTermsSixApart", 100, 1, 3000, 0, 0, 0, 6, 6},
};

class RebuildLiveTerms : public FreshProcessWithParam<rebuild_case> {};

TEST_P(RebuildLiveTerms, KeepsExactlyTheTermsInPlay)
{
  const rebuild_case &c = GetParam();
  cullen = woodall = 1;
  base = 5;
  for (uint32_t k = 0; k < c.count; k++)
    for (int32_t sign : {-1, +1})
      add_term(c.first + k * c.step, sign);
  capture_stdout(prepare_terms);
  std::mt19937 rng(7);
  for (sign_index s = 0; s < 2; s++) {
    uint32_t kept = 0;
    for (uint32_t j = 0; j < list_length[s]; j++) {
      if (bit_is_set(eliminated_terms[s], j))
        continue;
      bool dies = rng() % 32 < c.dead_in_32;
      if (c.dead_sign != 0 && sign_value[s] == c.dead_sign)
        dies = kept++ >= c.kept_of_sign;
      if (c.live_step != 0)
        dies = (term_list[s][j] - c.first) % c.live_step != 0;
      if (dies)
        set_bit(eliminated_terms[s], j);
    }
  }
  const std::vector<live_term> before = surviving_terms();
  const uint32_t live = live_terms(), entries = list_length[0] + list_length[1];
  ASSERT_EQ(live, before.size());

  rebuild_live_terms();
  EXPECT_EQ(surviving_terms(), before);
  EXPECT_EQ(live_terms(), live);
  EXPECT_EQ(walk_list_faults(), "");
  EXPECT_LE(list_length[0] + list_length[1], entries);
  if (c.gmul_after != 0) {
    EXPECT_EQ(gmul, c.gmul_after);
  }

  // A second rebuild finds nothing to drop.
  const std::vector<uint32_t> lists[2] = {{term_list[0], term_list[0] + list_length[0]},
                                          {term_list[1], term_list[1] + list_length[1]}};
  rebuild_live_terms();
  EXPECT_EQ(surviving_terms(), before);
  for (sign_index s = 0; s < 2; s++)
    EXPECT_EQ(std::vector<uint32_t>(term_list[s], term_list[s] + list_length[s]), lists[s]) << s;
}

INSTANTIATE_TEST_SUITE_P(Cases, RebuildLiveTerms, ::testing::ValuesIn(rebuild_cases),
                         [](const ::testing::TestParamInfo<rebuild_case> &param) { return param.param.name; });

// --- Runs that rebuild ---------------------------------------------------------

// The terms n*3^n+-1, 1000 <= n < 4000: the primes up to 3999 go to the
// small-prime path.
constexpr uint32_t first_n = 1000, end_n = 4000;
constexpr uint64_t range_high = 60000;

// Shared with the children: the prime at which a path sends the stop.
struct stop_plan {
  std::atomic<uint64_t> at;   // 0: none
};
stop_plan *plan;
const sieve_path *wrapped;

// The stop handlers are installed by the first service: a signal before
// them would end the child without a stop report. In one thread that
// service comes before the first prime; a worker waits for the main
// thread's, and then until the workers are told to stop, so that the range
// cannot end first. The timing probes' moduli lie above the range: they
// are no batch of the run.
pthread_t main_thread;

void send_stop_once()
{
  static std::atomic<bool> sent;
  if (sent.exchange(true))
    return;
  const struct timespec pause = {0, 1000000};
  for (struct sigaction action; sigaction(SIGTERM, nullptr, &action) == 0 && action.sa_handler == SIG_DFL;)
    nanosleep(&pause, nullptr);
  kill(getpid(), SIGTERM);   // the workers block it: it reaches the main thread
  if (!pthread_equal(pthread_self(), main_thread))
    while (!sieve_threads_stopping())
      nanosleep(&pause, nullptr);
}

uint32_t test_then_stop(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  const uint64_t at = plan->at.load(), last = primes[count - 1];
  if (at != 0 && last >= at && last <= range_high)
    send_stop_once();
  return wrapped->test(state, primes, count, hits);
}

struct path_case {
  const char *name;
  const sieve_path *path;
  bool (*available)();
};

bool always() { return true; }
bool sse2_available() { return has_sse2(); }
#ifdef KELVARIN_AVX2_PATH
bool avx2_available() { return has_avx2(); }
bool avx512_available() { return has_avx2() && has_avx512(); }
#endif

const path_case path_cases[] = {
  {"Generic", &x87_path, always},
  {"Sse2", &sse2_path, sse2_available},
#ifdef KELVARIN_AVX2_PATH
  {"Avx2", &avx2_path, avx2_available},
  {"Avx512", &avx512_path, avx512_available},
#endif
};

class LiveWalkRuns : public FreshProcessWithParam<path_case> {
protected:
  std::string dir;
  void SetUp() override
  {
    FreshProcessWithParam::SetUp();
    if (!GetParam().available())
      GTEST_SKIP() << "the processor lacks this path";
    dir = make_temp_dir();
    void *shared = mmap(nullptr, sizeof(stop_plan), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    plan = new (shared) stop_plan{};
  }
  void TearDown() override
  {
    if (plan != nullptr)
      munmap(plan, sizeof(stop_plan));
    plan = nullptr;
    if (!dir.empty() && !HasFailure())
      remove_tree(dir);
    else if (!dir.empty())
      printf("kept %s\n", dir.c_str());
    FreshProcessWithParam::TearDown();
  }
  std::string file(const std::string &run, const char *what) const { return dir + "/" + run + "-" + what; }

  // The range 2..range_high in a child, as a run of the program starts it
  // (resumed from its checkpoint if there is one), rebuilding exactly at
  // `forced` (ending with 0); stopped at the first batch that reaches
  // `stop_at` (0: none). Returns the child's rebuilds, or -1 when it did
  // not end through the stop or the end of the range.
  int sieve(const std::string &run, uint32_t threads, std::vector<uint64_t> forced, uint64_t stop_at = 0)
  {
    const std::string factors = file(run, "factors.txt"), output = file(run, "out.txt"),
                      checkpoint = file(run, "checkpoint.txt"), rebuilds = file(run, "rebuilds.txt"),
                      digest = file(run, "digest.txt");
    plan->at = stop_at;
    child_result r = run_in_child([&] {
      factors_file = factors.c_str();
      output_file = output.c_str();
      checkpoint_file = checkpoint.c_str();
      log_file = nullptr;
      prefetch_mode = -1;
      quiet = 1;
      cullen = woodall = 1;
      base = 3;
      for (uint32_t n = first_n; n < end_n; n++) {
        add_term(n, -1);
        add_term(n, +1);
      }
      prepare_terms();
      prepare_work_digest();
      current_range.p0 = 2;
      current_range.p1 = range_high;
      start_range();
      forced_rebuilds = forced.data();
      main_thread = pthread_self();
      wrapped = GetParam().path;
      const sieve_path stopping = {"stopping", wrapped->batch, wrapped->setup, test_then_stop, wrapped->release,
                                   wrapped->share};
      if (threads == 1)
        run_sieve(stopping);
      else
        run_sieve_threads(stopping, threads);
      write_file(rebuilds, std::to_string(rebuilds_made));
      write_file(digest, std::to_string(work_digest));
    });
    const bool ended = stop_at != 0 ? r.signal == SIGTERM : r.exit_code == 0;
    EXPECT_TRUE(ended) << run << ": " << r.out;
    if (!ended)
      return -1;
    return stop_at != 0 ? 0 : std::stoi(read_file(rebuilds));
  }

  // The factor primes of the run, ascending.
  std::vector<uint64_t> factor_primes(const std::string &run) const
  {
    std::vector<uint64_t> primes;
    std::istringstream in(read_file(file(run, "factors.txt")));
    for (std::string line; std::getline(in, line);)
      primes.push_back(std::stoull(line));
    std::sort(primes.begin(), primes.end());
    return primes;
  }

  // Rebuilds just before and just after primes that factor a term, among
  // the small primes and above them, and at a prime of the first batch.
  std::vector<uint64_t> rebuild_points(const std::string &straight) const
  {
    const std::vector<uint64_t> primes = factor_primes(straight);
    const auto first_above = [&](uint64_t p) { return *std::upper_bound(primes.begin(), primes.end(), p); };
    std::vector<uint64_t> points = {5, first_above(100) + 1, first_above(end_n - 200), first_above(end_n) + 1,
                                    first_above(20000), first_above(40000) + 1};
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    points.push_back(0);
    return points;
  }

  // The factor lines of the run, in increasing order of p (the order of
  // one prime's lines follows its walk, which a rebuild changes), each
  // prime's sorted; "out of order" when a line comes before a smaller p.
  std::vector<std::string> factor_lines(const std::string &run) const
  {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file(run, "factors.txt")));
    uint64_t last = 0;
    for (std::string line; std::getline(in, line); lines.push_back(line)) {
      const uint64_t p = std::stoull(line);
      if (p < last)
        return {"out of order: " + line};
      last = p;
    }
    std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
      return std::stoull(a) != std::stoull(b) ? std::stoull(a) < std::stoull(b) : a < b;
    });
    return lines;
  }

  void expect_same_run(const std::string &run, const std::string &straight)
  {
    EXPECT_TRUE(factor_lines(run) == factor_lines(straight)) << run << ": the factors differ";
    EXPECT_TRUE(read_file(file(run, "out.txt")) == read_file(file(straight, "out.txt")))
        << run << ": the survivors differ";
    EXPECT_EQ(read_file(file(run, "digest.txt")), read_file(file(straight, "digest.txt"))) << run;
  }
};

TEST_P(LiveWalkRuns, RebuildsKeepEveryFactor)
{
  ASSERT_EQ(sieve("straight", 1, {0}), 0);
  const std::vector<uint64_t> points = rebuild_points("straight");
  ASSERT_GE(factor_primes("straight").size(), 1000u) << "the fixture must lose most of its terms";
  for (uint32_t threads : {1u, 4u}) {
    const std::string run = "forced-" + std::to_string(threads);
    EXPECT_EQ(sieve(run, threads, points), static_cast<int>(points.size() - 1)) << run;
    expect_same_run(run, "straight");
  }
}

TEST_P(LiveWalkRuns, AResumeAfterARebuildLosesNothing)
{
  ASSERT_EQ(sieve("straight", 1, {0}), 0);
  const std::vector<uint64_t> points = rebuild_points("straight");
  for (uint32_t threads : {1u, 4u}) {
    const std::string run = "resumed-" + std::to_string(threads);
    // Stopped after the third rebuild, below 20000 (the first window of a
    // thread holds a quarter of the range at most), then resumed with the
    // rebuilds from 20000 on.
    ASSERT_LT(points[2] + 1000, 20000u);
    ASSERT_EQ(sieve(run, threads, points, points[2] + 1000), 0) << run;
    EXPECT_TRUE(file_exists(file(run, "checkpoint.txt"))) << run;
    std::vector<uint64_t> rest;
    std::copy_if(points.begin(), points.end(), std::back_inserter(rest), [](uint64_t p) { return p >= 20000; });
    rest.push_back(0);
    EXPECT_EQ(sieve(run, threads, rest), static_cast<int>(rest.size() - 1)) << run;
    expect_same_run(run, "straight");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LiveWalkRuns, ::testing::ValuesIn(path_cases),
                         [](const ::testing::TestParamInfo<path_case> &param) { return param.param.name; });

}  // namespace
