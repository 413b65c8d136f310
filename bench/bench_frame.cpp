/*
 * Builds repeatable term lists and times the sieve driver over a range of primes. begin_workload
 * empties the global term list and resets the global settings, an add_ function then appends both
 * signs of each exponent, and prepare_terms must follow before run_cycles. The timing is divided
 * by real_terms, which reads the global counts, so one workload is live at a time.
 */
#include "bench/bench_frame.h"

#include <random>
#include <set>

#include "arith/exact_mod.h"
#include "arith/modmath.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "primes/prime_sieve.h"
#include "terms/term_list.h"

// Miller-Rabin with the first twelve primes as bases: exact below 3.3*10^24.
static bool is_prime(uint64_t n)
{
  if (n < 2)
    return false;
  for (uint64_t d : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
    if (n % d == 0)
      return n == d;
  uint64_t d = n - 1;
  int s = 0;
  // Splits n - 1 into d * 2^s with d odd: n = 41 gives d = 5, s = 3.
  for (; d % 2 == 0; d /= 2)
    s++;
  for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    uint64_t x = powmod_exact(a, d, n);
    if (x == 1 || x == n - 1)
      continue;
    bool composite = true;
    // Squares at most s - 1 times, looking for n - 1. For n = 41, a = 2: 2^5 = 32, then 32^2 mod
    // 41 = 40, so this base passes.
    for (int i = 1; i < s && composite; i++) {
      x = mulmod_exact(x, x, n);
      composite = x != n - 1;
    }
    if (composite)
      return false;
  }
  return true;
}

std::vector<uint64_t> primes_after(uint64_t start, uint32_t count)
{
  std::vector<uint64_t> primes;
  for (uint64_t p = start | 1; primes.size() < count; p += 2)
    if (is_prime(p))
      primes.push_back(p);
  return primes;
}

void begin_workload()
{
  clear_terms();
  set_default_settings();
  factors_file = nullptr;
  quiet = 1;
  cullen = woodall = 1;
  base = 3;
}

void add_sieved_exponents(uint32_t kept)
{
  std::mt19937 rng(29);
  uint32_t added = 0;
  for (uint32_t n = 100000; added < kept; n++)
    if (rng() % 29 == 0) {
      add_term(n, -1);
      add_term(n, +1);
      added++;
    }
}

void add_spread_exponents(uint32_t exponents)
{
  std::mt19937 rng(29);
  std::set<uint32_t> chosen;
  // The set drops repeated draws, so the loop runs until enough distinct exponents exist; only
  // 2000001 values are possible.
  while (chosen.size() < exponents)
    chosen.insert(1000000 + rng() % 2000001);
  for (uint32_t n : chosen) {
    add_term(n, -1);
    add_term(n, +1);
  }
}

void make_sieve_bench_workload()
{
  begin_workload();
  add_sieved_exponents(50000);
  prepare_terms();
}

double real_terms()
{
  return static_cast<double>(term_count[0]) + term_count[1];
}

double run_cycles(const sieve_path &path, const term_tables *terms, uint64_t from, uint64_t to)
{
  sieve_worker worker;
  start_worker(&worker, path, terms);
  init_prime_sieve(to);
  prime_generator generator;
  uint64_t t0 = read_tsc();
  prime_sieve(generator, from, to, worker_hooks(&worker));
  // Flushed inside the timed span, so that work still held in the batch is counted too.
  flush_batch(&worker);
  uint64_t cycles = read_tsc() - t0;
  fini_prime_sieve();
  stop_worker(&worker);
  return static_cast<double>(cycles) / (real_terms() * generator.prime_count);
}
