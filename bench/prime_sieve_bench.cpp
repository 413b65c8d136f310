// Primes handed over per second by the generator near 10^12, 10^15 and
// 10^18, beside primesieve on one thread over the same ranges (counting,
// and iterating prime by prime). The set-up of the sieving primes is timed
// apart: a run pays it once.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <primesieve.hpp>

#include "primes/prime_sieve.h"
#include "progress/service.h"

namespace {

uint64_t handed, checksum;

void take(void *, uint64_t p)
{
  handed++;
  checksum += p;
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

} // namespace

int main(int argc, char **argv)
{
  // A factor on every window, for a quick run (0.1) or a long one, and
  // optionally the one window to run (0, 1 or 2).
  double scale = argc > 1 ? atof(argv[1]) : 1.0;
  int only = argc > 2 ? atoi(argv[2]) : -1;
  struct window {
    uint64_t start, length;
  };
  const window windows[] = {
    {UINT64_C(1000000000000), static_cast<uint64_t>(2e9 * scale)},
    {UINT64_C(1000000000000000), static_cast<uint64_t>(1e9 * scale)},
    {UINT64_C(1000000000000000000), static_cast<uint64_t>(1e9 * scale)},
  };
  primesieve::set_num_threads(1);
  printf("%-8s %10s %9s %12s %12s %12s %7s %7s\n", "near", "primes", "init s", "ours p/s",
         "ps count/s", "ps iter/s", "count", "iter");
  for (const window &w : windows) {
    if (only >= 0 && &w != &windows[only])
      continue;
    uint64_t p0 = w.start, p1 = w.start + w.length;
    auto t0 = std::chrono::steady_clock::now();
    init_prime_sieve(p1);
    double init_s = seconds_since(t0);
    handed = 0;
    t0 = std::chrono::steady_clock::now();
    prime_sieve(p0, p1, hooks);
    double ours_s = seconds_since(t0);
    fini_prime_sieve();

    t0 = std::chrono::steady_clock::now();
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

    double ours = handed / ours_s, count = counted / count_s, iter = iterated / iter_s;
    printf("1e%-6.0f %10" PRIu64 " %9.2f %12.3e %12.3e %12.3e %6.1fx %6.1fx\n", __builtin_log10(double(w.start)),
           handed, init_s, ours, count, iter, count / ours, iter / ours);
  }
  printf("(ratios: primesieve's rate over ours; checksum %" PRIu64 ")\n", checksum);
  return 0;
}
