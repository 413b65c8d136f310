// The requests of the periodic service (progress/service.h): stop signals,
// timers, the start of a range and a shown factor each raise one, anywhere
// in the program, and the service handles them between two primes, so that
// the sieve pays one read of `service_pending` per prime.
// Raised from the main thread, from a stop signal's handler or from BOINC's
// timer thread: the flags are only ever stored and read whole.
#pragma once

#include <csignal>

enum service_event : int {
  start_event = 0,          // first prime of the process: install handlers
  sigterm_event = 1,
  sigint_event = 2,
  sighup_event = 3,
  progress_event = 4,       // every progress_report_seconds (base/tuning.h)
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

// The request's flag, left as it is.
bool service_event_raised(service_event event);

// As at the start of a process: only the start request raised.
void reset_service_events();
