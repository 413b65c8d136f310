// How the generator hands its primes to the hooks (primes/prime_generator.h):
// one at a time where a request or a timer check falls, else in runs; the
// generator's count follows every hand-over, so that the service and the
// checks see it as it is.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/tuning.h"
#include "primes/prime_generator.h"

inline void hand_over(prime_generator &g, uint64_t p, const prime_hooks &hooks)
{
  if (*hooks.pending)
    hooks.service(hooks.context, p);
  hooks.primes(hooks.context, &p, 1);
  g.prime_count++;
}

inline void hand_over_run(prime_generator &g, const uint64_t *p, uint32_t n, const prime_hooks &hooks)
{
  if (n == 0)
    return;
  hooks.primes(hooks.context, p, n);
  g.prime_count += n;
}

// The timer is checked once per run of numbers as the bitmap of odd
// numbers had them: a run starts at a prime and spans the next
// 2 * positions_per_check numbers, but never past the end of that
// bitmap's segment of 2 * sieve_bitmap_bits numbers from the phase's
// start. The check comes before the first prime beyond a run, or at the
// end.
struct check_runs {
  uint64_t run_end, segment_end, span;
  bool open;
};

inline void hand_over_in_runs(prime_generator &g, uint64_t p, const prime_hooks &hooks, check_runs &runs)
{
  if (p >= runs.run_end) {
    if (runs.open)
      hooks.check(hooks.context);
    runs.open = true;
    while (p >= runs.segment_end)
      runs.segment_end += runs.span;
    runs.run_end = std::min(p + 2 * static_cast<uint64_t>(positions_per_check), runs.segment_end);
  }
  hand_over(g, p, hooks);
}

inline bool abandoned(const prime_hooks &hooks)
{
  return hooks.abandon != nullptr && hooks.abandon->load(std::memory_order_relaxed) != 0;
}
