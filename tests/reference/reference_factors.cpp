// The answer a sieve run must give, found the slow and obvious way: for
// every term n*b^n+c, the smallest prime P0 <= p <= P1 that divides it, by
// direct modular exponentiation with exact 128-bit products, the primes
// coming from primesieve. Shares no code with the program under test.
//
//   reference_factors B P0 P1 TERMS > expected
//
// TERMS holds one term a line, "n c" (c = +1 or -1). Each output line is
// "p | n*B^n+c", ascending by p, then as the terms were given. A term equal
// to p is not divided by it (the sieve announces it as prime and keeps it).
// Every prime is tested the same way, p = 2 and primes not above n or B
// among them: n mod p and B mod p are reduced first.
#include <primesieve.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using u128 = unsigned __int128;

struct term {
  uint64_t n;
  int c;
  bool factored;
};

uint64_t mulmod(uint64_t a, uint64_t b, uint64_t p)
{
  return static_cast<uint64_t>(static_cast<u128>(a) * b % p);
}

uint64_t powmod(uint64_t b, uint64_t e, uint64_t p)
{
  uint64_t r = 1 % p;
  for (b %= p; e != 0; e >>= 1) {
    if (e & 1)
      r = mulmod(r, b, p);
    b = mulmod(b, b, p);
  }
  return r;
}

// n*b^n+c == p exactly (only small terms can be).
bool term_equals(uint64_t b, const term &t, uint64_t p)
{
  u128 value = t.n;
  for (uint64_t i = 0; i < t.n; i++) {
    value *= b;
    if (value > (static_cast<u128>(1) << 64))
      return false;
  }
  return static_cast<u128>(static_cast<int64_t>(p)) == value + t.c;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 5) {
    fprintf(stderr, "usage: %s B P0 P1 TERMS\n", argv[0]);
    return 2;
  }
  uint64_t b = strtoull(argv[1], nullptr, 0);
  uint64_t p0 = strtoull(argv[2], nullptr, 0), p1 = strtoull(argv[3], nullptr, 0);
  FILE *in = fopen(argv[4], "r");
  if (in == nullptr) {
    perror(argv[4]);
    return 2;
  }
  std::vector<term> terms;
  unsigned long long n;
  int c;
  while (fscanf(in, "%llu %d", &n, &c) == 2)
    terms.push_back({n, c, false});
  fclose(in);

  primesieve_iterator it;
  primesieve_init(&it);
  primesieve_jump_to(&it, p0, p1);
  size_t left = terms.size();
  for (uint64_t p = primesieve_next_prime(&it); p <= p1 && left > 0; p = primesieve_next_prime(&it)) {
    uint64_t bp = b % p;
    for (term &t : terms) {
      if (t.factored)
        continue;
      uint64_t residue = mulmod(t.n % p, powmod(bp, t.n, p), p);
      bool divides = t.c > 0 ? residue == p - 1 : residue == 1 % p;
      if (divides && !term_equals(b, t, p)) {
        printf("%" PRIu64 " | %" PRIu64 "*%" PRIu64 "^%" PRIu64 "%+d\n", p, t.n, b, t.n, t.c);
        t.factored = true;
        left--;
      }
    }
  }
  primesieve_free_iterator(&it);
  return 0;
}
