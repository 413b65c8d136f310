// The periodic service: everything that happens during a run besides the
// sieve itself (stop signals, the progress line, timed saves, the start of
// a range) is raised as a request and handled between two primes, so that
// the sieve pays one read of `service_pending` per prime.
#pragma once

#include <csignal>
#include <cstdint>

enum service_event : int {
  start_event = 0,          // first prime of the process: install handlers
  sigterm_event = 1,
  sigint_event = 2,
  sighup_event = 3,
  progress_event = 4,       // every 60 seconds
  save_event = 5,           // every save_interval seconds
  range_start_event = 6,    // work-file mode, before the run driver
  factor_shown_event = 7,   // a factor line was printed
  service_event_count,
};

// Nonzero when a request is raised; written by the stop-signal handler.
extern volatile sig_atomic_t service_pending;

void raise_service_event(service_event event);

// Returns the request's flag and clears it.
bool take_service_event(service_event event);

// Nonzero (the default): a save request saves only when BOINC agrees that
// it is time, so that a client's own checkpoint period is kept. Zero: every
// save request saves.
extern int boinc_times_saves;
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
