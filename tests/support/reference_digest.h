// The digest of the work (terms/work_digest.h) computed from its
// definition alone, slowly and plainly: every prime of the range found by
// its own sieve or test, every sampled residue by an exact power. The
// program's digest file must hold this value on every path, build, thread
// count and rebuild of its lists.
#pragma once

#include <cstdint>
#include <vector>

struct digest_term {
  uint32_t n;
  int sign;   // the sign's index: 0 for n*b^n-1, 1 for n*b^n+1
};

// The digest of [p0, p1] (2 <= p0 <= p1 < 2^62; above 10^8 at most 10^7
// wide) over the real input terms, in any order, no term twice.
uint64_t reference_digest(uint32_t base, std::vector<digest_term> terms, uint64_t p0, uint64_t p1);
