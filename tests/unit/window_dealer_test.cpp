// The dealer of the threads' windows on one thread: what it deals, splits
// and hands back for recording, without a worker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/tuning.h"
#include "driver/window_dealer.h"
#include "primes/shared_windows.h"
#include "primes/sieving_table.h"

namespace {

// The windows from lowest to highest, each checked to follow the one below
// without gap or overlap; "" when they do.
std::string list_faults(const window_dealer &d, uint64_t from)
{
  std::string faults;
  uint64_t expect = from;
  const window *last = nullptr;
  for (const window *w = d.lowest; w != nullptr; w = w->next) {
    if (w->lo != expect)
      faults += "window at " + std::to_string(w->lo) + " where " + std::to_string(expect) + " was due; ";
    if (w->hi < w->lo)
      faults += "empty window at " + std::to_string(w->lo) + "; ";
    expect = w->hi + 1;
    last = w;
  }
  if (last != d.highest)
    faults += "highest is not the last window; ";
  if (expect != d.next_lo)
    faults += "next_lo " + std::to_string(d.next_lo) + " after windows up to " + std::to_string(expect) + "; ";
  return faults;
}

std::vector<window *> deal_all(window_dealer &d)
{
  std::vector<window *> dealt;
  while (d.next_lo <= d.deal_end)
    dealt.push_back(next_window(d));
  return dealt;
}

struct range_case {
  uint64_t from, to;
  uint32_t threads;
  double probe_ns;
  const char *why;
};

const range_case range_cases[] = {
  {1000, 1000, 2, 100, "a range of one number"},
  {3, 1000000, 4, 100, "from the smallest primes, short windows of few primes"},
  {1000000000000u, 1000000000000u + 100000000, 8, 50, "near 10^12, long windows"},
  {1000000000000u, 1000000000000u + 100000000, 8, 0.001, "testing so fast that windows reach their most primes"},
  {(UINT64_C(1) << 62) - 100000000, (UINT64_C(1) << 62) - 1, 3, 1e5, "up to the largest P1, slow testing"},
};

TEST(WindowDealer, DealsTheWholeRangeInOrderWithoutGapsOrOverlaps)
{
  for (const range_case &c : range_cases) {
    window_dealer d = make_window_dealer(c.from, c.to, c.threads, c.probe_ns, false);
    restart_dealing(d);
    std::vector<window *> dealt = deal_all(d);
    EXPECT_EQ(list_faults(d, c.from), "") << c.why;
    ASSERT_FALSE(dealt.empty()) << c.why;
    EXPECT_EQ(dealt.back()->hi, c.to) << c.why;
    const uint64_t share = std::max<uint64_t>((c.to - c.from) / c.threads, 1);
    for (size_t i = 0; i < dealt.size(); i++) {
      const window &w = *dealt[i];
      EXPECT_EQ(w.state, window_state::running) << c.why;
      EXPECT_EQ(w.tested_below, w.lo) << c.why;
      EXPECT_FALSE(w.held) << c.why;
      if (i < c.threads) {
        EXPECT_LE(w.hi - w.lo, share) << c.why << ": window " << i << " above an equal share";
      }
      // Every window but the last holds about least..most primes.
      if (i + 1 < dealt.size() && i >= c.threads) {
        double primes = static_cast<double>(w.hi - w.lo) / std::log(static_cast<double>(w.lo));
        EXPECT_GE(primes, least_window_primes * 0.99) << c.why << ": window " << i;
        EXPECT_LE(primes, most_window_primes * 1.01) << c.why << ": window " << i;
      }
    }
    drop_windows(d);
    EXPECT_EQ(d.lowest, nullptr);
    EXPECT_EQ(d.highest, nullptr);
  }
}

TEST(WindowDealer, WindowsFollowTheMeasuredSpeed)
{
  // Slower testing measured: shorter windows, of about window_seconds.
  const uint64_t from = 1000000000000u, to = from + 1000000000000u;
  auto width_at = [&](double ns) {
    window_dealer d = make_window_dealer(from, to, 2, 100, false);
    d.ns_per_prime = ns;
    d.windows_dealt = d.threads;   // past the equal shares
    window *w = next_window(d);
    uint64_t width = w->hi - w->lo;
    drop_windows(d);
    return width;
  };
  const double log_p = std::log(static_cast<double>(from));
  EXPECT_NEAR(static_cast<double>(width_at(1000)), window_seconds * 1e9 / 1000 * log_p, 2 * log_p);
  EXPECT_NEAR(static_cast<double>(width_at(4000)), window_seconds * 1e9 / 4000 * log_p, 2 * log_p);
  // The restarts' cost bounds them from below.
  window_dealer d = make_window_dealer(from, to, 2, 100, false);
  d.ns_per_prime = 1000;
  d.setup_ns = 1e8;   // 0.1 s per restart
  d.windows_dealt = d.threads;
  window *w = next_window(d);
  EXPECT_NEAR(static_cast<double>(w->hi - w->lo), setup_share_inverse * 1e8 / 1000 * log_p, 2 * log_p);
  drop_windows(d);
}

TEST(WindowDealer, SplitsOffTheUpperHalfOfTheRestWhenItPays)
{
  struct split_case {
    uint64_t lo, hi, at;
    bool certain;
    double ns;
    bool splits;
    const char *why;
  };
  const uint64_t p = 1000000000000u;
  const split_case cases[] = {
    {p, p + 100000000, p + 1000, false, 100, true, "a long rest"},
    {p, p + 1000, p + 10, false, 100, false, "a rest of a few primes does not pay its restart"},
    {p, p + 1000, p + 10, true, 100, true, "certain splits: any rest of two numbers"},
    {p, p + 1, p + 1, true, 100, false, "nothing above the prime to split off"},
    {p, p + 2, p + 1, true, 100, true, "the one number above the prime"},
  };
  for (const split_case &c : cases) {
    window_dealer d = make_window_dealer(c.lo, c.hi + 1000000, 2, c.ns, c.certain);
    restart_dealing(d);
    window *w = next_window(d);
    w->hi = c.hi;            // the window as the case has it, one above it
    d.next_lo = c.hi + 1;
    window *above = next_window(d);
    window *part = split_off(d, w, c.at);
    EXPECT_EQ(part != nullptr, c.splits) << c.why;
    EXPECT_EQ(list_faults(d, c.lo), "") << c.why;
    if (part != nullptr) {
      EXPECT_EQ(w->hi, c.at + (c.hi - c.at) / 2) << c.why;
      EXPECT_EQ(part->hi, c.hi) << c.why;
      EXPECT_EQ(w->next, part) << c.why;
      EXPECT_EQ(part->next, above) << c.why;
      EXPECT_EQ(part->state, window_state::running) << c.why;
    } else {
      EXPECT_EQ(w->hi, c.hi) << c.why;
    }
    // The highest window split: the part becomes the highest.
    window *top = split_off(d, above, above->lo);
    if (top != nullptr) {
      EXPECT_EQ(d.highest, top) << c.why;
    }
    EXPECT_EQ(list_faults(d, c.lo), "") << c.why;
    drop_windows(d);
  }
}

TEST(WindowDealer, CertainSplitsHoldOnlyTheFirstWindowOfTwoNumbersOrMore)
{
  window_dealer d = make_window_dealer(1000, 100000, 2, 100, true);
  restart_dealing(d);
  std::vector<window *> dealt = deal_all(d);
  ASSERT_GT(dealt.size(), 1u);
  EXPECT_TRUE(dealt[0]->held);
  for (size_t i = 1; i < dealt.size(); i++)
    EXPECT_FALSE(dealt[i]->held) << i;
  drop_windows(d);

  window_dealer one = make_window_dealer(1000, 1000, 2, 100, true);
  restart_dealing(one);
  EXPECT_FALSE(next_window(one)->held);
  drop_windows(one);
}

TEST(WindowDealer, RecordsOnlyDoneWindowsFromTheBottomInOrder)
{
  window_dealer d = make_window_dealer(1000, 1000000, 2, 100, false);
  restart_dealing(d);
  std::vector<window *> dealt;
  for (int i = 0; i < 4; i++)
    dealt.push_back(next_window(d));
  EXPECT_EQ(take_done_window(d), nullptr) << "nothing done yet";
  dealt[1]->state = window_state::done;
  dealt[3]->state = window_state::done;
  EXPECT_EQ(take_done_window(d), nullptr) << "a done window waits for the running one below";
  dealt[0]->state = window_state::done;
  EXPECT_EQ(take_done_window(d), dealt[0]);
  EXPECT_EQ(take_done_window(d), dealt[1]);
  EXPECT_EQ(take_done_window(d), nullptr) << "the third still runs";
  dealt[2]->state = window_state::cut;
  EXPECT_EQ(take_done_window(d), nullptr) << "a cut window is the recorder's to cut";
  dealt[2]->state = window_state::done;
  EXPECT_EQ(take_done_window(d), dealt[2]);
  EXPECT_EQ(take_done_window(d), dealt[3]);
  EXPECT_EQ(d.lowest, nullptr);
  EXPECT_EQ(d.highest, nullptr);
  for (window *w : dealt)
    free_window(w);
  // Dealing goes on above them.
  window *w = next_window(d);
  EXPECT_EQ(d.lowest, w);
  EXPECT_EQ(d.highest, w);
  drop_windows(d);
}

TEST(WindowDealer, TimesOnlyWindowsWithPrimesEnough)
{
  window_dealer d = make_window_dealer(1000, 1000000, 2, 100, false);
  window w = {};
  w.primes = timed_window_primes - 1;
  time_window(d, w, 0.5, 1.0);
  EXPECT_EQ(d.ns_per_prime, 0);
  EXPECT_EQ(d.setup_ns, 0);
  w.primes = 1000;
  time_window(d, w, 0.002, 0.001);   // 1000 ns per prime, 2 ms to set up
  EXPECT_DOUBLE_EQ(d.ns_per_prime, 1000);
  EXPECT_DOUBLE_EQ(d.setup_ns, 2e6);
  time_window(d, w, 0.002, 0.005);   // then 5000: a running mean
  EXPECT_DOUBLE_EQ(d.ns_per_prime, 0.75 * 1000 + 0.25 * 5000);
  // The measured speed, once there, sizes the splits instead of the probe.
  EXPECT_DOUBLE_EQ(seconds_of(d, 1000000, 1000000), 1000000 / std::log(1e6) * d.ns_per_prime * 1e-9);
  EXPECT_DOUBLE_EQ(least_split_seconds(d), std::max(split_setup_multiple * 2e6, least_window_primes * d.ns_per_prime) * 1e-9);
}

TEST(WindowDealer, RestartsWithEqualSharesOfTheRest)
{
  window_dealer d = make_window_dealer(1000, 1001000, 4, 0.0001, false);
  restart_dealing(d);
  window *first = next_window(d);
  EXPECT_EQ(first->hi - first->lo, 250000u);
  // A stop cut the run at 501000: the threads start again from there.
  drop_windows(d);
  d.next_lo = 501000;
  restart_dealing(d);
  std::vector<window *> again = deal_all(d);
  EXPECT_EQ(again[0]->lo, 501000u);
  EXPECT_EQ(again[0]->hi - again[0]->lo, 125000u);
  EXPECT_EQ(list_faults(d, 501000), "");
  drop_windows(d);
}

TEST(WindowDealer, WindowsStayInsideTheSharedWindowsOfTheLargePrimes)
{
  const uint32_t saved_bits = sieve_bitmap_bits, saved_window = large_window_bytes;
  sieve_bitmap_bits = 65536;
  large_window_bytes = 3 * 65536 / 8;   // three segments of 30 numbers a byte
  const uint64_t origin = (UINT64_C(1) << 52) + 17;
  share_large_windows(origin, 2);
  const uint64_t grid = shared_window_numbers();
  ASSERT_GT(grid, 0u);
  // Fast primes and slow ones (whose windows by time alone would be far
  // shorter than a thread's share): a window is a thread's share of its
  // grid window (of the part before the range's end, in the last), or what
  // is left of the grid window or the range.
  const uint64_t end = origin + 5 * grid + grid / 2;
  for (double ns_per_prime : {0.0001, 1e6}) {
    window_dealer d = make_window_dealer(origin, end, 4, ns_per_prime, false);
    restart_dealing(d);
    std::vector<window *> dealt = deal_all(d);
    EXPECT_EQ(list_faults(d, origin), "");
    uint32_t starts = 0;
    for (const window *w : dealt) {
      const uint64_t width = w->hi - w->lo;   // a window of width w spans w + 1 numbers
      const uint64_t grid_lo = shared_window_end(w->lo) - grid;
      const uint64_t share = (std::min(end + 1, grid_lo + grid) - grid_lo) / 4;
      EXPECT_LT(w->hi, shared_window_end(w->lo)) << "window " << w->lo << " crosses a grid window's end";
      if (w->hi + 1 != shared_window_end(w->lo) && w->hi != d.range_end)
        EXPECT_EQ(width, share) << "window " << w->lo << " at " << ns_per_prime << " ns a prime";
      else
        EXPECT_LE(width, share) << "window " << w->lo << " at " << ns_per_prime << " ns a prime";
      starts += at_shared_window_start(w->lo);
    }
    EXPECT_EQ(starts, 5u) << "every grid window after the first starts a window";
    drop_windows(d);
  }
  unshare_large_windows();
  sieve_bitmap_bits = saved_bits;
  large_window_bytes = saved_window;
}

}   // namespace

// A rebuild of the lists holds the dealing at a prime: the windows end
// just below it, and once the threads restart the next starts on it.
TEST(WindowDealer, HoldsTheDealingAtARebuildUntilTheRestart)
{
  for (const range_case &c : range_cases) {
    if (c.to - c.from < 1000)
      continue;
    window_dealer d = make_window_dealer(c.from, c.to, c.threads, c.probe_ns, false);
    restart_dealing(d);
    const uint64_t at = c.from + (c.to - c.from) / 3;
    hold_dealing_at(d, at);
    std::vector<window *> below = deal_all(d);
    ASSERT_FALSE(below.empty()) << c.why;
    EXPECT_EQ(below.back()->hi, at - 1) << c.why;
    EXPECT_EQ(d.next_lo, at) << c.why;
    restart_dealing(d);
    std::vector<window *> above = deal_all(d);
    ASSERT_FALSE(above.empty()) << c.why;
    EXPECT_EQ(above.front()->lo, at) << c.why;
    EXPECT_EQ(above.back()->hi, c.to) << c.why;
    EXPECT_EQ(list_faults(d, c.from), "") << c.why;
    drop_windows(d);
  }
}
