// The project tools' arithmetic: the prime estimate, the equal-cost cut of
// a range and the part of a range that returned results cover.
#include <gtest/gtest.h>

#include <cmath>

#include "project/merge_results.h"
#include "project/numbers.h"
#include "project/split_range.h"

namespace {

TEST(SplitRange, LogarithmicIntegralMatchesKnownValues)
{
  struct known {
    uint64_t x;
    double li;   // to fourteen digits and more (mpmath)
  };
  const known values[] = {
    {1000000, 78627.5491594622},
    {1000000000, 50849234.9570018},
    {1000000000000, 37607950280.8049},
    {1000000000000000, 29844571475287.581},
    {uint64_t{1} << 62, 109932807624882368.21},
  };
  for (const known &v : values) {
    SCOPED_TRACE(v.x);
    // The values run from about 8e4 to 1e17, so the error is taken relative to the reference; one
    // absolute bound could not serve them all.
    double relative = std::fabs(static_cast<double>(logarithmic_integral(v.x)) - v.li) / v.li;
    EXPECT_LT(relative, 1e-12);
  }
}

TEST(SplitRange, PartsCoverTheRangeInOrderWithEqualEstimates)
{
  struct range {
    uint64_t from, to;
    uint32_t parts;
  };
  // {100, 103, 5} asks for more parts than there are numbers: strictly rising ends from 100 to 103
  // are at most four, which makes three parts, not five.
  const range ranges[] = {
    {1000000, 2000000000, 6}, {2, 1000000, 7}, {1000000000000, 1000100000000, 13}, {100, 103, 5}, {5, 6, 1},
  };
  for (const range &r : ranges) {
    SCOPED_TRACE(std::to_string(r.from) + "-" + std::to_string(r.to) + "/" + std::to_string(r.parts));
    std::vector<uint64_t> ends = equal_cost_ends(r.from, r.to, r.parts);
    ASSERT_GE(ends.size(), 2u);
    EXPECT_LE(ends.size(), r.parts + 1u);
    EXPECT_EQ(ends.front(), r.from);
    EXPECT_EQ(ends.back(), r.to);
    for (size_t i = 1; i < ends.size(); i++)
      EXPECT_LT(ends[i - 1], ends[i]);
    // Only wide ranges must give the full number of parts with equal shares. {2, 1000000, 7} spans
    // 999998 and is left out, as are the two tiny ranges.
    if (r.to - r.from > 1000000) {
      ASSERT_EQ(ends.size(), r.parts + 1u);
      double whole = primes_between(r.from, r.to);
      // The tolerance is a millionth of the whole estimate, not of a part: with 13 parts, 1.3e-5
      // of each share.
      for (size_t i = 1; i < ends.size(); i++)
        EXPECT_NEAR(primes_between(ends[i - 1], ends[i]), whole / r.parts, whole * 1e-6);
    }
  }
}

TEST(MergeCover, ContiguousResultsFromTheStartInAnyOrder)
{
  struct layout {
    const char *name;
    uint64_t start;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    uint64_t covered_to;
    std::vector<std::pair<uint64_t, uint64_t>> missing;
  };
  // In "next prime on" the skipped 100 and 200 are not prime, so nothing is missing. In "first
  // part missing" covered_to stays at the start, yet the later gap is listed too.
  const layout layouts[] = {
    {"tiled", 100, {{100, 200}, {200, 300}, {300, 400}}, 400, {}},
    {"reversed", 100, {{300, 400}, {200, 300}, {100, 200}}, 400, {}},
    {"next prime on", 100, {{101, 200}, {201, 300}}, 300, {}},
    {"overlapping", 100, {{100, 250}, {150, 200}, {240, 400}, {100, 120}}, 400, {}},
    {"one gap", 100, {{100, 200}, {300, 400}}, 200, {{200, 300}}},
    {"first part missing", 100, {{200, 300}, {400, 500}}, 100, {{100, 200}, {300, 400}}},
    {"inside another", 100, {{100, 500}, {200, 300}, {600, 700}}, 500, {{500, 600}}},
  };
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<result_part> parts;
    for (auto [from, to] : l.parts)
      parts.push_back({from, to, "f"});
    merge_outcome outcome = cover_of(l.start, parts);
    EXPECT_EQ(outcome.covered_to, l.covered_to);
    EXPECT_EQ(outcome.missing, l.missing);
  }
}

TEST(ToolNumbers, DecimalsWithAnExponentBelow2To62)
{
  struct reading {
    const char *text;
    bool ok;
    uint64_t value;
  };
  // 4611686018427387904 is 2^62 itself, the first value refused, so 4e18 passes and 5e18 does not.
  // The last exponent alone exceeds 32 bits and must not wrap to a small one.
  const reading readings[] = {
    {"0", true, 0}, {"1000000", true, 1000000}, {"25e9", true, 25000000000}, {"4e18", true, 4000000000000000000},
    {"5e18", false, 0}, {"4611686018427387904", false, 0}, {"", false, 0}, {"-5", false, 0}, {"1e", false, 0},
    {"12x", false, 0}, {"1e99999999999", false, 0},
  };
  for (const reading &r : readings) {
    SCOPED_TRACE(r.text);
    uint64_t value = 0;
    EXPECT_EQ(read_number(r.text, &value), r.ok);
    // What a refusal leaves in value is not specified here, so only a success is compared.
    if (r.ok) {
      EXPECT_EQ(value, r.value);
    }
  }
  uint64_t from, to;
  EXPECT_TRUE(read_range("1e6-2e6", &from, &to));
  EXPECT_EQ(from, 1000000u);
  EXPECT_EQ(to, 2000000u);
  EXPECT_FALSE(read_range("2e6-1e6", &from, &to));
  EXPECT_FALSE(read_range("2e6", &from, &to));
}

}   // namespace
