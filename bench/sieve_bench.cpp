// The sieve's cost per term and prime, on a realistic workload: 10^5 terms
// of base 3 (both signs) over 10^5 <= n < 3*10^6, with the irregular gaps
// of a list already sieved (each n kept with chance 1/29), tested against
// primes near 10^12.
//
// For each code path and each inner loop it reports, in time-stamp counter
// cycles per list entry and prime:
//   walk   the inner loop alone, over the whole table, for real primes;
//   chain  a bare chain of the same modular products (two chains for the
//          generic path, four lanes for the SSE2 path) on the same gap
//          powers, without records, comparisons or exits;
//   prime  the whole per-prime test (powers, table build, walks);
//   run    prime_sieve over a range through the run driver's hooks
//          (prime generation, batches, hits and service checks included).
// and the peak memory of the lists and tables. Last, the whole per-prime
// test of the small-prime path for primes just below the largest exponent
// and for the smallest primes, beside each path just above that exponent.
//
// The AVX2 path follows where the processor has it (bench/sieve_bench_avx2.cpp),
// then the AVX-512 path beside it (bench/sieve_bench_avx512.cpp); "avx2" or
// "avx512" as second argument measures that part alone, "short" the AVX2
// and AVX-512 paths' short lists alone, "blocks" every vector kernel of both
// widths over prime ranges where their blocks match often and where they do not.
//
//   sieve_bench [PRIMES] [avx2|avx512|short|blocks]
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cpu.h"
#include "bench/bench_frame.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "arith/modmath.h"
#include "paths/x87/pair_table.h"
#include "paths/sse2/quad_table.h"
#include "paths/sieve_path.h"
#include "paths/walk_lists.h"
#include "terms/work_digest.h"
#include "arith/sse2_lanes.h"
#include "paths/x87/walk_pairs.h"
#include "paths/sse2/walk_quads.h"
#include "primes/prime_sieve.h"
#include "terms/term_list.h"

namespace {

constexpr uint64_t range_start_p = 1000000000000u;

uint64_t sink;
term_tables tables;
sieve_worker worker;   // the path being measured

long peak_kb()
{
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

uint64_t entries()
{
  return uint64_t{list_length[0]} + list_length[1];
}

// A walk over both signs' whole tables, restarted after a match: `walk`
// goes on from record i of a sign's table (per_record entries a record)
// and returns where to go on after a match, below 0 at the end.
template <typename record_t, uint32_t per_record, typename walk_t>
void walk_whole_tables(uint64_t p, walk_t walk)
{
  const uint64_t *G = worker.state.split.gap_powers;
  for (sign_index s = 0; s < 2; s++) {
    const record_t *table = static_cast<const record_t *>(worker.state.walk[s]);
    uint64_t *residues = worker.state.residues[s];
    int i = static_cast<int>(worker.state.lists->sign[s].length / per_record) - 1;
    do
      i = walk(G, table, residues, i, p, worker.state.prefetch);
    while (i >= 0);
  }
}

// The generic walk, two entries a record.
void walk_all_pairs(uint64_t p)
{
  walk_whole_tables<pair_record, 2>(p, [](const uint64_t *G, const pair_record *table, uint64_t *residues, int i,
                                          uint64_t q, bool prefetch) {
    return prefetch ? walk_pairs_prefetch(G, table, residues, i, q) : walk_pairs(G, table, residues, i, q);
  });
}

// The SSE2 walk, four entries a record.
void walk_all_quads(uint64_t p)
{
  walk_whole_tables<quad_record, 4>(p, [](const uint64_t *G, const quad_record *table, uint64_t *residues, int c,
                                          uint64_t q, bool prefetch) {
    return prefetch ? walk_quads_prefetch(c, G, table, residues, q) : walk_quads(c, G, table, residues, q);
  });
}

// Two chains of plain-form products through the gap list, as the walk
// forms them, with nothing else.
void bare_two_chains(uint64_t p)
{
  const uint64_t *G = worker.state.split.gap_powers;
  x87_real inv = x87_inv_p();
  for (sign_index s = 0; s < 2; s++) {
    const uint32_t *gaps = worker.state.lists->sign[s].row;
    uint32_t half = worker.state.lists->sign[s].length / 2;
    uint64_t a = 12345, b = 67890;
    for (uint32_t j = 0; j + 1 < half; j++) {
      uint64_t fa = G[gaps[j]], fb = G[gaps[half + j]], qa, qb;
      x87_quotient2(qa, a, fa, qb, b, fb, inv);
      a = mulmod_remainder(a, fa, qa, p);
      b = mulmod_remainder(b, fb, qb, p);
    }
    sink += a + b;
  }
}

// Four lanes of the SSE2 walk's products through the gap list, nothing else.
KELVARIN_SSE2 void bare_four_lanes_sse2(uint64_t p)
{
  const uint64_t *G = worker.state.split.gap_powers;
  const __m128i modulus = _mm_set1_epi64x(static_cast<long long>(p));
  x87_real inv = x87_inv_p();
  for (sign_index s = 0; s < 2; s++) {
    const uint32_t *gaps = worker.state.lists->sign[s].row;
    uint32_t quarter = worker.state.lists->sign[s].length / 4;
    alignas(16) uint64_t h[4] = {11, 22, 33, 44};
    __m128i low = load_pair_sse2(&h[0], &h[1]), high = load_pair_sse2(&h[2], &h[3]);
    for (uint32_t j = 0; j + 1 < quarter; j++) {
      const uint64_t &f0 = G[gaps[j]], &f1 = G[gaps[quarter + j]];
      const uint64_t &f2 = G[gaps[2 * quarter + j]], &f3 = G[gaps[3 * quarter + j]];
      for (int k = 0; k < 4; k++)
        x87_quotient_via_scale(h[k], h[k], k == 0 ? f0 : k == 1 ? f1 : k == 2 ? f2 : f3, inv);
      low = mulmod_lanes_sse2(low, load_pair_sse2(&f0, &f1), load_pair_sse2(&h[0], &h[1]), modulus);
      high = mulmod_lanes_sse2(high, load_pair_sse2(&f2, &f3), load_pair_sse2(&h[2], &h[3]), modulus);
      store_pair_sse2(&h[0], &h[1], low);
      store_pair_sse2(&h[2], &h[3], high);
    }
    sink += h[0] + h[3];
  }
}

// Cycles per entry and prime of body(p) over the primes: best of 3 passes.
template <typename Body>
double per_entry(const std::vector<uint64_t> &primes, Body body)
{
  double best = 1e30;
  for (int pass = 0; pass < 3; pass++) {
    uint64_t total = 0;
    for (uint64_t p : primes) {
      uint64_t t0 = read_tsc();
      body(p);
      total += read_tsc() - t0;
    }
    double per = static_cast<double>(total) / (static_cast<double>(entries()) * primes.size());
    best = per < best ? per : best;
  }
  return best;
}

struct path {
  const sieve_path *code;
  void (*walk_all)(uint64_t p);
  void (*bare_chain)(uint64_t p);
};

// The path's whole test of one prime, its hits recorded as in a run.
void test_prime(uint64_t p)
{
  take_prime(&worker, p);
  flush_batch(&worker);
}

#ifdef KELVARIN_AVX2_PATH
// The same for a path that tests its primes in batches: the whole list of
// primes through take_prime, the last batch flushed, timed as one.
double per_entry_batched(sieve_worker *w, const std::vector<uint64_t> &primes)
{
  double best = 1e30;
  for (int pass = 0; pass < 3; pass++) {
    uint64_t t0 = read_tsc();
    for (uint64_t p : primes)
      take_prime(w, p);
    flush_batch(w);
    double per = static_cast<double>(read_tsc() - t0) / (static_cast<double>(entries()) * primes.size());
    best = per < best ? per : best;
  }
  return best;
}
#endif

uint64_t range_cycles;
uint64_t range_primes;

void time_range(uint64_t p0, uint64_t p1)
{
  init_prime_sieve(p1);
  prime_generator generator;
  uint64_t t0 = read_tsc();
  prime_sieve(generator, p0, p1, worker_hooks(&worker));
  flush_batch(&worker);
  range_cycles = read_tsc() - t0;
  range_primes = generator.prime_count;
  fini_prime_sieve();
}

}  // namespace

void bench_avx2(int prime_total, bool short_lists_only);
void bench_avx512(int prime_total);
void bench_avx512_short(int prime_total);
void bench_avx2_blocks(int prime_total);
void bench_avx512_blocks(int prime_total);

int main(int argc, char **argv)
{
  int prime_total = argc > 1 ? atoi(argv[1]) : 400;
  bool avx512_only = argc > 2 && std::string(argv[2]) == "avx512";
  bool avx2_only = avx512_only || (argc > 2 && std::string(argv[2]) == "avx2");
#ifdef KELVARIN_AVX2_PATH
  if (argc > 2 && std::string(argv[2]) == "short") {
    if (has_avx2())
      bench_avx2(prime_total, true);
    if (has_avx512())
      bench_avx512_short(prime_total);
    return 0;
  }
#endif
  long before_lists = peak_kb();
  make_sieve_bench_workload();
  prepare_work_digest();   // the runs' batches add the digest's samples, as in a real run
  long after_lists = peak_kb();
  std::vector<uint64_t> primes = primes_after(range_start_p, static_cast<uint32_t>(prime_total));
  set_cache_sizes(0, 0);
  choose_sieve_bitmap(1);

#ifdef KELVARIN_AVX2_PATH
  if (argc > 2 && std::string(argv[2]) == "blocks") {
    if (has_avx2())
      bench_avx2_blocks(prime_total);
    if (has_avx512())
      bench_avx512_blocks(prime_total);
    return 0;
  }
#endif
  printf("workload: %u + %u terms of base 3, %" PRIu64 " list entries, gmax=%u, %d primes from 10^12\n",
         term_count[0], term_count[1], entries(), gmax, prime_total);
  printf("lists: %.1f bytes per entry (peak %ld KB -> %ld KB)\n",
         (after_lists - before_lists) * 1024.0 / static_cast<double>(entries()), before_lists, after_lists);

  const path paths[] = {
    {&x87_path, walk_all_pairs, bare_two_chains},
    {&sse2_path, walk_all_quads, bare_four_lanes_sse2},
  };
  tables = prepared_term_tables();
  printf("\n%-8s %-11s %8s %8s %8s %8s %10s\n", "path", "inner loop", "walk", "chain", "prime", "run",
         "walk/chain");
  for (const path &pt : paths) {
    if (avx2_only)
      break;
    start_worker(&worker, *pt.code, &tables);
    for (int mode : {-1, 1}) {
      worker.state.prefetch = mode > 0;
      double prime = per_entry(primes, test_prime);
      double best_walk = 1e30, best_chain = 1e30;
      for (int pass = 0; pass < 3; pass++) {
        uint64_t walk_total = 0, chain_total = 0;
        for (uint64_t p : primes) {
          test_prime(p);   // leaves this prime's gap powers in the table
          mod_init(p);
          uint64_t t0 = read_tsc();
          pt.walk_all(p);
          uint64_t t1 = read_tsc();
          pt.bare_chain(p);
          uint64_t t2 = read_tsc();
          mod_fini();
          walk_total += t1 - t0;
          chain_total += t2 - t1;
        }
        double scale = static_cast<double>(entries()) * primes.size();
        best_walk = std::min(best_walk, walk_total / scale);
        best_chain = std::min(best_chain, chain_total / scale);
      }
      uint64_t p1 = range_start_p + 30ull * prime_total;   // about prime_total primes
      time_range(range_start_p, p1);
      double run = static_cast<double>(range_cycles) / (static_cast<double>(entries()) * range_primes);
      printf("%-8s %-11s %8.2f %8.2f %8.2f %8.2f %10.3f   run/walk %.3f\n", pt.code->name,
             mode > 0 ? "prefetch" : "plain", best_walk, best_chain, prime, run, best_walk / best_chain,
             run / best_walk);
    }
    // The gap powers and the walk tables (two entries in 16 bytes, or four in 32).
    uint64_t bytes = worker.state.working_set;
    printf("%-8s tables: %.2f bytes per entry\n", pt.code->name, static_cast<double>(bytes) / static_cast<double>(entries()));
    stop_worker(&worker);
  }

  // Primes up to the largest exponent go to the small-prime path: its cost
  // per prime just below it, beside the other paths' just above it. The
  // smallest primes hit many terms; the hits are recorded as in a run
  // (against a bitmap that fills up as the primes go by).
  const uint64_t top = small_prime_bound(tables);
  std::vector<uint64_t> below;
  for (uint64_t p : primes_after(top - 16 * static_cast<uint64_t>(prime_total), static_cast<uint32_t>(prime_total)))
    if (p <= top)
      below.push_back(p);
  std::vector<uint64_t> above = primes_after(top + 1, static_cast<uint32_t>(prime_total));
  std::vector<uint64_t> smallest = primes_after(3, 100);
  printf("\nsmall-prime bound %" PRIu64 ": cycles per entry and prime (whole test), best of 5 rounds that\n"
         "take turns, so that a busy moment of the machine meets all of them\n", top);
  sieve_worker small, others[2];
  start_worker(&small, small_prime_path, &tables);
  for (int k = 0; k < 2; k++)
    start_worker(&others[k], *paths[k].code, &tables);
  double best_below = 1e30, best_smallest = 1e30, best_above[2] = {1e30, 1e30};
#ifdef KELVARIN_AVX2_PATH
  double best_avx2 = 1e30, best_below_avx2 = 1e30, best_smallest_avx2 = 1e30;
  sieve_worker avx2{}, small_avx2{};
  if (has_avx2()) {
    start_worker(&avx2, avx2_path, &tables);
    start_worker(&small_avx2, small_prime_avx2_path, &tables);
  }
#endif
  for (int round = 0; round < 5; round++) {
    worker = small;
    best_below = std::min(best_below, per_entry(below, test_prime));
    best_smallest = std::min(best_smallest, per_entry(smallest, test_prime));
    for (int k = 0; k < 2; k++) {
      worker = others[k];
      best_above[k] = std::min(best_above[k], per_entry(above, test_prime));
    }
#ifdef KELVARIN_AVX2_PATH
    if (has_avx2()) {
      best_avx2 = std::min(best_avx2, per_entry_batched(&avx2, above));
      best_below_avx2 = std::min(best_below_avx2, per_entry_batched(&small_avx2, below));
      best_smallest_avx2 = std::min(best_smallest_avx2, per_entry_batched(&small_avx2, smallest));
    }
#endif
  }
  printf("%-13s %zu primes below the bound %8.2f\n", small_prime_path.name, below.size(), best_below);
  printf("%-13s p = 3 ... %" PRIu64 "            %8.2f\n", small_prime_path.name, smallest.back(), best_smallest);
  for (int k = 0; k < 2; k++)
    printf("%-13s %zu primes above the bound %8.2f   small/this %.3f\n", paths[k].code->name, above.size(),
           best_above[k], best_below / best_above[k]);
#ifdef KELVARIN_AVX2_PATH
  if (has_avx2()) {
    printf("%-13s %zu primes above the bound %8.2f   small/this %.3f\n", avx2_path.name, above.size(), best_avx2,
           best_below / best_avx2);
    printf("%-17s %zu primes below the bound %8.2f   this/avx2 %.3f\n", small_prime_avx2_path.name, below.size(),
           best_below_avx2, best_below_avx2 / best_avx2);
    printf("%-17s p = 3 ... %" PRIu64 "            %8.2f\n", small_prime_avx2_path.name, smallest.back(),
           best_smallest_avx2);
    stop_worker(&avx2);
    stop_worker(&small_avx2);
  }
#endif
  stop_worker(&small);
  for (sieve_worker &w : others)
    stop_worker(&w);
#ifdef KELVARIN_AVX2_PATH
  if (has_avx2() && !avx512_only)
    bench_avx2(prime_total, false);
  if (has_avx512())
    bench_avx512(prime_total);
#endif
  return sink == 42 ? 1 : 0;
}
