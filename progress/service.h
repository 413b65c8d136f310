// The periodic service: everything that happens during a run besides the
// sieve itself (stop signals, the progress line, timed saves, the start of
// a range) is raised as a request (base/service_requests.h) and handled
// between two primes. Main thread only (the requests themselves may be
// raised from anywhere).
#pragma once

#include <cstdint>

#include "base/service_requests.h"

// Nonzero (the default): a save request saves only when BOINC agrees that
// it is time, so that a client's own checkpoint period is kept. Zero: every
// save request saves.
extern int boinc_times_saves;
// The primes tested so far in this process, modulo 2^32, that the rates of
// the progress line count. Main thread only: the run driver (driver/)
// writes it before each service, the service reads it.
extern uint32_t primes_done;

// A stop signal's request is raised (and not yet served).
bool stop_signal_pending();

// Raises the save and progress requests when they fall due. Makes a system
// call, so the prime generator calls it only every many thousand numbers.
void check_timers();

// As at the start of a process: only the start request raised, clocks and
// progress baselines at zero. Stop handlers once installed stay: a test
// that installs them does so in a child process.
void reset_progress();

// Handles the raised requests before the prime p is tested. A stop signal
// ends the process here, after the stop report has saved everything.
void periodic_service(uint64_t p);
