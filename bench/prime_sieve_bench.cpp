// Primes handed over per second by the generator near 10^9, 10^12, 10^15,
// 4*10^18 and just below 2^62, beside primesieve on one thread over the
// same ranges (counting, and iterating prime by prime). The set-up of the sieving primes is timed
// apart: a run pays it once. The generator runs first over every window,
// so that the peak memory after each window is its own (primesieve's
// comes later), as far as the windows grow. With a number of turns, each
// window instead takes that many turns of ours then primesieve's count,
// one right after the other, and the figures are the fastest and the
// median of each: on a shared machine the load moves between one pass
// over all windows and the next.
// The set-up of a window far up (WINDOW "setup"): the same length near
// 10^9 and just below 2^62, the sieving table built afresh for each, ours
// and primesieve's count in turn; what the window far up costs beyond the
// one near 10^9 is what finding the sieving primes up to 2^31 costs.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

#include <primesieve.hpp>

#include "app/cpu.h"
#include "driver/sieve_driver.h"
#include "primes/prime_sieve.h"
#include "primes/wheel.h"
#include "progress/service.h"

namespace {

uint64_t handed, checksum;

void take(void *, const uint64_t *p, uint32_t n)
{
  handed += n;
  for (uint32_t i = 0; i < n; i++)
    checksum += p[i];
}

// The program's own service and timer checks, as in a run.
void serve(void *, uint64_t p)
{
  periodic_service(p);
}

void check(void *)
{
  check_timers();
}

const prime_hooks hooks = {take, serve, check, &service_pending, nullptr};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct window {
  uint64_t start, length;
};

// The median of `n` figures, which it sorts.
double median(double *v, int n)
{
  std::sort(v, v + n);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr int window_count = 5;

int in_turns(const window *windows, int only, int turns)
{
  printf("%-8s %10s %5s %17s %17s %15s\n", "near", "primes", "turns", "ours ns min/med", "ps cnt ns min/med",
         "ratio min/med");
  primesieve::set_num_threads(1);
  for (int i = 0; i < window_count; i++) {
    if (only >= 0 && i != only)
      continue;
    uint64_t p0 = windows[i].start, p1 = p0 + windows[i].length;
    init_prime_sieve(p1);
    prime_generator generator;
    double ours_ns[64], count_ns[64], ratio[64];
    int n = std::min(turns, 64);
    for (int t = 0; t < n; t++) {
      handed = 0;
      auto t0 = std::chrono::steady_clock::now();
      prime_sieve(generator, p0, p1, hooks);
      double ours_s = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      uint64_t counted = primesieve::count_primes(p0, p1);
      double count_s = seconds_since(t0);
      if (counted != handed)
        printf("MISMATCH: %" PRIu64 " handed, %" PRIu64 " counted\n", handed, counted);
      ours_ns[t] = 1e9 * ours_s / counted;
      count_ns[t] = 1e9 * count_s / counted;
      ratio[t] = ours_s / count_s;
    }
    fini_prime_sieve();
    double ours_min = *std::min_element(ours_ns, ours_ns + n), count_min = *std::min_element(count_ns, count_ns + n);
    printf("%-8.2g %10" PRIu64 " %5d %8.1f %8.1f %8.1f %8.1f %6.2fx %6.2fx\n", double(windows[i].start), handed, n,
           ours_min, median(ours_ns, n), count_min, median(count_ns, n), ours_min / count_min, median(ratio, n));
  }
  printf("(ns per prime; ratios: ours over primesieve's count, of the fastest turns and the median turn)\n");
  return 0;
}

// Seconds of ours over [p0, p1], the table built first, and the primes.
double ours_whole(uint64_t p0, uint64_t p1, uint64_t *primes)
{
  auto t0 = std::chrono::steady_clock::now();
  init_prime_sieve(p1);
  {
    prime_generator generator;
    handed = 0;
    prime_sieve(generator, p0, p1, hooks);
  }
  fini_prime_sieve();
  *primes = handed;
  return seconds_since(t0);
}

double count_whole(uint64_t p0, uint64_t p1, uint64_t *primes)
{
  auto t0 = std::chrono::steady_clock::now();
  *primes = primesieve::count_primes(p0, p1);
  return seconds_since(t0);
}

int setup_in_turns(uint64_t length, int turns)
{
  const uint64_t low = UINT64_C(1000000000), high_end = (UINT64_C(1) << 62) - 1;
  primesieve::set_num_threads(1);
  int n = std::min(std::max(turns, 1), 64);
  double ours[64], counts[64], ratio[64];
  printf("windows of %.3g numbers from 10^9 and up to 2^62 - 1, %d turns\n", double(length), n);
  printf("turn   ours low s   ours high s   ps low s   ps high s   ours extra s   ps extra s\n");
  for (int t = 0; t < n; t++) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    double ours_low = ours_whole(low, low + length, &a);
    double ours_high = ours_whole(high_end - length, high_end, &b);
    double ps_low = count_whole(low, low + length, &c);
    double ps_high = count_whole(high_end - length, high_end, &d);
    if (a != c || b != d)
      printf("MISMATCH: %" PRIu64 " and %" PRIu64 " handed, %" PRIu64 " and %" PRIu64 " counted\n", a, b, c, d);
    ours[t] = ours_high - ours_low;
    counts[t] = ps_high - ps_low;
    ratio[t] = ours[t] / counts[t];
    printf("%4d %12.3f %13.3f %10.3f %11.3f %14.3f %12.3f\n", t + 1, ours_low, ours_high, ps_low, ps_high, ours[t],
           counts[t]);
    fflush(stdout);
  }
  double ours_min = *std::min_element(ours, ours + n), count_min = *std::min_element(counts, counts + n);
  printf("extra set-up: ours %.3f s fastest, %.3f s median; primesieve's %.3f s, %.3f s; ratio %.2fx fastest, "
         "%.2fx median\n",
         ours_min, median(ours, n), count_min, median(counts, n), ours_min / count_min, median(ratio, n));
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  // A factor on every window, for a quick run (0.1) or a long one;
  // optionally the one window to run (0 to 4, -1 all; "setup" the set-up
  // of a window far up, in turns), an L2 size in KB
  // that sizes the segments instead of this machine's (as -L would; 0:
  // this machine's), the MB of the window that the primes above the
  // table mark (0: the default), and the turns (default 0: one pass).
  double scale = argc > 1 ? atof(argv[1]) : 1.0;
  bool setup = argc > 2 && std::string(argv[2]) == "setup";
  int only = argc > 2 && !setup ? atoi(argv[2]) : -1;
  uint32_t l2_kb = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 0;
  if (argc > 4 && atof(argv[4]) > 0)
    large_window_bytes = static_cast<uint32_t>(atof(argv[4]) * 1024 * 1024);
  int turns = argc > 5 ? atoi(argv[5]) : 0;
  const uint64_t below_2_62 = (UINT64_C(1) << 62) - 1 - static_cast<uint64_t>(1e9 * scale);
  const window windows[window_count] = {
    {UINT64_C(1000000000), static_cast<uint64_t>(1e9 * scale)},
    {UINT64_C(1000000000000), static_cast<uint64_t>(2e9 * scale)},
    {UINT64_C(1000000000000000), static_cast<uint64_t>(1e9 * scale)},
    {UINT64_C(4000000000000000000), static_cast<uint64_t>(1e9 * scale)},
    {below_2_62, static_cast<uint64_t>(1e9 * scale)},
  };
  set_cache_sizes(0, l2_kb);
  choose_sieve_bitmap(1);   // segments as a run sizes them
  printf("segments of %u KB\n", wheel_segment_bytes(sieve_bitmap_bits) / 1024);
  if (setup)
    return setup_in_turns(static_cast<uint64_t>(1e9 * scale), turns);
  if (turns > 0)
    return in_turns(windows, only, turns);
  struct figures {
    uint64_t handed;
    double init_s, ours_s, peak_mb;
  } ours[window_count] = {};
  for (int i = 0; i < window_count; i++) {
    if (only >= 0 && i != only)
      continue;
    uint64_t p0 = windows[i].start, p1 = p0 + windows[i].length;
    auto t0 = std::chrono::steady_clock::now();
    init_prime_sieve(p1);
    ours[i].init_s = seconds_since(t0);
    prime_generator generator;
    handed = 0;
    t0 = std::chrono::steady_clock::now();
    prime_sieve(generator, p0, p1, hooks);
    ours[i].ours_s = seconds_since(t0);
    fini_prime_sieve();
    ours[i].handed = handed;
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    ours[i].peak_mb = usage.ru_maxrss / 1024.0;
  }

  primesieve::set_num_threads(1);
  printf("%-8s %10s %9s %8s %9s %9s %9s %7s %7s\n", "near", "primes", "init s", "peak MB", "ours ns",
         "ps cnt ns", "ps itr ns", "count", "iter");
  for (int i = 0; i < window_count; i++) {
    if (only >= 0 && i != only)
      continue;
    const window &w = windows[i];
    uint64_t p0 = w.start, p1 = w.start + w.length;
    handed = ours[i].handed;
    auto t0 = std::chrono::steady_clock::now();
    uint64_t counted = primesieve::count_primes(p0, p1);
    double count_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    primesieve::iterator it(p0, p1);
    uint64_t iterated = 0;
    for (uint64_t p = it.next_prime(); p <= p1; p = it.next_prime())
      iterated++;
    double iter_s = seconds_since(t0);
    if (counted != handed || iterated != handed)
      printf("MISMATCH: %" PRIu64 " handed, %" PRIu64 " counted\n", handed, counted);

    double ours_ns = 1e9 * ours[i].ours_s / handed, count_ns = 1e9 * count_s / counted,
           iter_ns = 1e9 * iter_s / iterated;
    printf("%-8.2g %10" PRIu64 " %9.3f %8.1f %9.1f %9.1f %9.1f %6.2fx %6.2fx\n", double(w.start), handed,
           ours[i].init_s, ours[i].peak_mb, ours_ns, count_ns, iter_ns, ours_ns / count_ns, ours_ns / iter_ns);
  }
  printf("(ns per prime; ratios: ours over primesieve's; checksum %" PRIu64 ")\n", checksum);
  return 0;
}
