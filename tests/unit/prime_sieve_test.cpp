// The prime generator against primesieve. The tests give the generator
// hooks of their own, so that they see every call it makes (with its
// argument).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <primesieve.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/cpu.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "base/tuning.h"
#include "base/bitmap.h"
#include "primes/bit_scan.h"
#include "primes/large_primes.h"
#include "primes/prime_sieve.h"
#include "primes/table_primes.h"
#include "primes/wheel.h"
#include "tests/support/capture.h"

namespace {

// What the generator did, in order: a prime handed to the callback, a
// call of periodic_service with its prime, a call of check_timers.
enum event_kind { handed_event, served_event, timer_event };
struct event {
  event_kind kind;
  uint64_t p;
  bool operator==(const event &) const = default;
};

std::vector<event> events;
std::vector<uint64_t> handed;
std::vector<uint32_t> counts_seen;   // primes_counted() as each service and check saw it
uint32_t timer_calls;
uint32_t raise_on_timer_call;       // 0: never; else raise a request at that call
uint64_t raise_after_prime;         // 0: never; else raise a request in its callback
bool record_events;
volatile sig_atomic_t pending_request;   // the generator's request flag

// The generator of the range running, and the primes that the generators
// of the ranges before it handed over.
const prime_generator *running;
uint32_t handed_before;

// The primes handed over so far by the generators of this process's tests.
uint32_t primes_counted()
{
  return handed_before + (running != nullptr ? running->prime_count : 0);
}

// One range of a generator of its own.
void sieve_range(uint64_t p0, uint64_t p1, const prime_hooks &hooks)
{
  prime_generator generator;
  running = &generator;
  prime_sieve(generator, p0, p1, hooks);
  running = nullptr;
  handed_before += generator.prime_count;
}

// The first and last prime of each run handed over.
std::vector<std::pair<uint64_t, uint64_t>> runs;

void collect(void *, const uint64_t *p, uint32_t n)
{
  EXPECT_GT(n, 0u);
  runs.push_back({p[0], p[n - 1]});
  for (uint32_t i = 0; i < n; i++) {
    handed.push_back(p[i]);
    if (record_events)
      events.push_back({handed_event, p[i]});
    if (p[i] == raise_after_prime)
      pending_request = 1;
  }
}

void count_timer_check(void *)
{
  timer_calls++;
  counts_seen.push_back(primes_counted());
  if (record_events)
    events.push_back({timer_event, 0});
  if (timer_calls == raise_on_timer_call)
    pending_request = 1;
}

void serve(void *, uint64_t p)
{
  events.push_back({served_event, p});
  counts_seen.push_back(primes_counted());
  pending_request = 0;
}

const prime_hooks collect_hooks = {collect, serve, count_timer_check, &pending_request, nullptr};

void reset_observations()
{
  events.clear();
  handed.clear();
  runs.clear();
  counts_seen.clear();
  timer_calls = 0;
  raise_on_timer_call = 0;
  raise_after_prime = 0;
  record_events = false;
  pending_request = 0;
}

// The odd primes P0 <= p <= P1, by primesieve.
std::vector<uint64_t> reference_primes(uint64_t p0, uint64_t p1)
{
  std::vector<uint64_t> primes;
  primesieve::generate_primes(p0 < 3 ? 3 : p0, p1, &primes);
  return primes;
}

// One range of the generator: init with `init_p1`, sieve p0..p1.
std::vector<uint64_t> generate(uint64_t init_p1, uint64_t p0, uint64_t p1)
{
  reset_observations();
  init_prime_sieve(init_p1);
  sieve_range(p0, p1, collect_hooks);
  fini_prime_sieve();
  return handed;
}

// The segmented phase checks the timers once per run of positions: a run
// starts at a prime's bit and covers the next positions_per_check positions of the
// segment. For each check, the last prime handed over before it.
std::vector<uint64_t> expected_segment_checks(const std::vector<uint64_t> &primes, uint64_t base)
{
  uint64_t span = 2 * static_cast<uint64_t>(sieve_bitmap_bits);
  std::vector<uint64_t> checks;
  uint64_t segment = UINT64_MAX, run_end = 0, last = 0;
  for (uint64_t p : primes) {
    if (p <= base)
      continue;
    uint64_t s = (p - base - 1) / span;
    uint64_t bit = (p - base - 1 - s * span) / 2;
    if (s != segment || bit >= run_end) {
      if (last != 0)
        checks.push_back(last);
      segment = s;
      run_end = bit + positions_per_check;
    }
    last = p;
  }
  if (last != 0)
    checks.push_back(last);
  return checks;
}

// The same from what the generator did: the prime before each check, for
// the checks after the first prime above `base`.
std::vector<uint64_t> observed_segment_checks(uint64_t base)
{
  std::vector<uint64_t> checks;
  uint64_t last = 0;
  for (const event &e : events) {
    if (e.kind == handed_event)
      last = e.p;
    else if (e.kind == timer_event && last > base)
      checks.push_back(last);
  }
  return checks;
}

// Segments as a run on this machine's default L2 size would have them.
class RunSizedSegments : public ::testing::Environment {
  void SetUp() override { choose_sieve_bitmap(1); }
};
[[maybe_unused]] const ::testing::Environment *const run_sized_segments =
  ::testing::AddGlobalTestEnvironment(new RunSizedSegments);

constexpr uint64_t two_32 = UINT64_C(1) << 32;
constexpr uint64_t two_62 = UINT64_C(1) << 62;

} // namespace

TEST(PrimeTableCapacity, BoundsTheOddPrimesBelowX)
{
  // Tight at 230390: one entry more than the odd primes below it.
  uint64_t odd_primes_below = primesieve::count_primes(3, 230389);
  EXPECT_EQ(prime_table_capacity(230390), odd_primes_below + 1);
  // Every x up to 10^6, counting the odd primes below x as x grows.
  std::vector<uint64_t> primes = reference_primes(3, 1000000);
  uint32_t below = 0;
  size_t next = 0;
  for (uint32_t x = 3; x <= 1000000; x++) {
    while (next < primes.size() && primes[next] < x) {
      below++;
      next++;
    }
    ASSERT_GE(prime_table_capacity(x), below) << x;
  }
  // And sampled up to the largest square-root limit, 2^31 + 1.
  for (uint64_t x = 1000003; x <= (UINT64_C(1) << 31) + 1; x = x * 3 / 2 + 1)
    ASSERT_GE(prime_table_capacity(static_cast<uint32_t>(x)), primesieve::count_primes(3, x - 1)) << x;
  EXPECT_GE(prime_table_capacity((UINT32_C(1) << 31) + 1), primesieve::count_primes(3, UINT64_C(1) << 31));
}

TEST(BitScan, SetRangesAndScanToTheSentinel)
{
  struct range_case {
    uint32_t first, last;
  };
  const range_case cases[] = {
    {0, 0}, {5, 5}, {31, 31}, {31, 32}, {1, 30}, {0, 95}, {3, 64}, {33, 94},
  };
  for (const range_case &c : cases) {
    uint32_t bitmap[4] = {0, 0, 0, 0xFFFFFFFFu};   // 96 bits and the sentinel
    set_bit_range(bitmap, c.first, c.last);
    for (uint32_t k = 0; k < 96; k++)
      ASSERT_EQ(bit_is_set(bitmap, k), k >= c.first && k <= c.last) << c.first << ".." << c.last << " bit " << k;
    EXPECT_EQ(first_set_bit(bitmap), c.first);
    EXPECT_EQ(next_set_bit(bitmap, c.first + 1), c.last > c.first ? c.first + 1 : 96);
    EXPECT_EQ(next_set_bit(bitmap, c.last + 1), 96u);   // the sentinel's first bit
  }
}

TEST(WheelStrike, ClearsExactlyTheMultiplesAcrossBlocksOfAnySize)
{
  // A segment of 30 numbers per byte from lo, struck by one prime in
  // blocks of uneven sizes (as the blocks and segments of the generator cut
  // it), against the multiples counted out: primes of every class mod 30,
  // with quotients of 0 to 3 (rounds shorter than the offsets' carries) and
  // larger ones, from segment starts in every phase.
  const uint32_t primes[] = {7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79,
                             83, 89, 97, 101, 103, 107, 109, 113, 127, 641, 1201, 4099, 65537};
  const uint64_t starts[] = {0, 30, 990, 30 * 1000003, 4000000000000000020u};
  const uint32_t cuts[] = {1, 7, 8, 64, 97, 300, 1000, 2501};
  const uint32_t bytes = 20000;
  for (uint32_t p : primes)
    for (uint64_t lo : starts) {
      std::vector<uint8_t> segment(bytes, 0xFF);
      wheel_position at = wheel_first(p, lo);
      ASSERT_LT(at.byte, uint64_t{bytes});
      uint32_t byte = static_cast<uint32_t>(at.byte), index = at.index;
      for (uint32_t done = 0, c = 0; done < bytes; c++) {
        uint32_t n = std::min(cuts[(c + p) % 8], bytes - done);
        strike_wheel_prime(segment.data() + done, n, byte, index, wheel_form(p));
        done += n;
      }
      for (uint32_t i = 0; i < bytes; i++)
        for (uint32_t j = 0; j < 8; j++) {
          uint64_t v = lo + 30 * static_cast<uint64_t>(i) + wheel_residue[j];
          bool struck = v % p == 0 && v >= lo;
          ASSERT_EQ((segment[i] >> j & 1) == 0, struck) << p << " from " << lo << ": " << v;
        }
    }
}

TEST(TablePrimes, StrikeExactlyTheirMultiplesFromAnySegmentStart)
{
  // The table primes above the small ones strike a segment from its start
  // alone, each from its first multiple found afresh: against the
  // multiples counted out. Consecutive primes from 2^16 (several batches,
  // primes of every class) and a spread up to 2^25, in segments from one
  // byte to a 2 MB segment of a 1 MB L2 (where the smallest primes take
  // more multiples than the unrolled strikes: many rounds of 8, which
  // start and end at any residue of k), from starts near
  // 30, 2^32, 2^50 and 2^62, and from starts where the first prime's
  // multiple is the segment's first number or the number just before it.
  std::vector<uint64_t> listed = reference_primes(65537, 72000);
  // And the next 8 primes beyond every 3% up to 2^25, so that each number
  // of multiples that a segment may hold has primes at its bound.
  for (double x = 72000; x < 33554000; x *= 1.03) {
    std::vector<uint64_t> next = reference_primes(static_cast<uint64_t>(x), static_cast<uint64_t>(x) + 2000);
    listed.insert(listed.end(), next.begin(), next.begin() + 8);
  }
  listed.push_back(33554393);   // the largest below 2^25
  std::vector<uint32_t> primes(listed.begin(), listed.end());
  ASSERT_TRUE(std::is_sorted(primes.begin(), primes.end()));
  const uint64_t p = primes[0];
  // lo with p*k = lo + 1 (d = 1) or lo - 1 (d = 29) for the least such k
  // from k0 on: p*k = d mod 30.
  auto start_beside = [&](uint64_t k0, uint32_t d) {
    uint64_t k = k0;
    while (p * k % 30 != d)
      k++;
    return d == 1 ? p * k - 1 : p * k + 1;
  };
  const uint64_t starts[] = {30,
                             ((UINT64_C(1) << 32) - 40000) / 30 * 30,
                             (UINT64_C(1) << 50) / 30 * 30,
                             (two_62 - 3000000) / 30 * 30,
                             start_beside(1000000, 1),
                             start_beside(1000000, 29),
                             start_beside(two_62 / p - 100, 1),
                             start_beside(two_62 / p - 100, 29)};
  const uint32_t sizes[] = {1, 8, 2000, 32768, 40000, 100003, 2097152};
  for (uint64_t lo : starts)
    for (uint32_t bytes : sizes) {
      ASSERT_EQ(lo % 30, 0u);
      std::vector<uint8_t> segment(bytes, 0xFF), want(bytes, 0xFF);
      strike_table_primes(segment.data(), bytes, lo, primes.data(), static_cast<uint32_t>(primes.size()));
      const uint64_t end = lo + 30 * static_cast<uint64_t>(bytes);
      for (uint64_t q : primes)
        for (uint64_t v = (lo + q - 1) / q * q; v < end; v += q)
          if (v % 2 != 0 && v % 3 != 0 && v % 5 != 0)
            want[(v - lo) / 30] &= static_cast<uint8_t>(~(1u << wheel.index_of[(v - lo) % 30]));
      for (uint32_t i = 0; i < bytes; i++)
        ASSERT_EQ(segment[i], want[i]) << "from " << lo << ", " << bytes << " bytes: byte " << i;
    }
}

TEST(LargePrimes, MarkExactlyTheirMultiplesInAWindow)
{
  // The sieving primes above the table, found for the window and each
  // marking its multiples q*k (k prime to 210) from its first one in the
  // window: against the multiples counted out, for every prime from the
  // table's end up to the square root of the window's end. The window
  // sizes give the primes near 2^52 (2^25 to 2^26) from one to more than
  // a dozen multiples each, so that every count of marks that the primes
  // may take has primes on both sides of its bound; near 2^62 the primes
  // reach 2^31, where the quotients of the first multiples are largest.
  // Marked whole, and in chunks by three threads at once (as threads mark
  // a shared window, region by region under the regions' locks), alike;
  // the windows end inside a region, one byte into one, and at a region's
  // end.
  struct window_case {
    uint64_t base;
    uint32_t bytes;
  };
  const uint64_t two_52 = UINT64_C(1) << 52;
  const window_case cases[] = {
    {two_52 / 30 * 30, 1200000},    // one or two multiples each
    {two_52 / 30 * 30 + 30, 2500000},
    {two_52 / 30 * 30 - 300000000, 7000000},   // two to five
    {two_52 / 30 * 30 + 900, 13000000},        // four to more than a dozen
    {two_52 / 30 * 30 + 60, 2 * window_region_bytes},
    {two_52 / 30 * 30 + 90, window_region_bytes + 1},
    {(two_62 - 1000000000) / 30 * 30, 200000},
  };
  for (const window_case &c : cases) {
    const uint64_t end = c.base + 30 * uint64_t{c.bytes};   // one beyond the window
    init_prime_sieve(end - 1);
    ASSERT_NE(large_sieve_root, 0u);
    std::vector<uint8_t> want(c.bytes, 0xFF);
    primesieve::iterator it(sieve_table_limit);
    for (uint64_t q = it.next_prime(); q <= large_sieve_root; q = it.next_prime())
      for (uint64_t k = (c.base + q - 1) / q; k * q < end; k++)
        if (k % 2 != 0 && k % 3 != 0 && k % 5 != 0 && k % 7 != 0)
          want[(k * q - c.base) / 30] &= static_cast<uint8_t>(~(1u << wheel.index_of[k * q % 30]));
    large_prime_finder finder;
    start_large_primes(finder);
    std::vector<uint8_t> whole(c.bytes, 0xFF), chunked(c.bytes, 0xFF);
    mark_large_primes(finder, whole.data(), c.base, c.bytes);
    stop_large_primes(finder);
    const uint32_t chunks = large_prime_chunks(c.base, c.bytes);
    std::vector<std::mutex> region_locks(window_regions(c.bytes));
    std::atomic<uint32_t> next_chunk{0};
    std::vector<std::thread> markers;
    for (int t = 0; t < 3; t++)
      markers.emplace_back([&] {
        large_prime_finder own;
        start_large_primes(own);
        for (uint32_t chunk; (chunk = next_chunk.fetch_add(1)) < chunks;)
          mark_large_prime_chunk(own, chunked.data(), region_locks.data(), c.base, c.bytes, chunks - 1 - chunk);
        stop_large_primes(own);
      });
    for (std::thread &m : markers)
      m.join();
    fini_prime_sieve();
    for (uint32_t i = 0; i < c.bytes; i++) {
      ASSERT_EQ(whole[i], want[i]) << "from " << c.base << ", " << c.bytes << " bytes: byte " << i;
      ASSERT_EQ(chunked[i], want[i]) << "in " << chunks << " chunks from " << c.base << ": byte " << i;
    }
  }
}

TEST(InitPrimeSieve, SmallestTables)
{
  init_prime_sieve(9);                  // P1 < 10: as for 10
  EXPECT_EQ(std::vector<uint32_t>(sieve_primes, sieve_primes + sieve_prime_count), std::vector<uint32_t>({3}));
  fini_prime_sieve();
  init_prime_sieve(100);                // sqrt_limit 11
  EXPECT_EQ(std::vector<uint32_t>(sieve_primes, sieve_primes + sieve_prime_count), std::vector<uint32_t>({3, 5, 7}));
  fini_prime_sieve();
}

TEST(InitPrimeSieve, TableHoldsEveryOddPrimeUpToTheSquareRootOrTheLimit)
{
  // Around squares of primes and powers of two; then ends whose square
  // roots pass the table's limit, where the table stops at the limit and
  // the root is kept for the primes above it.
  const uint64_t ends[] = {120, 121, 122, 1000, 1000000, 49 * 49 - 1, two_32 - 1, two_32,
                           (UINT64_C(1) << 50) - 1, UINT64_C(1) << 50, (UINT64_C(1) << 50) + 1,
                           100000007ull * 100000007ull, two_62 - 1};
  for (uint64_t p1 : ends) {
    init_prime_sieve(p1);
    uint64_t root = 1;
    while ((root + 1) * (root + 1) <= p1)
      root++;
    bool beyond = root >= sieve_table_limit;
    std::vector<uint64_t> want = reference_primes(3, beyond ? sieve_table_limit : root);
    std::vector<uint64_t> got(sieve_primes, sieve_primes + sieve_prime_count);
    // Exactly the odd primes up to floor(sqrt(P1)), perhaps with the next
    // one when it lies just above; or those below the limit.
    ASSERT_GE(got.size(), want.size()) << p1;
    EXPECT_EQ(std::vector<uint64_t>(got.begin(), got.begin() + static_cast<long>(want.size())), want) << p1;
    EXPECT_LE(got.size(), want.size() + (beyond ? 0 : 1)) << p1;
    if (got.size() > want.size()) {
      EXPECT_LE(got.back(), root + 2) << p1;
    }
    EXPECT_EQ(large_sieve_root, beyond ? root : 0) << p1;
    fini_prime_sieve();
  }
}

TEST(InitPrimeSieve, BitmapSizeFromTheL2CacheIsFixedByTheFirstChoice)
{
  struct size_case {
    uint32_t l2_kb, bits;
    const char *line;
  };
  const size_case cases[] = {
    {1, min_segment_bits, "Using 8Kb for the Sieve of Eratosthenes bitmap.\n"},        // raised to the minimum
    {16, 65536, "Using 8Kb for the Sieve of Eratosthenes bitmap.\n"},
    {17, 69632, "Using 8Kb for the Sieve of Eratosthenes bitmap.\n"},
    {256, 1048576, "Using 128Kb for the Sieve of Eratosthenes bitmap.\n"},
    {4096, 16777216, "Using 2048Kb for the Sieve of Eratosthenes bitmap.\n"},
    {8192, max_segment_bits, "Using 2048Kb for the Sieve of Eratosthenes bitmap.\n"},   // capped
  };
  uint32_t saved_bits = sieve_bitmap_bits, saved_l2 = l2_cache_kb;
  int saved_verbose = verbose;
  for (const size_case &c : cases) {
    sieve_bitmap_bits = 0;
    l2_cache_kb = c.l2_kb;
    verbose = 1;
    std::string first = capture_stdout([] { choose_sieve_bitmap(1); init_prime_sieve(1000); fini_prime_sieve(); });
    l2_cache_kb = 512;
    std::string second = capture_stdout([] { choose_sieve_bitmap(1); init_prime_sieve(1000); fini_prime_sieve(); });
    EXPECT_EQ(sieve_bitmap_bits, c.bits) << c.l2_kb;
    EXPECT_EQ(first, c.line);
    EXPECT_EQ(second, "");
  }
  sieve_bitmap_bits = 0;
  verbose = 0;
  EXPECT_EQ(capture_stdout([] { choose_sieve_bitmap(1); init_prime_sieve(1000); fini_prime_sieve(); }), "");
  sieve_bitmap_bits = saved_bits;
  l2_cache_kb = saved_l2;
  verbose = saved_verbose;
}

TEST(PrimeSieve, WindowBitmapFailureNamesIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#endif
  init_prime_sieve(1000);   // fixes the segment size here as in the child
  fini_prime_sieve();
  child_result child = run_in_child([] {
    // Room for the tables, not for a window near 2^62: one of 128 MB,
    // larger than any free space that earlier tests of this process may
    // have left in the heap.
    init_prime_sieve(two_62 - 1);
    unsigned long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1)
      exit(2);
    fclose(statm);
    rlim_t room = static_cast<rlim_t>(pages) * 4096 + (8u << 20);
    rlimit limit = {room, room};
    setrlimit(RLIMIT_AS, &limit);
    large_window_bytes = UINT32_C(1) << 27;
    sieve_range(two_62 - 1000, two_62 - 1, collect_hooks);
  });
  EXPECT_EQ(child.exit_code, 1);
  // Whole segments: a little less than asked for.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(child.out, m, std::regex("ERROR: Failed to allocate ([0-9]+) Kb for Sieve of Eratosthenes bitmap\\.")))
      << child.out;
  EXPECT_LE(std::stoul(m[1]), 131072u);
  EXPECT_GE(std::stoul(m[1]), 131072u - wheel_segment_bytes(sieve_bitmap_bits) / 1024 - 1);
}

// The exact sequence handed over, range by range.
TEST(PrimeSieve, HandsOverExactlyThePrimesOfTheRange)
{
  init_prime_sieve(1000000);   // fixes the bitmap size for all later tests
  fini_prime_sieve();
  uint64_t largest_1e10;       // the largest sieving prime for P1 = 10^10
  init_prime_sieve(10000000000u);
  largest_1e10 = sieve_primes[sieve_prime_count - 1];
  fini_prime_sieve();
  uint64_t span = 2 * static_cast<uint64_t>(sieve_bitmap_bits);

  struct range_case {
    uint64_t init_p1, p0, p1;
    const char *why;
  };
  const range_case cases[] = {
    {9, 0, 9, "P1 < 10: table {3}, then one segment"},
    {3, 0, 3, "only 3"},
    {100, 0, 100, "P1 = 100"},
    {100, 2, 100, "P0 = 2: 2 is never handed over"},
    {100, 3, 97, "P0 = 3, P1 prime"},
    {1000, 1, 1000, "P0 = 1"},
    {200, 0, 200, "table 3 ... 13: the first segment starts at 14"},
    {250, 14, 250, "P0 = 14"},
    {250, 15, 250, "P0 = 15, a multiple of 3 and 5"},
    {100000, 1000, 5000, "even P0"},
    {100000, 1009, 7919, "prime P0 and prime P1"},
    {100000, 1010, 7918, "neither end prime"},
    {10000000000u, 1000, 60000, "inside the table"},
    {10000000000u, 3, largest_1e10, "up to the largest sieving prime"},
    {10000000000u, largest_1e10, largest_1e10 + 1000000, "from the largest sieving prime"},
    {10000000000u, largest_1e10 + 1, largest_1e10 + 1000000, "just above the largest sieving prime"},
    {10000000000u, largest_1e10 + 2, largest_1e10 + 1000000, "two above it"},
    {1000000000000u, 1000000000, 1000000000 + 3 * span + 12345, "several segments, last one cut"},
    {1000000000000u, 5000000, 7000000, "P1 below the one of the table"},
    {two_32 + 2000000, two_32 - 2000000, two_32 + 2000000, "across 2^32"},
    {two_32 + 2000000, two_32 + 15, two_32 + 2000000, "P0 above 2^32"},
  };
  for (const range_case &c : cases) {
    std::vector<uint64_t> got = generate(c.init_p1, c.p0, c.p1);
    std::vector<uint64_t> want = reference_primes(c.p0, c.p1);
    ASSERT_EQ(got.size(), want.size()) << c.why;
    EXPECT_EQ(got, want) << c.why;
  }
}

TEST(PrimeSieve, LargeSievingPrimesPassFromBucketToBucket)
{
  // Sieving primes beyond a segment's span of numbers strike from buckets;
  // over enough segments every bucket of the ring is used more than once.
  // The segment length is set here as the first init would set it from the
  // L2 size: the smallest, one that is no power of two, and the default
  // of a 256 KB L2. The ranges start where such primes take part.
  uint32_t saved_bits = sieve_bitmap_bits;
  struct bucket_case {
    uint32_t bits;
    uint64_t init_p1, p0;
    uint32_t segments;   // of the generator, 30 numbers a byte
  };
  const bucket_case cases[] = {
    {65536, 10000000000000u, 10000000000000u, 34},            // primes from 1966080 to 3.2*10^6, ring of 16
    {69632, 10000000000000u, 9999999000001u, 34},             // 17 KB of L2: divisions, not shifts
    {69632, 100000000000000u, 3000000, 4},                    // activated while the range goes on
    {200704, 100000000000000u, 100000000000000u, 33},         // 49 KB: bits * (1.0/bits) < 1 in doubles
    {1048576, 10000000000000000u, 10000000000000000u, 10},    // primes up to the table's end, 2^25
  };
  for (const bucket_case &c : cases) {
    sieve_bitmap_bits = c.bits;
    uint64_t p1 = c.p0 + 30 * static_cast<uint64_t>(wheel_segment_bytes(c.bits)) * c.segments + 99;
    std::vector<uint64_t> got = generate(std::max(c.init_p1, p1), c.p0, p1);
    std::vector<uint64_t> want = reference_primes(c.p0, p1);
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
      i++;
    ASSERT_EQ(i, want.size()) << c.bits << " bits from " << c.p0 << ": "
                              << (i < got.size() ? got[i] : 0) << " for " << (i < want.size() ? want[i] : 0);
    ASSERT_EQ(got.size(), want.size()) << c.bits << " bits from " << c.p0;
  }
  sieve_bitmap_bits = saved_bits;
}

TEST(PrimeSieve, WindowsOneAfterAnotherEachStartAfresh)
{
  // A worker thread sieves window after window, each a range of its own
  // that ends anywhere in a segment: the last segment is sieved only as far
  // as the window reaches, and a sieving prime whose first multiple lies
  // beyond the window never enters a bucket. The windows together must
  // give exactly the primes of the whole range.
  uint32_t saved_bits = sieve_bitmap_bits;
  const uint64_t span = 2 * 65536;
  struct windows_case {
    uint64_t init_p1, p0, width;
    uint32_t windows;
    const char *why;
  };
  const windows_case cases[] = {
    {1000000000000u, 1000000000000u - 77, 1001, 40, "windows far shorter than a segment, ending inside a word"},
    {1000000000000u, 999999000001u, 3 * span / 2 + 7, 9, "a segment and a half: every other window ends mid-segment"},
    {1000000000000u, 999999000000u, span, 6, "exactly a segment"},
    {1000000000000u, 999999000000u, span + 1, 6, "a segment and one number"},
    // 65537 * 65539: only the two bucket primes strike the window's last
    // number, each there with its first multiple.
    {10000000000u, 4295229443u - 5000, 5001, 1, "the last number struck by bucket primes alone"},
    {100000000000000u, 3000000, 1000003, 5, "sieving primes join as the windows go up"},
    // Primes from 30 * 65536 on wait in buckets: each window starts them
    // afresh, and ends inside a segment.
    {10000000000000u, 10000000000000u - 77, 3 * 983040 + 7, 6, "bucket primes in windows of a segment and a half"},
  };
  sieve_bitmap_bits = 65536;
  for (const windows_case &c : cases) {
    reset_observations();
    init_prime_sieve(c.init_p1);
    for (uint32_t i = 0; i < c.windows; i++)
      sieve_range(c.p0 + i * c.width, c.p0 + (i + 1) * c.width - 1, collect_hooks);
    fini_prime_sieve();
    std::vector<uint64_t> want = reference_primes(c.p0, c.p0 + c.windows * c.width - 1);
    size_t i = 0;
    while (i < handed.size() && i < want.size() && handed[i] == want[i])
      i++;
    ASSERT_EQ(i, want.size()) << c.why << ": " << (i < handed.size() ? handed[i] : 0) << " for "
                              << (i < want.size() ? want[i] : 0);
    ASSERT_EQ(handed.size(), want.size()) << c.why;
  }
  sieve_bitmap_bits = saved_bits;
}

TEST(PrimeSieve, PrimesAboveTheTableMarkWholeWindows)
{
  // Above 2^50 the sieving primes beyond the table are found afresh for
  // each window of segments and mark it whole. Small segments and windows
  // here, so that a range spans many windows.
  uint32_t saved_bits = sieve_bitmap_bits, saved_window = large_window_bytes;
  const uint64_t two_50 = UINT64_C(1) << 50, two_52 = UINT64_C(1) << 52;
  const uint64_t span = 2 * 65536;   // numbers per segment
  struct window_case {
    uint32_t window_bytes;
    uint64_t init_p1, p0, p1;
    const char *why;
  };
  // Room for whole segments: the window starts up to 29 numbers below the
  // first one.
  auto segments = [&](uint64_t count) { return static_cast<uint32_t>(count * span / 30 + 2); };
  const window_case cases[] = {
    {segments(3), two_52, two_52 - 12 * span, two_52 + 12 * span + 999, "several windows, the last one cut"},
    {100, two_52, two_52 - 3 * span, two_52 + 2 * span, "windows of one segment at the least"},
    {segments(7) / 2, two_50 + 100000000, two_50 - 9 * span - 11, two_50 + 9 * span,
     "no whole number of segments; across 2^50, where the primes above the table join"},
    {segments(960), two_52 + 300000000, two_52, two_52 + 2 * 960 * span - 5 * span,
     "windows longer than twice the large primes: several multiples each"},
  };
  sieve_bitmap_bits = 65536;
  for (const window_case &c : cases) {
    large_window_bytes = c.window_bytes;
    std::vector<uint64_t> got = generate(c.init_p1, c.p0, c.p1);
    std::vector<uint64_t> want = reference_primes(c.p0, c.p1);
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
      i++;
    ASSERT_EQ(i, want.size()) << c.why << ": " << (i < got.size() ? got[i] : 0) << " for "
                              << (i < want.size() ? want[i] : 0);
    ASSERT_EQ(got.size(), want.size()) << c.why;
  }
  sieve_bitmap_bits = saved_bits;
  large_window_bytes = saved_window;
}

TEST(PrimeSieve, EndsJustBelowTwoTo62)
{
  // Sieving primes up to 2^31: 2 million in the table, 103 million found
  // for the window, allocated at its whole default size.
  const uint64_t p1 = two_62 - 1, p0 = two_62 - 400000;
  std::vector<uint64_t> got = generate(p1, p0, p1);
  EXPECT_EQ(got, reference_primes(p0, p1));
  EXPECT_EQ(got.back(), two_62 - 57);
}

TEST(PrimeSieve, CountsThePrimesHandedOver)
{
  uint32_t before = primes_counted();
  std::vector<uint64_t> got = generate(1000000, 3, 1000000);
  EXPECT_EQ(primes_counted() - before, got.size());
  EXPECT_EQ(got.size(), 78497u);   // pi(10^6) without 2
}

TEST(PrimeSieve, TimerChecksPerTableChunkAndPerPositionRun)
{
  init_prime_sieve(1000000000000u);    // 78497 table primes: 10 chunks of 8192
  ASSERT_EQ(sieve_prime_count, 78497u);
  ASSERT_EQ(78497 / table_chunk_primes + 1, 10u);
  uint64_t largest = sieve_primes[sieve_prime_count - 1];
  fini_prime_sieve();
  uint64_t span = 2 * static_cast<uint64_t>(sieve_bitmap_bits);

  // The whole table, then segments; the count at the first segment prime
  // tells the phases apart.
  const uint64_t p1 = largest + 3 * span + 777;
  reset_observations();
  record_events = true;
  init_prime_sieve(1000000000000u);
  sieve_range(3, p1, collect_hooks);
  fini_prime_sieve();
  uint32_t at_first_segment_prime = 0;
  for (const event &e : events) {
    if (e.kind == timer_event)
      at_first_segment_prime++;
    if (e.kind == handed_event && e.p > largest)
      break;
  }
  EXPECT_EQ(at_first_segment_prime, 10u);
  std::vector<uint64_t> checks = expected_segment_checks(reference_primes(3, p1), largest + 1);
  EXPECT_EQ(observed_segment_checks(largest + 1), checks);
  EXPECT_EQ(timer_calls, 10 + checks.size());
  EXPECT_GT(checks.size(), 3 * (span / 2 / positions_per_check));   // several runs per segment

  // A range that ends inside the table: only the chunks handed over whole.
  uint64_t inside;
  init_prime_sieve(1000000000000u);
  inside = sieve_primes[2 * table_chunk_primes + 5];
  fini_prime_sieve();
  generate(1000000000000u, 3, inside);
  EXPECT_EQ(timer_calls, 2u);
  // Starting above the table: no chunk calls at all, segment runs only.
  const uint64_t p0 = 5000000000u;
  reset_observations();
  record_events = true;
  init_prime_sieve(1000000000000u);
  sieve_range(p0, p0 + 2 * span, collect_hooks);
  fini_prime_sieve();
  checks = expected_segment_checks(reference_primes(p0, p0 + 2 * span), p0 & ~UINT64_C(1));
  EXPECT_EQ(observed_segment_checks(0), checks);
  EXPECT_EQ(timer_calls, checks.size());
}

TEST(PrimeSieve, PendingServiceGetsThePrimeBeforeTheCallback)
{
  // A request raised in the callback of one prime is served with the next
  // prime, before that prime's callback; one raised by a timer check is
  // served with the prime after the check.
  reset_observations();
  record_events = true;
  raise_after_prime = 1009;
  raise_on_timer_call = 1;            // the check after the first table chunk
  init_prime_sieve(1000000000000u);
  uint64_t after_chunk = sieve_primes[167 + table_chunk_primes];   // 1009 is the 167th odd prime
  ASSERT_EQ(sieve_primes[167], 1009u);
  sieve_range(1000, 200000, collect_hooks);
  fini_prime_sieve();

  std::vector<event> served;
  for (size_t i = 0; i < events.size(); i++)
    if (events[i].kind == served_event) {
      served.push_back(events[i]);
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], (event{handed_event, events[i].p}));   // its own prime next
    }
  EXPECT_EQ(served, (std::vector<event>{{served_event, 1013}, {served_event, after_chunk}}));

  // A request already pending at the start is served with the first prime.
  reset_observations();
  record_events = true;
  pending_request = 1;
  init_prime_sieve(100000);
  sieve_range(50000, 60000, collect_hooks);
  fini_prime_sieve();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (event{served_event, 50021}));
  EXPECT_EQ(events[1], (event{handed_event, 50021}));
}

TEST(PrimeSieve, SegmentsServeAsTheTableDoesAndEveryHookSeesTheCount)
{
  // From the table's last primes into the segments: a request raised in
  // the callback of a segment prime is served with the first prime after
  // that prime's run, and one raised by a segment's timer check with the
  // next prime, each before its callback; every service and check sees in
  // primes_counted() each prime handed over before it, though the segments
  // count whole runs; and the segments hand their primes over in runs.
  init_prime_sieve(1000000000000u);
  const uint64_t largest = sieve_primes[sieve_prime_count - 1];
  fini_prime_sieve();
  const uint64_t span = 2 * static_cast<uint64_t>(sieve_bitmap_bits);
  const uint64_t p0 = largest - 1000, p1 = largest + span + 12345;
  const std::vector<uint64_t> primes = reference_primes(p0, p1);
  // The raiser lies halfway between two timer checks, so that only the
  // end of its run can make the request served before the next check.
  const std::vector<uint64_t> checks = expected_segment_checks(primes, largest + 1);
  ASSERT_GT(checks.size(), 5u);
  const uint64_t raiser = *std::upper_bound(primes.begin(), primes.end(), checks[4] + (checks[5] - checks[4]) / 2);

  reset_observations();
  record_events = true;
  raise_after_prime = raiser;
  raise_on_timer_call = 3;   // the second check of the segments
  const uint32_t before = primes_counted();
  init_prime_sieve(1000000000000u);
  sieve_range(p0, p1, collect_hooks);
  fini_prime_sieve();
  EXPECT_EQ(handed, primes);

  std::vector<uint64_t> served;
  uint32_t handed_so_far = 0, hook = 0, timers = 0;
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind == handed_event) {
      handed_so_far++;
      continue;
    }
    ASSERT_LT(hook, counts_seen.size());
    EXPECT_EQ(counts_seen[hook++] - before, handed_so_far) << "hook " << i << " of the events";
    if (events[i].kind == timer_event && ++timers == 3) {
      ASSERT_LT(i + 2, events.size());
      EXPECT_EQ(events[i + 1].kind, served_event);
      EXPECT_GT(events[i + 1].p, largest);
    }
    if (events[i].kind == served_event) {
      served.push_back(events[i].p);
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], (event{handed_event, events[i].p}));   // its own prime next
    }
  }
  EXPECT_EQ(hook, counts_seen.size());
  auto raisers_run = std::find_if(runs.begin(), runs.end(), [&](auto r) { return r.first <= raiser && raiser <= r.second; });
  ASSERT_NE(raisers_run, runs.end());
  const uint64_t after_run = *std::upper_bound(primes.begin(), primes.end(), raisers_run->second);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_TRUE(served[0] == after_run || served[1] == after_run);
  EXPECT_LT(runs.size(), primes.size() / 10);
  EXPECT_EQ(primes_counted() - before, primes.size());
}

namespace {

// The primes that a generator of its own hands over, each check hook of it
// running a range on a second generator of the same thread, one check's
// part of `inner` at a time.
struct nested_ranges {
  prime_generator *outer_generator, *inner_generator;
  std::vector<uint64_t> outer, inner;
  uint64_t inner_next, inner_end, inner_step;
};

void take_outer(void *context, const uint64_t *p, uint32_t n)
{
  auto *r = static_cast<nested_ranges *>(context);
  r->outer.insert(r->outer.end(), p, p + n);
}

void take_inner(void *context, const uint64_t *p, uint32_t n)
{
  auto *r = static_cast<nested_ranges *>(context);
  r->inner.insert(r->inner.end(), p, p + n);
}

void no_hook(void *) {}
void no_service_hook(void *, uint64_t) {}

void run_inner_part(void *context)
{
  auto *r = static_cast<nested_ranges *>(context);
  if (r->inner_next > r->inner_end)
    return;
  const uint64_t to = std::min(r->inner_end, r->inner_next + r->inner_step - 1);
  static volatile sig_atomic_t none = 0;
  const prime_hooks inner_hooks = {take_inner, no_service_hook, no_hook, &none, r};
  prime_sieve(*r->inner_generator, r->inner_next, to, inner_hooks);
  r->inner_next = to + 1;
}

}   // namespace

TEST(PrimeGenerator, TwoInOneThreadEachKeepTheirOwnState)
{
  // Two generators live in one thread: the second sieves its range in
  // parts from inside the first one's checks, while the first stands in
  // mid-segment with its slots, buckets and large primes' finder in use.
  // Both must hand over exactly the primes of their ranges.
  uint32_t saved_bits = sieve_bitmap_bits, saved_window = large_window_bytes;
  const uint64_t two_52 = UINT64_C(1) << 52, span = 2 * 65536;
  struct nested_case {
    uint64_t init_p1, outer_p0, outer_p1, inner_p0, inner_p1;
    const char *why;
  };
  const nested_case cases[] = {
    {10000000000000u, 10000000000000u - 20 * span, 10000000000000u, 1000000000000u, 1000000000000u + 30 * span,
     "bucket primes in the first, slots only in the second"},
    {10000000000000u, 1000000000000u, 1000000000000u + 30 * span, 10000000000000u - 20 * span, 10000000000000u,
     "slots only in the first, bucket primes in the second"},
    {two_52, two_52 - 6 * span, two_52 + 6 * span, two_52 + 40 * span, two_52 + 52 * span,
     "both with the large primes' finder, in windows of their own"},
    {two_52, 3, 200000, two_52 - 4 * span, two_52 + 4 * span, "the table's primes, then segments, in the first"},
  };
  sieve_bitmap_bits = 65536;
  large_window_bytes = static_cast<uint32_t>(3 * span / 30 + 2);
  for (const nested_case &c : cases) {
    init_prime_sieve(c.init_p1);
    {
      prime_generator first, second;
      nested_ranges r = {&first, &second, {}, {}, c.inner_p0, c.inner_p1, span / 3};
      static volatile sig_atomic_t none = 0;
      const prime_hooks outer_hooks = {take_outer, no_service_hook, run_inner_part, &none, &r};
      prime_sieve(first, c.outer_p0, c.outer_p1, outer_hooks);
      ASSERT_GT(r.inner_next, c.inner_p0) << c.why << ": the second generator never ran inside the first";
      while (r.inner_next <= r.inner_end)
        run_inner_part(&r);
      EXPECT_EQ(r.outer, reference_primes(c.outer_p0, c.outer_p1)) << c.why;
      EXPECT_EQ(r.inner, reference_primes(c.inner_p0, c.inner_p1)) << c.why;
      EXPECT_EQ(first.prime_count, r.outer.size()) << c.why;
      EXPECT_EQ(second.prime_count, r.inner.size()) << c.why;
    }
    fini_prime_sieve();
  }
  sieve_bitmap_bits = saved_bits;
  large_window_bytes = saved_window;
}
