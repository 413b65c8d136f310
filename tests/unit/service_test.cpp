#include <gtest/gtest.h>

#include <boinc_api.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "progress/service.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

// The service as a run meets it, in a child: the first prime installs the
// handlers, a signal only raises a request, and the next prime serves it.
class Service : public FreshProcessInDir {
protected:
  void prepare_run() const
  {
    static std::string checkpoint, log;
    checkpoint = dir + "/checkpoint.txt";
    log = dir + "/kelvarin.log";
    checkpoint_file = checkpoint.c_str();
    log_file = log.c_str();
    current_range = {1000, 1000, 2000};
  }

  // body() in a child whose working directory is the test's, where
  // init_data.xml sets BOINC's checkpoint period to 1 s, after boinc_init
  // and prepare_run; the child's exit code is body's.
  child_result run_with_boinc_period(const std::function<void()> &body, int period = 1) const
  {
    write_file(dir + "/init_data.xml",
               "<app_init_data>\n<checkpoint_period>" + std::to_string(period) + "</checkpoint_period>\n</app_init_data>\n");
    return run_in_child([&] {
      if (chdir(dir.c_str()) != 0)
        exit(5);
      boinc_init();
      prepare_run();
      body();
    });
  }
};

TEST_F(Service, StopSignalSavesAndThenEndsTheProcessBySignal)
{
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    child_result r = run_in_child([&] {
      prepare_run();
      periodic_service(1001);   // the first prime: handlers installed
      raise(sig);
      if (!service_pending)
        exit(3);
      periodic_service(1500);
      exit(4);   // not reached: the signal ends the process
    });
    std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_EQ(r.signal, sig) << name;
    EXPECT_EQ(r.out, "kelvarin 1.3.8 stopped: at p=1500 because " + name + " was received.\n");
    EXPECT_EQ(read_file(dir + "/checkpoint.txt").substr(0, 25), "pmin=1500,factor_count=0,");
    EXPECT_NE(read_file(dir + "/kelvarin.log").find(" kelvarin 1.3.8 stopped: at p=1500 because " + name), std::string::npos);
  }
}

TEST_F(Service, SigtermIsServedBeforeSigint)
{
  child_result r = run_in_child([&] {
    prepare_run();
    periodic_service(1001);
    raise(SIGINT);
    raise(SIGTERM);
    periodic_service(1200);
  });
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.out, "kelvarin 1.3.8 stopped: at p=1200 because SIGTERM was received.\n");
}

TEST_F(Service, IgnoredSighupStaysIgnored)
{
  child_result r = run_in_child([&] {
    prepare_run();
    signal(SIGHUP, SIG_IGN);
    periodic_service(1001);
    raise(SIGHUP);
    if (service_pending)
      exit(3);
    raise(SIGINT);
    periodic_service(1300);
  });
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.out, "kelvarin 1.3.8 stopped: at p=1300 because SIGINT was received.\n");
}

static double wall_seconds()
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

static void sleep_through_signals(double seconds)
{
  struct timespec left{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (nanosleep(&left, &left) != 0) {
  }
}

// A factor line brings the progress line forward on a terminal; in a pipe
// or a file the progress comes once a minute only, between whole lines.
TEST_F(Service, FactorLineHurriesTheProgressOnlyOnATerminal)
{
  for (int terminal : {1, 0}) {
    prepare_run();
    reset_progress();
    reset_messages();
    console_is_terminal = terminal;
    capture_stdout([] { periodic_service(1000); });   // the start: timers armed a minute ahead
    raise_service_event(factor_shown_event);
    capture_stdout([] { periodic_service(1001); });
    check_timers();
    EXPECT_EQ(take_service_event(progress_event), terminal == 1) << terminal;
  }
}

// The timed save asks the real BOINC library, whose period in standalone
// mode comes from init_data.xml in the working directory.
TEST_F(Service, TimedSaveWaitsForBoincsCheckpointPeriod)
{
  // BOINC's timer counts the period down in ticks of a second, which a
  // loaded machine can only make later: no save may come before the period
  // has passed, and one must come after it. A child that reached its first
  // request too late to tell (the machine stalled it past the period) is
  // run again.
  constexpr int period = 3;
  constexpr int too_late_to_tell = 6;
  child_result r;
  for (int attempt = 0; attempt < 5; attempt++) {
    r = run_with_boinc_period(
        [&] {
          double started = wall_seconds();
          periodic_service(1001);
          raise_service_event(save_event);
          periodic_service(1100);
          bool saved_early = file_exists(dir + "/checkpoint.txt");
          if (wall_seconds() - started >= period - 0.5)
            exit(too_late_to_tell);
          if (saved_early)
            exit(3);
          for (uint64_t p = 1200; !file_exists(dir + "/checkpoint.txt"); p += p < 1999) {
            if (wall_seconds() - started > 120)
              exit(4);
            sleep_through_signals(0.1);
            raise_service_event(save_event);
            periodic_service(p);
          }
          exit(wall_seconds() - started >= period - 0.5 ? 0 : 7);
        },
        period);
    if (r.exit_code != too_late_to_tell)
      break;
  }
  EXPECT_EQ(r.exit_code, 0) << "3: saved before the period, 4: never saved, 7: saved too soon";
  std::string saved = read_file(dir + "/checkpoint.txt");
  EXPECT_TRUE(saved.rfind("pmin=1", 0) == 0 && saved.find(",factor_count=0,") == 9) << saved;
}

// With no client the program keeps its own interval: a save request saves
// at once, although BOINC's period has not passed.
TEST_F(Service, TimedSaveNeedsNoBoincWhenTheProgramKeepsTheInterval)
{
  child_result r = run_with_boinc_period([&] {
    boinc_times_saves = 0;
    periodic_service(1001);
    raise_service_event(save_event);
    periodic_service(1100);
    exit(file_exists(dir + "/checkpoint.txt") ? 0 : 4);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir + "/checkpoint.txt").substr(0, 25), "pmin=1100,factor_count=0,");
}
