// The independent reference program (tests/reference) as the end-to-end
// tests ask it: the answer for one case, computed once and shared by every
// test of that case (tests/e2e/answer_cache.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct term {
  uint32_t n;
  int c;
};

// "n*b^n+c", as the program writes a term.
std::string term_text(uint32_t b, const term &t);

// The lines "p | n*b^n+c", ascending by p, of the smallest prime factor in
// [p0, p1] of every term that has one. A failed reference run is a test
// failure and gives "".
std::string reference_factors(const std::string &case_name, uint32_t b, const std::vector<term> &terms, uint64_t p0,
                              uint64_t p1);

// The survivors file of a range of `terms` of base b (both signs) sieved to
// `sieved_to`, the lines "p | n*b^n+c" of `factors` its factors: every term
// without a line, those of sign -1 first, each sign in the order of `terms`.
std::string survivors_file(uint32_t b, const std::vector<term> &terms, const std::string &factors,
                           uint64_t sieved_to);
