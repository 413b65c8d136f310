// The equal-cost cut of a range against the primes primesieve counts in
// each part: the work units of a split sieve about as many primes each.
#include <gtest/gtest.h>
#include <primesieve.h>

#include <algorithm>

#include "project/split_range.h"

namespace {

TEST(SplitPrimes, EveryPartHoldsAboutAsManyPrimes)
{
  struct range {
    uint64_t from, to;
    uint32_t parts;
    double spread;   // the largest part over the smallest, at most (the primes
                     // themselves spread by some 1/sqrt of their count)
  };
  const range ranges[] = {
    {1000000, 1000000000, 6, 1.001},
    {5000000000, 5050000000, 6, 1.006},
    {1000000000000, 1000001000000, 4, 1.05},
  };
  for (const range &r : ranges) {
    SCOPED_TRACE(std::to_string(r.from) + "-" + std::to_string(r.to));
    std::vector<uint64_t> ends = equal_cost_ends(r.from, r.to, r.parts);
    ASSERT_EQ(ends.size(), r.parts + 1u);
    std::vector<uint64_t> counts;
    for (size_t i = 1; i < ends.size(); i++)
      counts.push_back(primesieve_count_primes(ends[i - 1] + (i > 1 ? 1 : 0), ends[i]));
    auto [least, most] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_LE(static_cast<double>(*most) / static_cast<double>(*least), r.spread);
  }
}

}   // namespace
