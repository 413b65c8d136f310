/*
 * Both clocks add a stored offset to a raw system reading; setting one stores the wanted value
 * minus the reading of that moment, so it runs on from there.
 */
#include "progress/clocks.h"

#include <sys/resource.h>
#include <sys/time.h>

uint32_t run_start_time;

static double elapsed_offset;
static double cpu_offset;

static double wall_seconds()
{
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_sec + now.tv_usec * 1e-6;
}

static double process_cpu_seconds()
{
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double elapsed_seconds() { return wall_seconds() + elapsed_offset; }
double cpu_seconds() { return process_cpu_seconds() + cpu_offset; }
void set_elapsed_seconds(double seconds) { elapsed_offset = seconds - wall_seconds(); }
void set_cpu_seconds(double seconds) { cpu_offset = seconds - process_cpu_seconds(); }

// Unsigned arithmetic wraps, so a later reading minus an earlier one stays right across a wrap,
// for spans below about 49.7 days.
uint32_t clock_ms()
{
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_usec) / 1000u;
}
