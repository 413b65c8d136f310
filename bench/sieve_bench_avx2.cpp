// The AVX2 path's part of sieve_bench: both kernels beside their bare
// chains, in TSC cycles per real term and prime (the walk visits each
// distinct exponent of either sign once, so a walk entry may stand for two
// terms):
//   walk   the kernel's walk alone over the whole list (tables built);
//   chain  the same products through the same table rows, eight ymm chains,
//          without targets, tests or blocks;
//   batch  the whole test of a batch (inverse, start powers, table, walk),
//          per prime;
//   run    prime_sieve over a range through the run driver's hooks, the
//          path choosing the kernel per batch (fma for these ranges).
// Workloads: the 10^5-term list of sieve_bench near 10^12 (all kernels),
// near 2^62 (int kernel), just below and just above nmax (the mod kernel of
// the small primes, and the int kernel), and short lists spread over
// 10^6 <= n <= 3*10^6, where the table and the start powers weigh most:
// 1000 and 10 terms near 10^15 (fma kernel), 100 near 4*10^18 (int kernel).
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "base/settings.h"
#include "bench/bench_frame.h"
#include "base/sieve_range.h"
#include "driver/sieve_driver.h"
#include "paths/avx2/fma_avx2.h"
#include "paths/avx2/int_avx2.h"
#include "arith/modmath.h"
#include "paths/sieve_path.h"
#include "paths/avx2/walk_avx2.h"
#include "primes/prime_sieve.h"
#include "terms/term_list.h"

namespace {

uint64_t sink_avx2;

// Eight ymm chains of fma products through the walk's own table rows.
template <typename gap_t>
KELVARIN_AVX2 void bare_chain_fma_avx2(const avx2_walk &walk)
{
  const gap_t *gaps = gaps_as<gap_t>(walk);
  const double *rows = static_cast<const double *>(walk.table);
  const double *start = reinterpret_cast<const double *>(walk.lanes->start);
  __m256d p[2] = {_mm256_load_pd(walk.lanes->p_fp), _mm256_load_pd(walk.lanes->p_fp + 4)};
  __m256d x[4][2];
  for (int k = 0; k < 4; k++)
    for (int v = 0; v < 2; v++)
      x[k][v] = _mm256_load_pd(start + 8 * k + 4 * v);
  size_t slots = size_t{walk.steps} * avx2_segments;
  for (size_t slot = 0; slot < slots; slot += avx2_segments)
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      const double *row = rows + 16 * gaps[slot + k];
#pragma GCC unroll 2
      for (int v = 0; v < 2; v++)
        x[k][v] = fma_product_avx2(x[k][v], _mm256_load_pd(row + 4 * v), _mm256_load_pd(row + 8 + 4 * v), p[v]);
    }
  // Every chain reaches the sink, or the compiler drops the products of
  // those that do not.
  __m256d sum = _mm256_setzero_pd();
  for (int k = 0; k < 4; k++)
    sum = _mm256_add_pd(sum, _mm256_add_pd(x[k][0], x[k][1]));
  alignas(32) double out[4];
  _mm256_store_pd(out, sum);
  sink_avx2 += static_cast<uint64_t>(out[0] + out[1] + out[2] + out[3]);
}

// Eight ymm chains of Shoup products through the walk's own table rows.
template <typename gap_t>
KELVARIN_AVX2 void bare_chain_int_avx2(const avx2_walk &walk)
{
  const gap_t *gaps = gaps_as<gap_t>(walk);
  const uint64_t *rows = static_cast<const uint64_t *>(walk.table);
  int_modulus m[2];
  __m256i x[4][2];
  for (int v = 0; v < 2; v++) {
    m[v].p = _mm256_load_si256(reinterpret_cast<const __m256i *>(walk.lanes->p + 4 * v));
    m[v].p_high = _mm256_srli_epi64(m[v].p, 32);
    for (int k = 0; k < 4; k++)
      x[k][v] = _mm256_load_si256(reinterpret_cast<const __m256i *>(&walk.lanes->start[k][4 * v]));
  }
  size_t slots = size_t{walk.steps} * avx2_segments;
  for (size_t slot = 0; slot < slots; slot += avx2_segments)
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      const uint64_t *row = rows + 16 * gaps[slot + k];
#pragma GCC unroll 2
      for (int v = 0; v < 2; v++)
        x[k][v] = int_product_avx2(x[k][v], _mm256_load_si256(reinterpret_cast<const __m256i *>(row + 4 * v)),
                                   _mm256_load_si256(reinterpret_cast<const __m256i *>(row + 8 + 4 * v)), m[v]);
    }
  // Every chain reaches the sink, or the compiler drops the products of
  // those that do not.
  __m256i sum = _mm256_setzero_si256();
  for (int k = 0; k < 4; k++)
    sum = _mm256_add_epi64(sum, _mm256_add_epi64(x[k][0], x[k][1]));
  alignas(32) uint64_t out[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(out), sum);
  sink_avx2 += out[0] + out[1] + out[2] + out[3];
}

void bare_chain_fma(const avx2_walk &walk)
{
  if (walk.gap_bytes == 1)
    bare_chain_fma_avx2<uint8_t>(walk);
  else
    bare_chain_fma_avx2<uint16_t>(walk);
}

void bare_chain_int(const avx2_walk &walk)
{
  if (walk.gap_bytes == 1)
    bare_chain_int_avx2<uint8_t>(walk);
  else
    bare_chain_int_avx2<uint16_t>(walk);
}

struct kernel_under_test {
  const char *name;
  uint32_t (*batch)(avx2_walk &, const term_tables &, const uint64_t *, uint32_t, sieve_hit *);
  uint32_t (*walk_only)(avx2_walk &);
  void (*bare_chain)(const avx2_walk &);
};

const kernel_under_test fma_kernel = {"fma", test_batch_fma_avx2, walk_only_fma_avx2, bare_chain_fma};
const kernel_under_test int_kernel = {"int", test_batch_int_avx2, walk_only_int_avx2, bare_chain_int};
const kernel_under_test mod_kernel = {"mod", test_batch_mod_avx2, walk_only_mod_avx2, bare_chain_fma};

avx2_walk bench_walk;
term_tables bench_terms;
std::vector<sieve_hit> bench_hits;

// Cycles per real term and prime: walk, chain and batch as best of three
// passes over the primes; run over from .. from + span when from is not 0,
// a range long enough that the generator's start-up (a division for each
// sieving prime) weighs as little as in a real run.
void measure(const kernel_under_test &k, const char *where, const std::vector<uint64_t> &primes, uint64_t from,
             uint64_t span = 0)
{
  const term_tables &terms = bench_terms;
  double terms_real = real_terms();
  double best_walk = 1e30, best_chain = 1e30, best_batch = 1e30;
  // One counter read around all batches of a kind: a read costs a
  // serialising cpuid, thousands of cycles under a hypervisor. The walk and
  // the chain repeat on the tables of the last batch.
  size_t batches = primes.size() / avx2_batch;
  double scale = terms_real * static_cast<double>(batches * avx2_batch);
  for (int pass = 0; pass < 3; pass++) {
    uint64_t t0 = read_tsc();
    for (size_t i = 0; i < batches; i++)
      sink_avx2 += k.batch(bench_walk, terms, &primes[i * avx2_batch], avx2_batch, bench_hits.data());
    uint64_t t1 = read_tsc();
    for (size_t i = 0; i < batches; i++)
      sink_avx2 += k.walk_only(bench_walk);
    uint64_t t2 = read_tsc();
    for (size_t i = 0; i < batches; i++)
      k.bare_chain(bench_walk);
    uint64_t t3 = read_tsc();
    best_batch = std::min(best_batch, (t1 - t0) / scale);
    best_walk = std::min(best_walk, (t2 - t1) / scale);
    best_chain = std::min(best_chain, (t3 - t2) / scale);
  }
  printf("%-5s %-12s %8.3f %8.3f %8.3f", k.name, where, best_walk, best_chain, best_batch);
  if (from != 0) {
    double run = run_cycles(avx2_path, &bench_terms, from, from + span);
    printf(" %8.3f %10.3f %9.3f %9.3f\n", run, best_walk / best_chain, best_batch / best_walk, run / best_walk);
  } else {
    printf(" %8s %10.3f %9.3f %9s\n", "-", best_walk / best_chain, best_batch / best_walk, "-");
  }
}

void header(const char *workload)
{
  printf("\n%s: %u + %u terms, %u walk entries (%u steps of 4 segments), %u table rows of 128 bytes\n", workload,
         term_count[0], term_count[1], bench_walk.entries, bench_walk.steps, bench_walk.table_rows);
  double slot_bytes = bench_walk.gap_bytes + 8.0;
  double per_entry = static_cast<double>(bench_walk.steps) * avx2_segments / bench_walk.entries;
  printf("  walk list: %.2f bytes per entry in all (%u of gap index, 8 of target, padding included); %.2f once the\n"
         "  int kernel has built its own targets\n",
         slot_bytes * per_entry, bench_walk.gap_bytes, (slot_bytes + 8) * per_entry);
  printf("%-5s %-12s %8s %8s %8s %8s %10s %9s %9s\n", "kern", "primes", "walk", "chain", "batch", "run", "walk/chain",
         "batch/walk", "run/walk");
}

// Short lists as a prime hunter's late sieve leaves them
// (add_spread_exponents), prepared.
void make_small_workload(uint32_t exponents)
{
  begin_workload();
  add_spread_exponents(exponents);
  prepare_terms();
}

}  // namespace

// The big workload is prepared by the caller; prime_total primes per figure.
static void prepare_bench_walk()
{
  bench_terms = prepared_term_tables();
  bench_hits.assign(hit_capacity(bench_terms, avx2_batch), sieve_hit{});
  setup_walk_avx2(bench_walk, bench_terms);
}

static void bench_short_lists(uint32_t count)
{
  // Short lists, where the set-up of a batch weighs most: 1000 and 10
  // terms near 10^15 (fma kernel), 100 near 4*10^18 (int kernel).
  // Their walk entries and table rows are printed with each.
  make_small_workload(500);
  prepare_bench_walk();
  header("AVX2 path, 1000 terms");
  measure(fma_kernel, "near 10^15", primes_after(1000000000000000u, count * 50), 1000000000000000u, 100000000);
  free_walk_avx2(bench_walk);
  make_small_workload(50);
  current_range.p0 = 4000000000000000000u;   // a range for the int kernel: its list weighs its rows
  prepare_bench_walk();
  header("AVX2 path, 100 terms");
  measure(int_kernel, "near 4*10^18", primes_after(4000000000000000000u, count * 50), 0);
  free_walk_avx2(bench_walk);
  make_small_workload(5);
  prepare_bench_walk();
  header("AVX2 path, 10 terms");
  measure(fma_kernel, "near 10^15", primes_after(1000000000000000u, count * 50), 1000000000000000u, 100000000);
  free_walk_avx2(bench_walk);
}

// The block length's part: every kernel on the sieve_bench list for primes
// where blocks match often (the mod kernel below nmax, the fma kernel just
// above 2*nmax) and where they hardly ever match (near 10^12, above 2^51).
void bench_avx2_blocks(int prime_total)
{
  uint32_t count = static_cast<uint32_t>(prime_total) / avx2_batch * avx2_batch;
  count = count == 0 ? avx2_batch : count;
  prepare_bench_walk();
  char title[80];
  snprintf(title, sizeof title, "AVX2 path, sieve_bench workload, blocks of %u steps", avx2_block);
  header(title);
  struct where {
    const kernel_under_test &kernel;
    const char *name;
    uint64_t from;
  };
  const where table[] = {
    {mod_kernel, "near 10^4", 10000},
    {mod_kernel, "near 10^5", 100000},
    {mod_kernel, "below nmax", bench_walk.nmax - 40 * uint64_t{count}},
    {fma_kernel, "near 10^7", 10000000},
    {fma_kernel, "near 10^8", 100000000},
    {fma_kernel, "near 10^12", 1000000000000u},
    {int_kernel, "near 10^12", 1000000000000u},
    {int_kernel, "near 2^52", uint64_t{1} << 52},
    {int_kernel, "near 2^62", (uint64_t{1} << 62) - (uint64_t{1} << 36)},
  };
  for (const where &w : table)
    measure(w.kernel, w.name, primes_after(w.from, count), 0);
  free_walk_avx2(bench_walk);
  printf("(%" PRIu64 ")\n", sink_avx2 % 2);
}

void bench_avx2(int prime_total, bool short_lists_only)
{
  uint32_t count = static_cast<uint32_t>(prime_total) / avx2_batch * avx2_batch;
  if (short_lists_only) {
    bench_short_lists(count);
    return;
  }
  prepare_bench_walk();
  header("AVX2 path, sieve_bench workload");
  measure(fma_kernel, "near 10^12", primes_after(1000000000000u, count), 1000000000000u, 3000ull * count);
  measure(int_kernel, "near 10^12", primes_after(1000000000000u, count), 0);
  measure(int_kernel, "near 2^62", primes_after((uint64_t{1} << 62) - (uint64_t{1} << 36), count), 0);
  // The small primes' kernel just below nmax, and above it where the fma
  // kernel cannot go (p <= 2*nmax), beside the int kernel there.
  uint64_t top = bench_walk.nmax;
  measure(mod_kernel, "below nmax", primes_after(top - 40 * uint64_t{count}, count), 0);
  measure(mod_kernel, "nmax..2nmax", primes_after(top + 1, count), 0);
  measure(int_kernel, "nmax..2nmax", primes_after(top + 1, count), 0);
  measure(mod_kernel, "near 10^12", primes_after(1000000000000u, count), 0);
  free_walk_avx2(bench_walk);

  bench_short_lists(count);
  printf("(%" PRIu64 ")\n", sink_avx2 % 2);
}
