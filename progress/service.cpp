#include "progress/service.h"

#include <boinc_api.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "base/messages.h"
#include "base/settings.h"
#include "base/tuning.h"
#include "primes/prime_sieve.h"
#include "factors/factors_file.h"
#include "progress/checkpoint.h"
#include "progress/clocks.h"
#include "progress/reports.h"
#include "progress/status.h"
#include "terms/abc_writer.h"

int boinc_times_saves = 1;
uint32_t primes_done;
static uint32_t last_own_save_second;   // when the program, not BOINC, decides

static uint32_t next_save_time;
static uint32_t next_report_time;

// Where the rates of the next progress line are measured from.
static uint64_t baseline_p;
static uint32_t baseline_primes;
static uint32_t baseline_ms;

// The stop signals in the order their requests are served (SIGTERM first
// when several are pending), with the dispositions they replaced.
struct stop_signal {
  int number;
  service_event event;
  const char *reason;
  void (*former)(int);
};
static stop_signal stop_signals[3] = {
  {SIGTERM, sigterm_event, "SIGTERM was received", SIG_DFL},
  {SIGINT, sigint_event, "SIGINT was received", SIG_DFL},
  {SIGHUP, sighup_event, "SIGHUP was received", SIG_DFL},
};

bool stop_signal_pending()
{
  for (const stop_signal &s : stop_signals)
    if (service_event_raised(s.event))
      return true;
  return false;
}

// Only stores flags: it may run on BOINC's timer thread as well.
static void on_stop_signal(int sig)
{
  if (sig == SIGHUP)
    raise_service_event(sighup_event);
  else if (sig == SIGINT)
    raise_service_event(sigint_event);
  else if (sig == SIGTERM)
    raise_service_event(sigterm_event);
}

static uint32_t now_seconds()
{
  return static_cast<uint32_t>(time(nullptr));
}

void check_timers()
{
  uint32_t now = now_seconds();
  if (now >= next_save_time) {
    next_save_time = now + save_interval;
    raise_service_event(save_event);
  }
  if (now >= next_report_time) {
    next_report_time = now + progress_report_seconds;
    raise_service_event(progress_event);
  }
}

static void reset_progress_baseline(uint64_t p)
{
  start_factor_interval();
  baseline_p = p;
  baseline_primes = primes_done;
  baseline_ms = clock_ms();
  next_save_time = now_seconds() + save_interval;
  next_report_time = now_seconds() + progress_report_seconds;
}

static void install_stop_handlers()
{
  for (int i : {1, 0, 2}) {   // SIGINT, SIGTERM, SIGHUP
    stop_signal &s = stop_signals[i];
    s.former = signal(s.number, on_stop_signal);
    if (s.former == SIG_IGN)   // as under nohup: what was ignored stays ignored
      signal(s.number, SIG_IGN);
  }
}

// Saves everything, then lets the signal do what it would have done
// without the program's handler.
static void stop_on_signal(const stop_signal &s, uint64_t p)
{
  report_stop(s.reason, p);
  signal(s.number, s.former);
  fflush(stdout);   // the stop report must survive death by the signal
  raise(s.number);
}

static void show_progress(uint64_t p)
{
  uint32_t ms = clock_ms();
  if (ms == baseline_ms)
    return;
  uint32_t elapsed_ms = ms - baseline_ms;
  print_status(p, rate_per_second(p - baseline_p, elapsed_ms),
               rate_per_second(primes_done - baseline_primes, elapsed_ms));
  baseline_p = p;
  baseline_primes = primes_done;
  baseline_ms = ms;
}

// Under a client BOINC decides when a checkpoint may be written, and holds
// its critical section (no suspend, no quit) until the save is complete.
// Without it the program saves when asked, but at most once a second: each
// save syncs two files and their directory, and -s 0 asks at every check.
// The checkpoint and the output leave out the terms of the factors found so
// far: their lines go to disk first, or neither is written.
static void save(uint64_t p)
{
  if (!sync_factors_file())
    return;
  save_checkpoint(p);
  write_abc_file(0, p, output_file);
}

static void timed_save(uint64_t p)
{
  if (!boinc_times_saves) {
    uint32_t now = now_seconds();
    if (now == last_own_save_second)
      return;
    last_own_save_second = now;
    save(p);
    return;
  }
  if (!boinc_time_to_checkpoint())
    return;
  save(p);
  boinc_checkpoint_completed();
}

void reset_progress()
{
  reset_service_events();
  next_save_time = next_report_time = 0;
  baseline_p = 0;
  baseline_primes = 0;
  primes_done = 0;
  baseline_ms = 0;
  run_start_time = 0;
  boinc_times_saves = 1;
  last_own_save_second = 0;
  set_elapsed_seconds(0);
  set_cpu_seconds(0);
  reset_status_fields();
}

void periodic_service(uint64_t p)
{
  service_pending = 0;
  if (take_service_event(start_event)) {
    install_stop_handlers();
    reset_progress_baseline(p);
  }
  if (take_service_event(range_start_event))
    reset_progress_baseline(p);
  for (const stop_signal &s : stop_signals)
    if (take_service_event(s.event))
      stop_on_signal(s, p);
  // On a terminal the progress line stands below the factor lines at once;
  // in a log it comes once a minute, between complete lines, and the
  // client (whose slot takes standard output to a file) hears of the
  // progress all the same.
  if (take_service_event(factor_shown_event)) {
    if (console_is_terminal)
      next_report_time = now_seconds();
    else
      boinc_fraction_done(progress_fraction(p));
  }
  if (take_service_event(progress_event))
    show_progress(p);
  if (take_service_event(save_event))
    timed_save(p);
}
