// What a checkpoint records of the sieve it belongs to: the terms still in
// it, counted and hashed. A resumed run of the same sieve has exactly these
// terms at the checkpoint's p once it has read back the factors recorded
// below it (whether its input is the original file or an output saved on
// the way); another sieve has other terms.
#pragma once

#include <cstdint>

struct sieve_fingerprint {
  uint32_t terms;   // surviving terms
  uint64_t hash;    // of the base and of every surviving n and sign
  bool operator==(const sieve_fingerprint &) const = default;
};

sieve_fingerprint fingerprint_survivors();
