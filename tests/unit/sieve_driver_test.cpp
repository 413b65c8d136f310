// The run driver between a code path and the factors file: batches of any
// size give the same factor lines as single primes, and nothing the timing
// of the prefetch choice finds is recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cpu.h"
#include "driver/prefetch_choice.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "factors/factors.h"
#include "terms/term_list.h"
#include "tests/support/capture.h"
#include "tests/support/exact_arith.h"
#include "tests/support/files.h"
#include "tests/support/fresh_process.h"

namespace {

// A path of batch 3 that hands its batches to the generic path and notes
// their sizes.
std::vector<uint32_t> batch_sizes;
uint32_t test_in_threes(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  batch_sizes.push_back(count);
  return x87_path.test(state, primes, count, hits);
}
const sieve_path threes_path = {"threes", 3, x87_path.setup, test_in_threes, x87_path.release, nullptr};

// A path that claims a hit on position 0 for every prime it is given.
uint32_t hit_always(path_state *, const uint64_t *primes, uint32_t count, sieve_hit *hits)
{
  for (uint32_t k = 0; k < count; k++)
    hits[k] = {primes[k], 0, 0};
  return count;
}
const sieve_path always_path = {"always", 1, x87_path.setup, hit_always, x87_path.release, nullptr};

class SieveDriver : public FreshProcessInDir {
protected:
  std::string factors;
  term_tables tables{};
  void SetUp() override
  {
    FreshProcessInDir::SetUp();
    factors = dir + "/factors.txt";
    cullen = woodall = 1;
    base = 3;
    for (uint32_t n = 10; n < 1000; n += 7) {
      add_term(n, -1);
      add_term(n, +1);
    }
    capture_stdout(prepare_terms);
    factors_file = factors.c_str();
    quiet = 1;
    prefetch_mode = -1;
    tables = prepared_term_tables();
  }

  // The factors file after the primes of low..high went through `path`.
  std::string sieve(const sieve_path &path, uint64_t low, uint64_t high)
  {
    remove(factors.c_str());
    for (sign_index s = 0; s < 2; s++)
      for (uint32_t w = 0; w < (list_length[s] + 31) / 32; w++)
        eliminated_terms[s][w] = 0;
    sieve_worker worker;
    start_worker(&worker, path, &tables);
    for (uint64_t p = low | 1; p <= high; p += 2)
      if (is_prime(p))
        take_prime(&worker, p);
    flush_batch(&worker);
    stop_worker(&worker);
    return read_file(factors);
  }
};

}  // namespace

TEST_F(SieveDriver, BatchesRecordWhatSinglePrimesRecord)
{
  std::string single = sieve(x87_path, 1001, 40010);
  ASSERT_NE(single, "");
  batch_sizes.clear();
  EXPECT_EQ(sieve(threes_path, 1001, 40010), single);
  // Full batches, then the rest at the flush: 4 primes more than a
  // multiple of 3 leave one full batch and one of a single prime.
  uint32_t primes = 0;
  for (uint64_t p = 1001; p <= 40010; p += 2)
    primes += is_prime(p);
  ASSERT_EQ(primes % 3, 1u);
  ASSERT_EQ(batch_sizes.size(), primes / 3 + 1);
  for (size_t i = 0; i + 1 < batch_sizes.size(); i++)
    ASSERT_EQ(batch_sizes[i], 3u) << i;
  EXPECT_EQ(batch_sizes.back(), 1u);
}

#ifdef KELVARIN_AVX2_PATH
// Batches of eight (AVX2) or sixteen (AVX-512), ordered by p and then as
// the generic path orders one prime's hits: the factors file is the generic
// path's byte for byte. The primes up to 2*nmax go to the integer kernel,
// the rest to the fma kernel; the last batch is short.
TEST_F(SieveDriver, WidePathsWriteTheGenericPathsFactorsFile)
{
  std::string generic = sieve(x87_path, 1001, 40010);
  ASSERT_NE(generic, "");
  const struct {
    const sieve_path &path;
    bool available;
  } wide[] = {{avx2_path, has_avx2()}, {avx512_path, has_avx512()}};
  for (const auto &w : wide)
    if (w.available) {
      EXPECT_EQ(sieve(w.path, 1001, 40010), generic) << w.path.name;
    }
}
#endif

TEST_F(SieveDriver, HitsOfThePrefetchTimingAreNotFactors)
{
  // The timing runs (no L2 cache to fit in); a recorded hit would be a
  // false factor, which is fatal.
  child_result r = run_in_child([&] {
    prefetch_mode = 0;
    l2_cache_kb = 0;
    sieve_worker worker;
    start_worker(&worker, always_path, &tables);
    decide_prefetch(always_path, &worker.state);
    stop_worker(&worker);
    exit(factor_count == 0 && prefetch_decision() != 0 ? 0 : 3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(file_exists(factors));
}
