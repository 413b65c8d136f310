#include "app/thread_count.h"

#include <app_ipc.h>
#include <boinc_api.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/cpu.h"
#include "app/options.h"
#include "app/settings.h"
#include "core/tuning.h"
#include "primes/bucket_sieve.h"
#include "primes/prime_sieve.h"
#include "primes/table_primes.h"
#include "primes/wheel.h"

static uint32_t online_cores()
{
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which becomes one thread.
  return cores < 1 ? 1 : cores > long{max_threads} ? max_threads : static_cast<uint32_t>(cores);
}

uint32_t choose_thread_count()
{
  if (thread_option > 0)
    return static_cast<uint32_t>(thread_option);
  if (thread_option == 0)
    return online_cores();
  APP_INIT_DATA init_data;
  boinc_get_init_data(init_data);
  // A share of a CPU (ncpus below 1, or no init_data.xml: 0) still takes one.
  double ncpus = std::floor(init_data.ncpus);
  return ncpus < 1 ? 1 : ncpus > max_threads ? max_threads : static_cast<uint32_t>(ncpus);
}

uint32_t threads_for_range(uint32_t wanted, uint64_t p1)
{
  double root = std::sqrt(static_cast<double>(p1)) + 1;
  uint32_t top = static_cast<uint32_t>(std::min(root, double{sieve_table_limit}));
  uint32_t bits = sieve_bitmap_bits != 0 ? sieve_bitmap_bits : bitmap_bits_for_l2(l2_cache_kb);
  // A slot for each blocked small prime, and a bucket entry for each table
  // prime beyond a segment's span (none with a segment of 1 MB or more);
  // the primes between strike from the shared table.
  uint64_t slots = prime_table_capacity(std::min(top, slot_prime_limit));
  uint32_t direct = direct_prime_limit(bits);
  if (top > direct)
    slots += prime_table_capacity(top) - prime_table_capacity(direct) + bucket_slack(bits, top);
  uint64_t per_thread = slots * sizeof(uint64_t) + wheel_segment_bytes(bits);
  if (root > sieve_table_limit)
    per_thread += large_window_bytes;   // the window that primes above the table mark
  uint64_t extra = extra_thread_generator_bytes / per_thread;
  return wanted - 1 <= extra ? wanted : static_cast<uint32_t>(extra) + 1;
}
