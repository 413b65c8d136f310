// Threads that share the large sieving primes' windows, against
// primesieve: small segments and windows, so that ranges cross many grid
// windows and each window is marked by several threads in chunks.
#include <gtest/gtest.h>

#include <primesieve.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "primes/large_primes.h"
#include "primes/prime_sieve.h"
#include "primes/shared_windows.h"
#include "primes/wheel.h"

namespace {

struct range_primes {
  std::vector<uint64_t> primes;
  std::atomic<bool> *hold = nullptr;   // set: the first prime waits until it clears
  std::atomic<bool> *holding = nullptr;
};

void keep(void *context, const uint64_t *p, uint32_t n)
{
  range_primes *r = static_cast<range_primes *>(context);
  if (r->hold != nullptr && r->primes.empty()) {
    r->holding->store(true);
    while (r->hold->load())
      std::this_thread::yield();
  }
  r->primes.insert(r->primes.end(), p, p + n);
}

void no_service(void *, uint64_t) {}
void no_check(void *) {}
volatile sig_atomic_t never = 0;

prime_hooks hooks_for(range_primes *r, const std::atomic<int> *abandon)
{
  return {keep, no_service, no_check, &never, r, abandon};
}

std::vector<uint64_t> reference(uint64_t p0, uint64_t p1)
{
  std::vector<uint64_t> primes;
  primesieve::generate_primes(p0, p1, &primes);
  return primes;
}

// The settings the tests change, put back when a test ends.
struct small_grid {
  uint32_t bits = sieve_bitmap_bits, window = large_window_bytes;
  small_grid(uint32_t window_segments)
  {
    sieve_bitmap_bits = 65536;
    large_window_bytes = window_segments * wheel_segment_bytes(sieve_bitmap_bits);
  }
  ~small_grid()
  {
    unshare_large_windows();
    fini_prime_sieve();
    sieve_bitmap_bits = bits;
    large_window_bytes = window;
  }
};

constexpr uint64_t two_52 = UINT64_C(1) << 52;

}   // namespace

TEST(SharedWindows, ThreadsTakingRangesInTurnGetEveryPrimeOnce)
{
  struct threads_case {
    uint32_t slots, threads, window_segments;
    uint64_t origin, width;
    uint32_t ranges;
    const char *why;
  };
  const uint64_t span = 30 * 32768;   // numbers per segment of 65536 bits
  const threads_case cases[] = {
    {2, 4, 3, span * 7 / 2 + 17, span * 3 / 4 + 11, 24, "ranges inside a grid window or across two, origin not a multiple of 30"},
    {1, 3, 2, span * 5, span / 3, 30, "one slot: each window waits for the last thread of the one before"},
    {2, 3, 1, span * 2 - 1, span * 4 + 3, 6, "ranges across several grid windows of one segment each"},
    {1, 3, 8, span + 7, span / 2 + 1, 5, "the whole range in three segments of one grid window: marked no further"},
  };
  for (const threads_case &c : cases) {
    small_grid grid(c.window_segments);
    const uint64_t p0 = two_52 + c.origin, p1 = p0 + c.ranges * c.width - 1;
    init_prime_sieve(p1);
    share_large_windows(p0, c.slots);
    std::vector<range_primes> got(c.ranges);
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < c.threads; t++)
      threads.emplace_back([&] {
        prime_generator generator;
        std::atomic<int> abandon{0};
        for (uint32_t i; (i = next.fetch_add(1)) < c.ranges;) {
          prime_hooks hooks = hooks_for(&got[i], &abandon);
          prime_sieve(generator, p0 + i * c.width, p0 + (i + 1) * c.width - 1, hooks);
        }
      });
    for (std::thread &t : threads)
      t.join();
    std::vector<uint64_t> all;
    for (const range_primes &r : got)
      all.insert(all.end(), r.primes.begin(), r.primes.end());
    std::vector<uint64_t> want = reference(p0, p1);
    size_t i = 0;
    while (i < all.size() && i < want.size() && all[i] == want[i])
      i++;
    ASSERT_EQ(i, want.size()) << c.why << ": " << (i < all.size() ? all[i] : 0) << " for "
                              << (i < want.size() ? want[i] : 0);
    ASSERT_EQ(all.size(), want.size()) << c.why;
  }
}

TEST(SharedWindows, AThreadToldToStopLeavesTheWaitForAWindow)
{
  // One slot, held by a thread that sieves the first grid window and waits
  // in its first prime; another thread, which needs the next window, is
  // told to stop: it must return with no prime instead of waiting for the
  // slot. The first then ends its range exactly.
  small_grid grid(2);
  const uint64_t numbers = 30 * uint64_t{large_window_bytes};
  const uint64_t p0 = two_52, p1 = p0 + 2 * numbers - 1;
  init_prime_sieve(p1);
  share_large_windows(p0, 1);
  std::atomic<bool> hold{true}, holding{false};
  range_primes first, second;
  first.hold = &hold;
  first.holding = &holding;
  std::thread holder([&] {
    prime_generator generator;
    prime_sieve(generator, p0, p0 + numbers / 2, hooks_for(&first, nullptr));
  });
  while (!holding.load())
    std::this_thread::yield();
  std::atomic<int> stop{0};
  std::thread waiter([&] {
    prime_generator generator;
    prime_sieve(generator, p0 + numbers, p1, hooks_for(&second, &stop));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));   // mostly in the wait by now; either way it must return
  stop = 1;
  waiter.join();
  hold = false;
  holder.join();
  EXPECT_TRUE(second.primes.empty());
  EXPECT_EQ(first.primes, reference(p0, p0 + numbers / 2));
}

namespace {

// What the hook of the next test saw and let through.
std::mutex event_lock;
std::condition_variable event_change;
bool first_clearing, joiner_waiting, joiner_returned;

void hold_clearing_until_joiner_waits_or_returns(window_event e)
{
  std::unique_lock<std::mutex> hold(event_lock);
  if (e == window_event::clearing) {
    first_clearing = true;
    event_change.notify_all();
    event_change.wait(hold, [] { return joiner_waiting || joiner_returned; });
  } else {
    joiner_waiting = true;
    event_change.notify_all();
  }
}

void note_joiner_returned()
{
  std::lock_guard<std::mutex> hold(event_lock);
  joiner_returned = true;
  event_change.notify_all();
}

}   // namespace

TEST(SharedWindows, AThreadJoiningAWindowBeingClearedWaitsForItWithNoChunkToMark)
{
  // Just above 2^50 no large prime takes part in a window (its root lies
  // within the table): a window has no chunk to mark. The first thread
  // holds still after taking the slot, before it clears it, until the
  // second, which joins that window, waits for it or returns; the second
  // must get the cleared window, never null or marks in the making.
  small_grid grid(2);
  const uint64_t numbers = 30 * uint64_t{large_window_bytes};
  const uint64_t p0 = (UINT64_C(1) << 50) + 30, p1 = p0 + 2 * numbers;
  init_prime_sieve(p1);
  ASSERT_NE(large_sieve_root, 0u);
  share_large_windows(p0, 1);
  first_clearing = joiner_waiting = joiner_returned = false;
  shared_window_event = hold_clearing_until_joiner_waits_or_returns;
  const uint8_t *first_marks = nullptr, *joiner_marks = nullptr;
  uint64_t first_lo = 0, joiner_lo = 0;
  uint32_t first_bytes = 0, joiner_bytes = 0;
  // No chunk to mark: the finders are never used.
  large_prime_finder first_finder{}, joiner_finder{};
  double first_seconds = 0, joiner_seconds = 0;
  std::thread first([&] {
    first_marks = acquire_shared_window(first_finder, &first_seconds, p0, nullptr, &first_lo, &first_bytes);
  });
  {
    std::unique_lock<std::mutex> hold(event_lock);
    event_change.wait(hold, [] { return first_clearing; });
  }
  std::thread joiner([&] {
    joiner_marks =
        acquire_shared_window(joiner_finder, &joiner_seconds, p0 + numbers / 2, nullptr, &joiner_lo, &joiner_bytes);
    note_joiner_returned();
  });
  first.join();
  joiner.join();
  shared_window_event = nullptr;
  ASSERT_EQ(large_prime_chunks(first_lo, first_bytes), 0u) << "the case needs a window without chunks";
  EXPECT_EQ(joiner_lo, first_lo);
  EXPECT_EQ(joiner_marks, first_marks);
  ASSERT_NE(joiner_marks, nullptr);
  for (uint32_t i = 0; i < joiner_bytes; i++)
    ASSERT_EQ(joiner_marks[i], 0xFF) << "byte " << i;
  release_shared_window(first_marks);
  release_shared_window(joiner_marks);
}
