// The small sieve the factor readers check their lines against: n*3^n+-1
// for 2 <= n <= 101, prepared as a run prepares it.
#pragma once

#include "base/settings.h"
#include "terms/term_list.h"

inline void make_fuzz_sieve()
{
  clear_terms();
  set_default_settings();
  cullen = woodall = 1;
  base = 3;
  for (uint32_t n = 2; n <= 101; n++) {
    add_term(n, -1);
    add_term(n, +1);
  }
}
