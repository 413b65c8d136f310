/*
 * Settles how many threads sieve. A count comes from the option, the affinity mask or BOINC's
 * share, and a second step cuts it to a memory budget that depends on p1, leaving at least one
 * thread. CPU and BOINC counts are clamped to max_threads, while an explicit option is returned as
 * given.
 */
#include "driver/thread_count.h"

#include <app_ipc.h>
#include <boinc_api.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include <algorithm>
#include <cmath>

#include "base/messages.h"
#include "base/program.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "base/tuning.h"
#include "primes/prime_sieve.h"

// The CPUs the process may run on (taskset, cgroups' cpusets, -A), not
// every online core of the machine.
uint32_t available_cpus()
{
  uint32_t count = 0;
  // The kernel answers EINVAL when the mask is smaller than its own, so the set grows fourfold
  // from 1024 CPUs, to 2^20 at most.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 20) && count == 0; cpus *= 4) {
    cpu_set_t *set = CPU_ALLOC(cpus);
    if (set == nullptr)
      break;
    size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0)
      count = static_cast<uint32_t>(CPU_COUNT_S(size, set));
    CPU_FREE(set);
    if (count == 0 && errno != EINVAL)
      break;
  }
  if (count == 0) {   // no answer: the online cores
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    count = cores < 1 ? 1 : static_cast<uint32_t>(std::min(cores, long{max_threads}));
  }
  return std::min(count, max_threads);
}

uint32_t choose_thread_count()
{
  if (thread_option > 0) {
    uint32_t cpus = available_cpus();
    if (thread_option > cpus)
      warning("%" PRId64 " threads asked for, but this process may run on %u CPU%s only.", thread_option, cpus,
              cpus == 1 ? "" : "s");
    return static_cast<uint32_t>(thread_option);
  }
  if (thread_option == 0)
    return available_cpus();
  APP_INIT_DATA init_data;
  boinc_get_init_data(init_data);
  // A share of a CPU (ncpus below 1, or no init_data.xml: 0) still takes one.
  double ncpus = std::floor(init_data.ncpus);
  // 0.5 floors to 0 and gives 1; 3.7 gives 3.
  return ncpus < 1 ? 1 : ncpus > max_threads ? max_threads : static_cast<uint32_t>(ncpus);
}

uint32_t threads_for_range(uint32_t wanted, uint64_t p1)
{
  uint32_t bits = sieve_bitmap_bits != 0 ? sieve_bitmap_bits : sieve_bitmap_bits_for(wanted);
  // Capped at the budget so that the unsigned subtraction below cannot wrap.
  uint64_t shared = std::min(generator_shared_bytes(p1), extra_thread_generator_bytes);
  uint64_t extra = (extra_thread_generator_bytes - shared) / generator_thread_bytes(p1, bits);
  // The first thread is outside the budget: with extra = 3, wanted 4 stays 4 and wanted 8 becomes
  // 4.
  return wanted - 1 <= extra ? wanted : static_cast<uint32_t>(extra) + 1;
}
