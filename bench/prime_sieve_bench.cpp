// Primes handed over per second by the generator near 10^12, 10^15 and
// 4*10^18, beside primesieve on one thread over the same ranges (counting,
// and iterating prime by prime). The set-up of the sieving primes is timed
// apart: a run pays it once. The generator runs first over every window,
// so that the peak memory after each window is its own (primesieve's
// comes later), as far as the windows grow. With a number of turns, each
// window instead takes that many turns of ours then primesieve's count,
// one right after the other, and the figures are the fastest and the
// median of each: on a shared machine the load moves between one pass
// over all windows and the next.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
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

int in_turns(const window *windows, int only, int turns)
{
  printf("%-8s %10s %5s %17s %17s %15s\n", "near", "primes", "turns", "ours ns min/med", "ps cnt ns min/med",
         "ratio min/med");
  primesieve::set_num_threads(1);
  for (int i = 0; i < 3; i++) {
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

} // namespace

int main(int argc, char **argv)
{
  // A factor on every window, for a quick run (0.1) or a long one;
  // optionally the one window to run (0, 1 or 2, -1 all), an L2 size in KB
  // that sizes the segments instead of this machine's (as -L would; 0:
  // this machine's), the MB of the window that the primes above the
  // table mark (default 32), and the turns (default 0: one pass).
  double scale = argc > 1 ? atof(argv[1]) : 1.0;
  int only = argc > 2 ? atoi(argv[2]) : -1;
  uint32_t l2_kb = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 0;
  if (argc > 4)
    large_window_bytes = static_cast<uint32_t>(atof(argv[4]) * 1024 * 1024);
  int turns = argc > 5 ? atoi(argv[5]) : 0;
  const window windows[] = {
    {UINT64_C(1000000000000), static_cast<uint64_t>(2e9 * scale)},
    {UINT64_C(1000000000000000), static_cast<uint64_t>(1e9 * scale)},
    {UINT64_C(4000000000000000000), static_cast<uint64_t>(1e9 * scale)},
  };
  set_cache_sizes(0, l2_kb);
  choose_sieve_bitmap(1);   // segments as a run sizes them
  printf("segments of %u KB\n", wheel_segment_bytes(sieve_bitmap_bits) / 1024);
  if (turns > 0)
    return in_turns(windows, only, turns);
  struct figures {
    uint64_t handed;
    double init_s, ours_s, peak_mb;
  } ours[3] = {};
  for (int i = 0; i < 3; i++) {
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
  for (int i = 0; i < 3; i++) {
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
