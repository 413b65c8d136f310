#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "progress/clocks.h"
#include "progress/reports.h"
#include "progress/status.h"
#include "tests/support/capture.h"
#include "tests/support/fresh_process.h"

// 2001-09-09 01:46:40 UTC.
static constexpr time_t start_time = 1000000000;

class Status : public FreshProcess {
protected:
  void SetUp() override
  {
    FreshProcess::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    current_range = {1000, 1000, 2000};
    run_start_time = static_cast<uint32_t>(start_time);
  }
  std::string status(uint64_t p, uint32_t p_rate, uint32_t primes_rate, time_t now)
  {
    char text[160];
    format_status(text, sizeof text, p, p_rate, primes_rate, now);
    return text;
  }
};

TEST_F(Status, EtaFromTheSpeedOfThisRun)
{
  // Half the range in 100 s: the finish is 200 s after the start. Without
  // factors every line shows it.
  EXPECT_EQ(status(1500, 7, 3, start_time + 100), "p=1500, 7 p/sec, 0 factors, 50.0% done, ETA 09 Sep 01:50");
  EXPECT_EQ(status(1500, 7, 3, start_time + 100), "p=1500, 7 p/sec, 0 factors, 50.0% done, ETA 09 Sep 01:50");
}

// The CPU seconds per factor of the interval since they were last shown,
// in turn with the ETA; an interval without factors goes on into the next.
TEST_F(Status, CpuSecondsPerFactorOfTheRecentIntervalAlternateWithTheEta)
{
  set_cpu_seconds(100);
  start_factor_interval();
  struct step { double cpu; uint32_t factors; const char *last; };
  const step steps[] = {
    {101.05, 5, "0.21 CPU sec/factor"},   // 1.05 s for 5 factors
    {102, 5, "ETA 09 Sep 01:50"},
    {103.05, 5, "ETA 09 Sep 01:50"},      // no factor since: the interval goes on
    {104, 5, "ETA 09 Sep 01:50"},
    {105.05, 6, "4.00 CPU sec/factor"},   // 4 s since 101.05 for one factor
    {106, 6, "ETA 09 Sep 01:50"},
    {405.05, 7, "300 CPU sec/factor"},
    {406, 7, "ETA 09 Sep 01:50"},
    {405.06, 1007, "1e-05 CPU sec/factor"},
  };
  for (const step &s : steps) {
    set_cpu_seconds(s.cpu);
    restore_factor_count(s.factors);
    std::string want = "p=1500, 10 p/sec, " + std::to_string(s.factors) + " factors, 50.0% done, " + s.last;
    EXPECT_EQ(status(1500, 10, 3, start_time + 100), want) << s.cpu;
  }

  reset_status_fields();
  restore_factor_count(1);
  report_primes = 1;
  set_cpu_seconds(0);
  start_factor_interval();
  std::string line = status(1250, 0, 42, start_time + 100) + status(1250, 0, 42, start_time + 100);
  EXPECT_EQ(line.find("sec/factor"), std::string::npos);   // no factor since the start: no figure
  EXPECT_NE(line.find("p=1250, 42 primes/sec, 1 factor, 25.0% done, ETA 09 Sep 01:53"), std::string::npos);
}

TEST_F(Status, NothingDoneYetLeavesTheLastFieldEmpty)
{
  EXPECT_EQ(status(1000, 0, 0, start_time + 5), "p=1000, 0 p/sec, 0 factors, 0.0% done, ");
  EXPECT_EQ(status(1000, 0, 0, start_time + 5), "p=1000, 0 p/sec, 0 factors, 0.0% done, ");
}

TEST_F(Status, ResumedRunCountsTheShareFromTheRangeStart)
{
  // The range began at 1000; this run resumed at 1500 and has done nothing.
  current_range.p0 = 1500;
  EXPECT_EQ(status(1500, 0, 0, start_time + 5), "p=1500, 0 p/sec, 0 factors, 50.0% done, ");
  EXPECT_DOUBLE_EQ(progress_fraction(1750), 0.75);
}

TEST_F(Status, ShownLineIsCutTo79Characters)
{
  current_range.p1 = UINT64_MAX;
  restore_factor_count(4000000000u);
  std::string out = capture_stdout([] { print_status(UINT64_MAX - 1, 4294967295u, 4294967295u); });
  ASSERT_EQ(out.back(), '\r');
  EXPECT_EQ(out.size(), 80u);
  EXPECT_EQ(out.substr(0, 30), "p=18446744073709551614, 429496");
}

TEST(Rates, WrapModulo2To32)
{
  EXPECT_EQ(rate_per_second(5000, 1000), 5000u);
  // 7 in 2000 ms is 3.5 per second, rounded down.
  EXPECT_EQ(rate_per_second(7, 2000), 3u);
  EXPECT_EQ(rate_per_second(5000000000u, 1000), 705032704u);   // 5e9 mod 2^32
}

TEST(ExpectedFactors, FollowsTheLogarithmRatio)
{
  // 100 * (1 - log 10^6 / log 10^12) = 50. Equal bounds, as in the third check, make the ratio 1
  // and the result 0.
  EXPECT_NEAR(expected_factors(100, 1000000, 1000000000000u), 50.0, 1e-12);
  EXPECT_NEAR(expected_factors(1000, 1000, 1000000000), 666.6666666666666, 1e-9);
  EXPECT_EQ(expected_factors(1000, 12345, 12345), 0.0);
  EXPECT_EQ(expected_factors(0, 10, 100), 0.0);
}
