#include "terms/sieve_fingerprint.h"

#include "terms/abc_writer.h"
#include "terms/term_list.h"

// FNV-1a over 64-bit words: the terms come in one fixed order (by sign,
// then ascending n), whatever order the input file had.
static constexpr uint64_t fnv_offset = UINT64_C(14695981039346656037);
static constexpr uint64_t fnv_prime = UINT64_C(1099511628211);

static void mix(uint64_t *hash, uint64_t word)
{
  for (int byte = 0; byte < 8; byte++) {
    *hash = (*hash ^ (word & 0xff)) * fnv_prime;
    word >>= 8;
  }
}

static void mix_term(uint32_t n, int32_t c, void *hash)
{
  mix(static_cast<uint64_t *>(hash), uint64_t{n} << 1 | (c > 0 ? 1 : 0));
}

sieve_fingerprint fingerprint_survivors()
{
  uint64_t hash = fnv_offset;
  mix(&hash, base);
  uint32_t terms = for_each_surviving_term(mix_term, &hash);
  return {terms, hash};
}
