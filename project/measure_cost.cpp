/*
 * Times the host's default sieve path on the loaded terms and turns CPU time into seconds per term
 * and prime. One worker is started on the path chosen for the processor, and ranges of doubling
 * length run through it until the budget is spent. The call changes process-wide settings and
 * needs the terms read and prepared beforehand.
 */
#include "project/measure_cost.h"

#include <time.h>

#include "app/cpu.h"
#include "app/cpuid.h"
#include "base/settings.h"
#include "driver/prefetch_choice.h"
#include "driver/sieve_driver.h"
#include "paths/sieve_path.h"
#include "primes/prime_generator.h"
#include "primes/prime_sieve.h"
#include "terms/term_list.h"

static double process_cpu_seconds()
{
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

static const sieve_path &default_path()
{
  int chosen = choose_code_path(cpuid, read_xcr0);
#ifdef KELVARIN_AVX2_PATH
  if (chosen == avx512_code_path)
    return avx512_path;
  if (chosen == avx2_code_path)
    return avx2_path;
#endif
  return chosen == sse2_code_path ? sse2_path : x87_path;
}

path_cost measure_path_cost(uint64_t from, double cpu_seconds)
{
  factors_file = nullptr;
  quiet = 1;
  set_cache_sizes(0, 0);
  choose_sieve_bitmap(1);
  term_tables terms = prepared_term_tables();
  const sieve_path &path = default_path();
  sieve_worker worker;
  start_worker(&worker, path, &terms);
  decide_prefetch(path, &worker.state);

  path_cost cost{path.name, 0, 0, uint64_t{term_count[0]} + term_count[1], 0};
  uint64_t p0 = from;
  uint64_t bound = small_prime_bound(terms);
  if (p0 <= bound)
    p0 = bound + 1;
  cost.first_prime = p0;
  double spent = 0;
  // Steps of some 2^14 primes, doubling: the first step also warms the tables.
  uint64_t length = 16384 * 40;
  while (spent < cpu_seconds) {
    uint64_t p1 = p0 + length;
    // Setting up for the new upper end stays outside the timed span, as does the matching
    // fini_prime_sieve.
    init_prime_sieve(p1);
    {
      prime_generator generator;
      double start = process_cpu_seconds();
      prime_sieve(generator, p0, p1, worker_hooks(&worker));
      // Work still waiting in the worker's batch belongs to the primes just sieved, so it is
      // finished before the clock is read.
      flush_batch(&worker);
      spent += process_cpu_seconds() - start;
      cost.primes += generator.prime_count;
    }
    fini_prime_sieve();
    p0 = p1 + 1;
    length *= 2;
  }
  stop_worker(&worker);
  cost.seconds_per_term_prime = spent / (static_cast<double>(cost.primes) * static_cast<double>(cost.terms));
  return cost;
}
