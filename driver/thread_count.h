// How many threads sieve a range.
#pragma once

#include <cstdint>

// The CPUs this process may run on (its affinity mask), at most
// max_threads.
uint32_t available_cpus();

// -t N gives N (with a warning above the CPUs available), and -t 0 one per
// CPU the process may run on. Without the option, a BOINC
// client decides: the CPUs it gives the task (<ncpus> of init_data.xml,
// which a multi-threaded app version sets through <avg_ncpus>); standalone,
// one. Call after boinc_init and the options.
uint32_t choose_thread_count();

// At most `wanted`, and no more threads than the generator's own memory
// of each thread (its segment, 2 MB here in threads, and a slot per small
// sieving prime; above 2^50 the threads share the large primes' windows)
// allows within a bound for the threads beyond the first. The range then
// runs in fewer threads, or in one.
uint32_t threads_for_range(uint32_t wanted, uint64_t p1);
