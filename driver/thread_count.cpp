#include "driver/thread_count.h"

#include <app_ipc.h>
#include <boinc_api.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/program.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "base/tuning.h"
#include "primes/prime_sieve.h"

static uint32_t online_cores()
{
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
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
  uint32_t bits = sieve_bitmap_bits != 0 ? sieve_bitmap_bits : sieve_bitmap_bits_for(wanted);
  uint64_t shared = std::min(generator_shared_bytes(p1), extra_thread_generator_bytes);
  uint64_t extra = (extra_thread_generator_bytes - shared) / generator_thread_bytes(p1, bits);
  return wanted - 1 <= extra ? wanted : static_cast<uint32_t>(extra) + 1;
}
