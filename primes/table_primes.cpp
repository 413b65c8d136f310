// Per segment and table prime: the first multiple p*k >= lo with k prime
// to 30 from one division of lo - 1 by p, then a bit clear per multiple in
// the segment. What makes it fast: the divisions of a few dozen primes
// come before any of their strikes, so that they overlap and the lines of
// their first multiples are fetched meanwhile; and no branch
// depends on how many multiples a prime has in the segment, which is
// random (a bucket entry's loop mispredicts its end once per prime too,
// but here every prime would pay it in every segment). Primes of about
// the same size have at most the same number of multiples in a segment:
// each takes that many strikes, those beyond the segment's end going to a
// scrap byte.
#include "primes/table_primes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/tuning.h"
#include "primes/wheel.h"

namespace {

// Where the first multiples of a batch of primes lie: the byte above the
// segment's start, and k's residue index beside the prime's class (i | cls << 3).
struct first_multiples {
  uint32_t byte[table_prime_batch];
  uint8_t wheel_indices[table_prime_batch];
};

constexpr const uint32_t *least_span = wheel_least_span.least;
static_assert(unrolled_strikes <= 8, "the spans of one round at most");

// At most this many multiples in a segment of `bytes` bytes, up to
// unrolled_strikes; beyond, unrolled_strikes + 1.
constexpr uint32_t most_strikes(uint32_t bytes, uint32_t q)
{
  uint32_t m = 1;
  while (m <= unrolled_strikes && static_cast<uint64_t>(least_span[m]) * q <= bytes - 1)
    m++;
  return m;
}

void find_first_multiples(uint8_t *segment, uint32_t bytes, const uint32_t *primes, uint32_t n, uint64_t below,
                          first_multiples &at)
{
  for (uint32_t j = 0; j < n; j++) {
    uint32_t p = primes[j];
    // p's first multiple from lo = below + 1 on is p*k0, lo + p - 1 - rest.
    // An integer division: on an AMD EPYC (Zen 3) it took 2.9 ns a prime
    // here, the double one with its corrections (primes/large_primes.cpp)
    // 6-7 ns.
    uint64_t k0 = below / p + 1;
    uint32_t rest = static_cast<uint32_t>(below - (k0 - 1) * p);
    uint32_t c = static_cast<uint32_t>(k0 % 30);
    uint32_t byte = (p - 1 - rest + p * wheel_first_k.step[c]) / 30;   // below 31p
    at.byte[j] = byte;
    at.wheel_indices[j] = static_cast<uint8_t>(wheel_first_k.index[c] | wheel.index_of[p % 30] << 3);
    // Its line comes into the cache while the batch's other divisions run.
    __builtin_prefetch(segment + std::min(byte, bytes - 1), 1);
  }
}

template <uint32_t strikes>
void strike_batch(uint8_t *segment, uint32_t bytes, const uint32_t *primes, uint32_t n, const first_multiples &at)
{
  uint8_t scrap[table_prime_batch];
  for (uint32_t j = 0; j < n; j++) {
    uint32_t b = at.byte[j], quotient = primes[j] / 30;
    uint32_t i = at.wheel_indices[j] & 7, cls = at.wheel_indices[j] >> 3;
    if (strikes == 0) {
      strike_wheel_prime(segment, bytes, b, i, wheel_prime{quotient, cls});
      continue;
    }
    for (uint32_t s = 0; s < strikes; s++) {
      // A mask the compiler cannot see through, or it would branch.
      uintptr_t inside = uintptr_t{0} - (b < bytes);
      asm("" : "+r"(inside));
      uint8_t *target = reinterpret_cast<uint8_t *>(((reinterpret_cast<uintptr_t>(segment) + b) & inside) |
                                                    (reinterpret_cast<uintptr_t>(scrap + j) & ~inside));
      *target &= wheel.clear[cls][i];
      b += quotient * wheel_gap[i] + wheel.carry[cls][i];
      i = (i + 1) & 7;
    }
  }
  // The scrap's contents are of no use; the compiler must not see that
  // the stores into it are dead.
  asm volatile("" : : "r"(scrap) : "memory");
}

using strike_function = void (*)(uint8_t *, uint32_t, const uint32_t *, uint32_t, const first_multiples &);
constexpr strike_function strike_tier[unrolled_strikes + 1] = {
  strike_batch<0>, strike_batch<1>, strike_batch<2>, strike_batch<3>, strike_batch<4>,
  strike_batch<5>, strike_batch<6>, strike_batch<7>, strike_batch<8>,
};

}  // namespace

uint32_t direct_prime_limit(uint32_t bits)
{
  uint64_t limit = static_cast<uint64_t>(direct_primes_per_span * 30.0 * wheel_segment_bytes(bits));
  return static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX / 31));
}

void strike_table_primes(uint8_t *segment, uint32_t bytes, uint64_t lo, const uint32_t *primes, uint32_t count)
{
  const uint64_t below = lo - 1;
  first_multiples at;
  const uint32_t *end = primes + count;
  while (primes < end) {
    // The primes with as many multiples at most as the first one: those
    // up to the largest q with least_span[m - 1] * q < bytes.
    uint32_t m = most_strikes(bytes, *primes / 30);
    const uint32_t *tier_end = end;
    if (m > 1) {
      uint64_t q_end = (bytes - 1) / least_span[m - 1] + 1;   // the least q with fewer
      tier_end = std::lower_bound(primes, end, static_cast<uint32_t>(std::min<uint64_t>(30 * q_end, UINT32_MAX)));
    }
    if (m > unrolled_strikes)
      m = 0;
    for (; primes < tier_end; primes += table_prime_batch) {
      uint32_t n = static_cast<uint32_t>(std::min<std::ptrdiff_t>(table_prime_batch, tier_end - primes));
      find_first_multiples(segment, bytes, primes, n, below, at);
      strike_tier[m](segment, bytes, primes, n, at);
    }
    primes = tier_end;
  }
}
