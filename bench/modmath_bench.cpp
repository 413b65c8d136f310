// Cycles per modular product, plain and scaled forms, as latency (one
// dependent chain) and as throughput (independent products), and the cost
// of powmod and invmod. Counts are time-stamp counter cycles (read_tsc).
#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

#include "arith/modmath.h"

namespace {

constexpr uint64_t modulus = (UINT64_C(1) << 62) - 57;
constexpr int chain_steps = 10000000;
// Three tables of 8 KB: all in the L1 data cache.
constexpr int table_size = 1024;
// Gives 1024 * 8000 = 8192000 products per trial, close to the length of the chains.
constexpr int table_rounds = 8000;

// Values lie in 0 .. modulus - 1, and a fixed seed yields the same operands on every run.
std::vector<uint64_t> random_residues(int count, uint64_t seed)
{
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> v(static_cast<size_t>(count));
  for (uint64_t &x : v)
    x = rng() % modulus;
  return v;
}

// Runs the body three times and keeps the lowest figure, since interrupts and cold caches only add
// cycles. The count must match the products or calls the body makes: 2*10^8 cycles over 10^7
// products give 20.
template <typename F>
double cycles_per(long count, F body)
{
  double best = 1e30;
  for (int trial = 0; trial < 3; trial++) {
    uint64_t t0 = read_tsc();
    body();
    uint64_t t1 = read_tsc();
    double per = static_cast<double>(t1 - t0) / static_cast<double>(count);
    best = per < best ? per : best;
  }
  return best;
}

// Takes a result from every timed loop and is printed at the end, so the compiler cannot discard
// the loops as unused work.
uint64_t sink;

} // namespace

int main()
{
  const uint64_t p = modulus;
  std::vector<uint64_t> a = random_residues(table_size, 1), b = random_residues(table_size, 2);
  std::vector<uint64_t> r(table_size);
  const uint64_t y = b[7];

  // Must come before the loops below: x87_inv_p takes no modulus argument and so depends on this
  // set-up for p.
  mod_init(p);
  // Each product is the next one's operand, so successive products cannot overlap and the figure
  // is a latency.
  double latency_plain = cycles_per(chain_steps, [&] {
    uint64_t x = a[0];
    for (int i = 0; i < chain_steps; i++)
      x = mulmod(x, y, p);
    sink += x;
  });
  // The same chain with the inverse fetched once outside the loop, and the product written out as
  // a quotient followed by its remainder.
  double latency_kernel = cycles_per(chain_steps, [&] {
    x87_real inv = x87_inv_p();
    uint64_t x = a[0];
    for (int i = 0; i < chain_steps; i++) {
      uint64_t q;
      x87_quotient(q, x, y, inv);
      x = mulmod_remainder(x, y, q, p);
    }
    sink += x;
  });
  double latency_scaled = cycles_per(chain_steps, [&] {
    x87_real inv = x87_inv_p();
    // The multiplier y never changes, so it is combined with the inverse once; the remainder step
    // still needs y itself.
    x87_real s = x87_scale(y, inv);
    uint64_t x = a[0];
    for (int i = 0; i < chain_steps; i++) {
      uint64_t q;
      x87_quotient_scaled(q, x, s);
      x = mulmod_remainder(x, y, q, p);
    }
    sink += x;
  });
  // Two chains advance together, hence twice chain_steps products in the count. The chains do not
  // depend on each other, so their work can overlap.
  double latency_pair = cycles_per(2L * chain_steps, [&] {
    x87_real inv = x87_inv_p();
    uint64_t x0 = a[0], x1 = a[1];
    for (int i = 0; i < chain_steps; i++) {
      uint64_t q0, q1;
      // The mask wraps the index because table_size is a power of two: at i = 1023 the second
      // chain reads b[0]. The remainders below must use the same elements as the quotients here.
      x87_quotient2(q0, x0, b[i & (table_size - 1)], q1, x1, b[(i + 1) & (table_size - 1)], inv);
      x0 = mulmod_remainder(x0, b[i & (table_size - 1)], q0, p);
      x1 = mulmod_remainder(x1, b[(i + 1) & (table_size - 1)], q1, p);
    }
    sink += x0 + x1;
  });
  // Every r[i] depends only on a[i] and b[i], so the processor may overlap the products, unlike in
  // the chains above.
  double throughput_plain = cycles_per(static_cast<long>(table_size) * table_rounds, [&] {
    for (int k = 0; k < table_rounds; k++)
      for (int i = 0; i < table_size; i++)
        r[i] = mulmod(a[i], b[i], p);
    sink += r[5];
  });
  double throughput_kernel = cycles_per(static_cast<long>(table_size) * table_rounds, [&] {
    x87_real inv = x87_inv_p();
    for (int k = 0; k < table_rounds; k++)
      for (int i = 0; i < table_size; i++) {
        uint64_t q;
        x87_quotient(q, a[i], b[i], inv);
        r[i] = mulmod_remainder(a[i], b[i], q, p);
      }
    sink += r[5];
  });
  double throughput_scaled = cycles_per(static_cast<long>(table_size) * table_rounds, [&] {
    x87_real inv = x87_inv_p();
    x87_real s = x87_scale(y, inv);
    // Only the multiplicand varies here, as s is tied to y; b serves just to supply y.
    for (int k = 0; k < table_rounds; k++)
      for (int i = 0; i < table_size; i++) {
        uint64_t q;
        x87_quotient_scaled(q, a[i], s);
        r[i] = mulmod_remainder(a[i], y, q, p);
      }
    sink += r[5];
  });
  // Residues are below 2^62, so setting bit 61 makes each exponent exactly 62 bits long. Each
  // result is the next call's base, which keeps the calls dependent.
  double powmod_64 = cycles_per(100000, [&] {
    uint64_t x = a[3];
    for (int i = 0; i < 100000; i++)
      x = powmod(x, a[i & (table_size - 1)] | (UINT64_C(1) << 61), p);
    sink += x;
  });
  // Keeps the low 32 bits and sets bit 31, so exponents run from 2^31 to 2^32 - 1.
  double powmod_32 = cycles_per(100000, [&] {
    uint64_t x = a[3];
    for (int i = 0; i < 100000; i++)
      x = powmod(x, (a[i & (table_size - 1)] & 0xFFFFFFFFu) | (UINT64_C(1) << 31), p);
    sink += x;
  });
  mod_fini();
  double invmod_cost = cycles_per(100000, [&] {
    uint64_t x = 0;
    // The argument runs from 3 to 4000000002, so it is never zero and adding 3 cannot wrap 32
    // bits. The calls are independent, x being only their sum.
    for (int i = 0; i < 100000; i++)
      x += invmod(static_cast<uint32_t>(a[i & (table_size - 1)] % 4000000000u) + 3, p);
    sink += x;
  });

  printf("modular product mod 2^62-57, time-stamp counter cycles:\n");
  printf("  latency, mulmod (loads inv_p itself):       %6.2f per product\n", latency_plain);
  printf("  latency, plain form, inv_p in a register:   %6.2f per product\n", latency_kernel);
  printf("  latency, scaled form (fixed multiplier):    %6.2f per product\n", latency_scaled);
  printf("  two interleaved chains (x87_quotient2):     %6.2f per product\n", latency_pair);
  printf("  throughput, mulmod (loads inv_p itself):    %6.2f per product\n", throughput_plain);
  printf("  throughput, plain form, inv_p in register:  %6.2f per product\n", throughput_kernel);
  printf("  throughput, scaled form (independent):      %6.2f per product\n", throughput_scaled);
  printf("  powmod, 62-bit exponent:                    %6.0f per call\n", powmod_64);
  printf("  powmod, 32-bit exponent:                    %6.0f per call\n", powmod_32);
  printf("  invmod, 32-bit b:                           %6.0f per call\n", invmod_cost);
  // Operands are fixed, so a checksum that changes between builds means that some arithmetic
  // result changed.
  printf("(checksum %" PRIu64 ")\n", sink);
  return 0;
}
