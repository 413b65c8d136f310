#include "terms/work_digest.h"

#include <vector>

#include "arith/modmath.h"
#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "terms/term_list.h"

uint64_t work_digest;

// The sample's terms, n << 1 | sign, in the sample's order; read-only
// while the range is sieved, so every thread may read it.
static std::vector<uint64_t, or_die<uint64_t>> sample_terms(or_die<uint64_t>("the digest's sampled terms"));
static uint32_t sample_base;

static constexpr uint64_t fnv_offset = UINT64_C(14695981039346656037);
static constexpr uint64_t fnv_prime = UINT64_C(1099511628211);

uint64_t fingerprint_hash_start(uint32_t b)
{
  return fingerprint_hash_add(fnv_offset, b, 0);
}

uint64_t fingerprint_hash_add(uint64_t hash, uint32_t n, int sign)
{
  uint64_t word = uint64_t{n} << 1 | static_cast<uint64_t>(sign);
  for (int byte = 0; byte < 8; byte++) {
    hash = (hash ^ (word & 0xff)) * fnv_prime;
    word >>= 8;
  }
  return hash;
}

void prepare_work_digest()
{
  work_digest = 0;
  sample_base = base;
  sample_terms.clear();
  for (sign_index s = 0; s < 2; s++)
    for (uint32_t j = 0; j < list_length[s]; j++)
      if (!bit_is_set(eliminated_terms[s], j))   // only dummies are marked yet
        sample_terms.push_back(uint64_t{term_list[s][j]} << 1 | static_cast<uint64_t>(s));
}

input_fingerprint work_input_fingerprint()
{
  uint64_t hash = fingerprint_hash_start(sample_base);
  for (uint64_t t : sample_terms)
    hash = fingerprint_hash_add(hash, static_cast<uint32_t>(t >> 1), static_cast<int>(t & 1));
  return {static_cast<uint32_t>(sample_terms.size()), hash};
}

// A bijective mix of 64 bits (the finaliser of splitmix64): neighbouring
// primes and residues give unrelated values.
static uint64_t mix(uint64_t x)
{
  x ^= x >> 30;
  x *= UINT64_C(0xbf58476d1ce4e5b9);
  x ^= x >> 27;
  x *= UINT64_C(0x94d049bb133111eb);
  return x ^ (x >> 31);
}

// n*b^n mod p; p = 2 needs no context, every other p one of its own.
static uint64_t term_residue(uint32_t n, uint64_t p)
{
  if (p == 2)
    return (n & 1) & (sample_base & 1);
  mod_init(p);
  uint64_t r = mulmod(powmod(sample_base % p, n, p), n % p, p);
  mod_fini();
  return r;
}

uint64_t digest_of_primes(const uint64_t *primes, uint32_t count)
{
  uint64_t terms = sample_terms.size();
  if (terms == 0)
    return 0;
  uint64_t part = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t p = primes[i];
    uint64_t h = mix(p);
    // Every prime counts, so that one prime left out changes the digest;
    // below digest_sample_terms terms only a share of them is sampled.
    part += h;
    if (terms < digest_sample_terms && h % digest_sample_terms >= terms)
      continue;
    uint64_t t = sample_terms[mix(h) % terms];
    uint64_t r = term_residue(static_cast<uint32_t>(t >> 1), p);
    // The sign goes in too: n*b^n+1 and n*b^n-1 share a residue.
    part += mix(r ^ (p << 1 | (t & 1)) ^ h);
  }
  return part;
}
