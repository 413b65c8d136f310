// Whether a prime divides a term, or is the term itself.
#pragma once

#include <cstdint>

#include "terms/term_list.h"

// p divides n*base^n+c. Needs the modular context for p open (p >= 3;
// p = 2 needs none).
bool divides_term(uint32_t n, sign_index s, uint64_t p);

// The same for any p >= 2 below 2^64, in exact 128-bit products, without
// the modular context: slow, for factors that come from outside the sieve.
bool divides_term_exact(uint32_t n, sign_index s, uint64_t p);

// n*base^n+c equals p exactly (integer arithmetic only, n >= 1).
bool term_equals_p(uint32_t n, sign_index s, uint64_t p);
