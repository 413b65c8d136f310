#include "progress/status.h"

#include <boinc_api.h>

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "progress/clocks.h"

static int status_toggle = 0;

// Where the interval of the seconds per factor starts.
static double interval_cpu;
static uint32_t interval_factors;

void reset_status_fields()
{
  status_toggle = 0;
  interval_cpu = 0;
  interval_factors = 0;
}

void start_factor_interval()
{
  interval_cpu = cpu_seconds();
  interval_factors = factor_count;
}

// "0.21 CPU sec/factor": the process's CPU seconds (every thread's) per
// factor found since the interval began, comparable with the CPU time of a
// primality test. False, and the interval goes on, while it found none.
static bool format_seconds_per_factor(char *field, size_t size)
{
  if (factor_count <= interval_factors)
    return false;
  double now = cpu_seconds();
  double each = (now - interval_cpu) / (factor_count - interval_factors);
  if (!(each >= 0))
    each = 0;
  if (each >= 100)
    snprintf(field, size, "%.0f CPU sec/factor", each);
  else if (each >= 0.01)
    snprintf(field, size, "%.2f CPU sec/factor", each);
  else
    snprintf(field, size, "%.2g CPU sec/factor", each);
  start_factor_interval();
  return true;
}

double progress_fraction(uint64_t p)
{
  const sieve_range &r = current_range;
  return static_cast<double>(p - r.start) / static_cast<double>(r.p1 - r.start);
}

// "ETA 05 Oct 17:42" from the speed of this run alone; empty when nothing
// has been done yet or the time cannot be shown.
static void format_eta(char *field, size_t size, uint64_t p, time_t now)
{
  field[0] = '\0';
  const sieve_range &r = current_range;
  double done = static_cast<double>(p - r.p0) / static_cast<double>(r.p1 - r.p0);
  if (!(done > 0))
    return;
  double spent = static_cast<double>(static_cast<uint32_t>(now) - run_start_time);
  double finish = run_start_time + spent / done;
  if (!(finish < static_cast<double>(std::numeric_limits<time_t>::max())))
    return;
  time_t when = static_cast<time_t>(finish);
  struct tm *local = localtime(&when);
  if (local == nullptr || strftime(field, size, "ETA %d %b %H:%M", local) == 0)
    field[0] = '\0';
}

void format_status(char *text, size_t size, uint64_t p, uint32_t p_rate, uint32_t primes_rate, time_t now)
{
  status_toggle = 1 - status_toggle;
  char last[32];
  if (status_toggle != 1 || !format_seconds_per_factor(last, sizeof last))
    format_eta(last, sizeof last, p, now);

  char rate[32];
  if (report_primes)
    snprintf(rate, sizeof rate, "%u primes/sec", primes_rate);
  else
    snprintf(rate, sizeof rate, "%u p/sec", p_rate);

  snprintf(text, size, "p=%" PRIu64 ", %s, %u factor%s, %.1f%% done, %s", p, rate, factor_count,
           factor_count == 1 ? "" : "s", 100 * progress_fraction(p), last);
}

uint32_t rate_per_second(uint64_t count, uint32_t elapsed_ms)
{
  // elapsed_ms must not be zero; 5000 in 2500 ms gives 2000.
  return static_cast<uint32_t>(count * 1000 / elapsed_ms);
}

void print_status(uint64_t p, uint32_t p_rate, uint32_t primes_rate)
{
  char text[160];
  format_status(text, sizeof text, p, p_rate, primes_rate, time(nullptr));
  print_line(0, "%s", text);
  boinc_fraction_done(progress_fraction(p));
}
