// Modular powers with both products of a step in the two lanes of one
// SSE2 register.
#pragma once

#include <cstdint>

// base^e mod p, right to left; the same result as powmod for every input.
// base < p, the context for p open. e = 0 gives 1.
uint64_t powmod_sse2(uint64_t base, uint64_t e, uint64_t p);
