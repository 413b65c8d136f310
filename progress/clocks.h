// Wall-clock and CPU seconds spent on a range, across all its runs: each
// clock reads the time now plus an offset that a checkpoint can restore.
#pragma once

#include <cstdint>

// time() at the start report: the base of the estimated finish time.
// Main thread only.
extern uint32_t run_start_time;

double elapsed_seconds();
double cpu_seconds();
void set_elapsed_seconds(double seconds);
void set_cpu_seconds(double seconds);

// Milliseconds of the wall clock, wrapping at 2^32: only differences count.
uint32_t clock_ms();
