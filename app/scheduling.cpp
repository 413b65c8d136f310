/*
 * Turns option levels and a CPU number into a Linux nice value and a one-CPU affinity mask.
 */
#include "app/scheduling.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

void set_priority(int level)
{
  // Level 0 would end at -20, so callers must skip it.
  int nice_value = level <= -2 ? 20 : level == -1 ? 10 : level == 1 ? -10 : -20;
  setpriority(PRIO_PROCESS, 0, nice_value);
}

void set_affinity(long n)
{
  if (n < 0 || n > 1023)
    return;
  uint32_t mask[32];   // 1024 bits
  memset(mask, 0, sizeof mask);
  // n = 37 sets bit 5 of mask[1].
  mask[n / 32] = UINT32_C(1) << (n % 32);
  sched_setaffinity(getpid(), sizeof mask, reinterpret_cast<cpu_set_t *>(mask));
}
