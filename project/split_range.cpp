/*
 * Estimates how many primes a range holds and cuts a range into parts with about equal estimates.
 * Both work on differences of logarithmic_integral, which needs x >= 2, hence the clamps to 2. The
 * cutting inverts that integral by bisection, searching for each end upward from the previous one.
 */
#include "project/split_range.h"

#include <cmath>

long double logarithmic_integral(uint64_t x)
{
  // Ramanujan's series li(x) = gamma + ln ln x + sum (ln x)^k / (k * k!),
  // whose terms all are positive: no cancellation up to x = 2^62 (ln x < 43,
  // some 130 terms).
  const long double euler_gamma = 0.5772156649015328606065120900824L;
  long double l = logl(static_cast<long double>(x));
  long double sum = 0, term = 1;
  for (int k = 1; k < 400; k++) {
    term *= l / k;   // (ln x)^k / k!
    long double add = term / k;
    sum += add;
    if (add < sum * 1e-21L)
      break;
  }
  return euler_gamma + logl(l) + sum;
}

double primes_between(uint64_t from, uint64_t to)
{
  if (to < from)
    return 0;
  // Starting from from - 1 lets a prime at from itself count: 10..20 gives li(20) - li(9).
  uint64_t low = from < 3 ? 2 : from - 1;
  uint64_t high = to < 2 ? 2 : to;
  return static_cast<double>(logarithmic_integral(high) - logarithmic_integral(low));
}

std::vector<uint64_t> equal_cost_ends(uint64_t from, uint64_t to, uint32_t parts)
{
  if (parts == 0)
    parts = 1;
  if (to - from < parts)
    parts = static_cast<uint32_t>(to - from > 0 ? to - from : 1);
  std::vector<uint64_t> ends{from};
  uint64_t low = from < 2 ? 2 : from;
  long double start = logarithmic_integral(low), span = logarithmic_integral(to) - start;
  for (uint32_t i = 1; i < parts; i++) {
    long double target = start + span * i / parts;
    uint64_t lo = ends.back(), hi = to;   // li(lo) <= target <= li(hi)
    // Stops at hi = lo + 1: cutting 10..12 in two tests only 11, giving ends 10, 11, 12.
    while (hi - lo > 1) {
      uint64_t mid = lo + (hi - lo) / 2;
      (logarithmic_integral(mid < 2 ? 2 : mid) < target ? lo : hi) = mid;
    }
    // An end that reaches to is dropped, so ends never repeat and parts can be fewer.
    if (hi > ends.back() && hi < to)
      ends.push_back(hi);
  }
  ends.push_back(to);
  return ends;
}

double fpops_estimate(double primes, uint64_t terms, double seconds_per_term_prime, double host_flops)
{
  return primes * static_cast<double>(terms) * seconds_per_term_prime * host_flops;
}
