// The progress line: where the sieve stands, its speed, the factors found,
// the share done, and by turns the CPU seconds per factor of the recent
// interval or the finish time. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>

// Share of the whole range done at p, earlier runs included:
// (p - start) / (P1 - start) of current_range.
double progress_fraction(uint64_t p);

// The text of the progress line at p as of `now` (at most 79 characters
// once shown). Alternates its last field between calls.
void format_status(char *text, size_t size, uint64_t p, uint32_t p_rate, uint32_t primes_rate, time_t now);

// count per second over elapsed_ms, shown modulo 2^32 as the progress
// line does with rates that do not fit.
uint32_t rate_per_second(uint64_t count, uint32_t elapsed_ms);

// The next progress line shows the first of its alternating fields again.
void reset_status_fields();

// The seconds per factor are measured from here: the CPU seconds and the
// factors now.
void start_factor_interval();

// Shows the progress line as the transient status line and reports the
// fraction done to BOINC.
void print_status(uint64_t p, uint32_t p_rate, uint32_t primes_rate);
