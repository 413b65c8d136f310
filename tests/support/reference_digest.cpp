#include "tests/support/reference_digest.h"

#include <algorithm>

#include "base/tuning.h"   // digest_sample_terms
#include "tests/support/exact_arith.h"

namespace {

uint64_t splitmix_finaliser(uint64_t x)
{
  x ^= x >> 30;
  x *= UINT64_C(0xbf58476d1ce4e5b9);
  x ^= x >> 27;
  x *= UINT64_C(0x94d049bb133111eb);
  return x ^ (x >> 31);
}

// The primes of [p0, p1]: a plain sieve from 2 for a low range, a
// Miller-Rabin test of each odd number for a high one.
std::vector<uint64_t> primes_between(uint64_t p0, uint64_t p1)
{
  std::vector<uint64_t> primes;
  if (p1 <= 100000000) {
    std::vector<bool> composite(p1 + 1);
    for (uint64_t i = 2; i <= p1; i++) {
      if (composite[i])
        continue;
      if (i >= p0)
        primes.push_back(i);
      for (uint64_t j = i * i; j <= p1; j += i)
        composite[j] = true;
    }
    return primes;
  }
  for (uint64_t n = p0 | 1; n <= p1; n += 2)
    if (is_prime(n))
      primes.push_back(n);
  return primes;
}

}  // namespace

uint64_t reference_digest(uint32_t base, std::vector<digest_term> terms, uint64_t p0, uint64_t p1)
{
  // The sample's order: sign -1 before +1, each by ascending n.
  std::sort(terms.begin(), terms.end(),
            [](const digest_term &a, const digest_term &b) { return a.sign != b.sign ? a.sign < b.sign : a.n < b.n; });
  const uint64_t count = terms.size();
  uint64_t digest = 0;
  for (uint64_t p : primes_between(p0, p1)) {
    uint64_t h = splitmix_finaliser(p);
    digest += h;
    if (count < digest_sample_terms && h % digest_sample_terms >= count)
      continue;
    const digest_term &t = terms[splitmix_finaliser(h) % count];
    uint64_t residue = exact_mulmod(exact_powmod(base % p, t.n, p), t.n % p, p);
    digest += splitmix_finaliser(residue ^ (p << 1 | static_cast<uint64_t>(t.sign)) ^ h);
  }
  return digest;
}
