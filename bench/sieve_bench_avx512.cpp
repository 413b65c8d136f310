// The AVX-512 path's part of sieve_bench: its kernels beside zmm bare chains
// of the same products and beside the AVX2 path's kernels on the same primes
// and list, in TSC cycles per real term and prime:
//   walk    the kernel's walk alone over the whole list (tables built);
//   chain   the same products through the same table rows, eight zmm
//           chains, without targets, tests or blocks;
//   tchain  the chain with the fma kernel's short match test, its masks
//           ORed together and reaching the sink;
//   batch   the whole test of a batch (inverse, start powers, table, walk),
//           per prime;
//   run     prime_sieve over a range through the run driver's hooks, the
//           path choosing the kernel per batch.
// The two widths take turns pass by pass, so that a busy moment of the
// machine meets both. Last, the core clock against the TSC: a dependent
// chain of adds (one core cycle each) alone, beside ymm and zmm fma work,
// and right after a long zmm run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "arith/modmath.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "bench/bench_frame.h"
#include "driver/sieve_driver.h"
#include "paths/avx2/walk_avx2.h"
#include "paths/avx512/fma_avx512.h"
#include "paths/avx512/int_avx512.h"
#include "paths/avx512/walk_avx512.h"
#include "paths/sieve_path.h"
#include "primes/prime_sieve.h"
#include "terms/term_list.h"

namespace {

uint64_t sink_avx512;

// The lanes' sum into the sink, through memory (GCC 12 warns of the reduce
// intrinsics' undefined sources).
KELVARIN_AVX512 void sink_lanes(__m512i all)
{
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, all);
  for (uint64_t v : lanes)
    sink_avx512 += v;
}

// Eight zmm chains of fma products through the walk's own table rows; with
// `test`, each residue also meets the entry's target as in the kernel.
template <bool test, typename gap_t>
KELVARIN_AVX512 void bare_chain_fma_avx512(const avx512_walk &walk)
{
  const gap_t *gaps = gaps_as<gap_t>(walk.list);
  const double *rows = static_cast<const double *>(walk.table);
  const double *targets = walk.list.target_fma;
  const double *start = reinterpret_cast<const double *>(walk.lanes->start);
  __m512d p[2] = {_mm512_load_pd(walk.lanes->p_fp), _mm512_load_pd(walk.lanes->p_fp + 8)};
  __m512d x[4][2];
  for (int k = 0; k < 4; k++)
    for (int v = 0; v < 2; v++)
      x[k][v] = _mm512_load_pd(start + 16 * k + 8 * v);
  __mmask8 unmatched[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  size_t slots = size_t{walk.list.steps} * avx2_segments;
  for (size_t slot = 0; slot < slots; slot += avx2_segments)
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      const double *row = rows + avx512_row_words * gaps[slot + k];
      __m512d n = _mm512_set1_pd(targets[slot + k]);
#pragma GCC unroll 2
      for (int v = 0; v < 2; v++) {
        if constexpr (test)
          unmatched[k] = fma_unmatched_balanced_avx512(unmatched[k], x[k][v], n);
        x[k][v] = fma_product_avx512(x[k][v], _mm512_load_pd(row + 8 * v), _mm512_load_pd(row + avx512_batch + 8 * v),
                                     p[v]);
      }
    }
  __m512d all = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(x[0][0], x[0][1]), _mm512_add_pd(x[1][0], x[1][1])),
                              _mm512_add_pd(_mm512_add_pd(x[2][0], x[2][1]), _mm512_add_pd(x[3][0], x[3][1])));
  sink_lanes(_mm512_castpd_si512(all));
  sink_avx512 += unmatched[0] & unmatched[1] & unmatched[2] & unmatched[3];
}

// Eight zmm chains of Shoup products through the walk's own table rows.
template <typename gap_t>
KELVARIN_AVX512 void bare_chain_int_avx512(const avx512_walk &walk)
{
  const gap_t *gaps = gaps_as<gap_t>(walk.list);
  const uint64_t *rows = static_cast<const uint64_t *>(walk.table);
  __m512i p[2], x[4][2];
  for (int v = 0; v < 2; v++) {
    p[v] = _mm512_load_si512(walk.lanes->p + 8 * v);
    for (int k = 0; k < 4; k++)
      x[k][v] = _mm512_load_si512(&walk.lanes->start[k][8 * v]);
  }
  size_t slots = size_t{walk.list.steps} * avx2_segments;
  for (size_t slot = 0; slot < slots; slot += avx2_segments)
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      const uint64_t *row = rows + avx512_row_words * gaps[slot + k];
#pragma GCC unroll 2
      for (int v = 0; v < 2; v++)
        x[k][v] = int_product_avx512(x[k][v], _mm512_load_si512(row + 8 * v),
                                     _mm512_load_si512(row + avx512_batch + 8 * v), p[v]);
    }
  __m512i all = _mm512_add_epi64(_mm512_add_epi64(_mm512_add_epi64(x[0][0], x[0][1]), _mm512_add_epi64(x[1][0], x[1][1])),
                                 _mm512_add_epi64(_mm512_add_epi64(x[2][0], x[2][1]), _mm512_add_epi64(x[3][0], x[3][1])));
  sink_lanes(all);
}

template <bool test>
void bare_fma(const avx512_walk &walk)
{
  if (walk.list.gap_bytes == 1)
    bare_chain_fma_avx512<test, uint8_t>(walk);
  else
    bare_chain_fma_avx512<test, uint16_t>(walk);
}

void bare_int(const avx512_walk &walk)
{
  if (walk.list.gap_bytes == 1)
    bare_chain_int_avx512<uint8_t>(walk);
  else
    bare_chain_int_avx512<uint16_t>(walk);
}

struct kernel_pair {
  const char *name;
  uint32_t (*batch512)(avx512_walk &, const term_tables &, const uint64_t *, uint32_t, sieve_hit *);
  uint32_t (*walk512)(avx512_walk &);
  void (*chain512)(const avx512_walk &);
  uint32_t (*batch256)(avx2_walk &, const term_tables &, const uint64_t *, uint32_t, sieve_hit *);
  uint32_t (*walk256)(avx2_walk &);
};

const kernel_pair fma_pair = {"fma", test_batch_fma_avx512, walk_only_fma_avx512, bare_fma<false>,
                              test_batch_fma_avx2, walk_only_fma_avx2};
const kernel_pair int_pair = {"int", test_batch_int_avx512, walk_only_int_avx512, bare_int, test_batch_int_avx2,
                              walk_only_int_avx2};
const kernel_pair mod_pair = {"mod", test_batch_mod_avx512, walk_only_mod_avx512, bare_fma<false>,
                              test_batch_mod_avx2, walk_only_mod_avx2};

avx512_walk wide_walk;
avx2_walk narrow_walk;
term_tables bench_terms;
std::vector<sieve_hit> bench_hits;

// The figures of both widths, best of five passes that take turns.
void measure(const kernel_pair &k, const char *where, const std::vector<uint64_t> &primes, uint64_t from,
             uint64_t span = 0)
{
  const term_tables &terms = bench_terms;
  double terms_real = real_terms();
  size_t batches = primes.size() / avx512_batch;
  double scale = terms_real * static_cast<double>(batches * avx512_batch);
  double walk512 = 1e30, chain512 = 1e30, tchain512 = 1e30, batch512 = 1e30, walk256 = 1e30, batch256 = 1e30;
  for (int pass = 0; pass < 5; pass++) {
    uint64_t t0 = read_tsc();
    for (size_t i = 0; i < batches; i++)
      sink_avx512 += k.batch512(wide_walk, terms, &primes[i * avx512_batch], avx512_batch, bench_hits.data());
    uint64_t t1 = read_tsc();
    for (size_t i = 0; i < batches; i++)
      sink_avx512 += k.walk512(wide_walk);
    uint64_t t2 = read_tsc();
    for (size_t i = 0; i < batches; i++)
      k.chain512(wide_walk);
    uint64_t t3 = read_tsc();
    if (k.chain512 == bare_fma<false>)
      for (size_t i = 0; i < batches; i++)
        bare_fma<true>(wide_walk);
    uint64_t t4 = read_tsc();
    // The AVX2 kernel on the same primes, two batches of eight for each of sixteen.
    for (size_t i = 0; i < 2 * batches; i++)
      sink_avx512 += k.batch256(narrow_walk, terms, &primes[i * avx2_batch], avx2_batch, bench_hits.data());
    uint64_t t5 = read_tsc();
    for (size_t i = 0; i < 2 * batches; i++)
      sink_avx512 += k.walk256(narrow_walk);
    uint64_t t6 = read_tsc();
    batch512 = std::min(batch512, (t1 - t0) / scale);
    walk512 = std::min(walk512, (t2 - t1) / scale);
    chain512 = std::min(chain512, (t3 - t2) / scale);
    tchain512 = std::min(tchain512, (t4 - t3) / scale);
    batch256 = std::min(batch256, (t5 - t4) / scale);
    walk256 = std::min(walk256, (t6 - t5) / scale);
  }
  printf("%-4s %-12s %7.3f %7.3f", k.name, where, walk512, chain512);
  if (k.chain512 == bare_fma<false>)
    printf(" %7.3f", tchain512);
  else
    printf(" %7s", "-");
  printf(" %7.3f %7.3f %7.3f %6.3f %6.3f %6.3f", batch512, walk256, batch256, walk512 / chain512, walk256 / walk512,
         batch256 / batch512);
  if (from != 0) {
    double run256 = 1e30, run512 = 1e30;
    for (int pass = 0; pass < 3; pass++) {
      run512 = std::min(run512, run_cycles(avx512_path, &bench_terms, from, from + span));
      run256 = std::min(run256, run_cycles(avx2_path, &bench_terms, from, from + span));
    }
    printf(" %7.3f %7.3f %6.3f\n", run512, run256, run256 / run512);
  } else {
    printf("\n");
  }
}

void header(const char *workload)
{
  const avx2_walk &list = wide_walk.list;
  printf("\n%s: %u + %u terms, %u walk entries (%u steps of 4 segments), %u table rows of %u bytes (%u giant,"
         " %u of their own)\n", workload, term_count[0], term_count[1], list.entries, list.steps, list.table_rows,
         avx512_row_words * static_cast<uint32_t>(sizeof(uint64_t)), list.giant_rows,
         list.table_rows - list.dense_rows - list.giant_rows);
  printf("%-4s %-12s %7s %7s %7s %7s %7s %7s %6s %6s %6s %7s %7s %6s\n", "kern", "primes", "walk", "chain", "tchain",
         "batch", "walk2", "batch2", "w/ch", "w2/w", "b2/b", "run", "run2", "r2/r");
}

void prepare_walks()
{
  bench_terms = prepared_term_tables();
  bench_hits.assign(hit_capacity(bench_terms, avx512_batch), sieve_hit{});
  setup_walk_avx512(wide_walk, bench_terms);
  setup_walk_avx2(narrow_walk, bench_terms);
}

void free_walks()
{
  free_walk_avx512(wide_walk);
  free_walk_avx2(narrow_walk);
}

// 1000 terms of the sieve_bench shape: 500 exponents, both signs.
void make_small_workload()
{
  begin_workload();
  add_sieved_exponents(500);
  prepare_terms();
}

// The short lists of the AVX2 part (add_spread_exponents), prepared.
void make_spread_workload(uint32_t exponents)
{
  begin_workload();
  add_spread_exponents(exponents);
  prepare_terms();
}

// Eight dependent adds an iteration (eight core cycles) beside `fmas` fma
// instructions of the given width into four accumulators (latency 4, so
// they never hold the chain back). Returns core cycles per TSC cycle.
template <int width>
KELVARIN_AVX512 double clock_ratio(uint64_t iterations)
{
  uint64_t x = 0, one = 1;
  __m512d a0 = _mm512_set1_pd(1.0), a1 = a0, a2 = a0, a3 = a0, m = _mm512_set1_pd(0.999999), c = _mm512_set1_pd(1e-9);
  uint64_t t0 = read_tsc();
  for (uint64_t i = 0; i < iterations; i++) {
    asm volatile("add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
                 "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
                 : "+r"(x)
                 : "r"(one));
    if constexpr (width == 512)
      asm volatile("vfmadd231pd %g4, %g5, %g0\n\tvfmadd231pd %g4, %g5, %g1\n\t"
                   "vfmadd231pd %g4, %g5, %g2\n\tvfmadd231pd %g4, %g5, %g3"
                   : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3)
                   : "v"(m), "v"(c));
    else if constexpr (width == 256)
      asm volatile("vfmadd231pd %t4, %t5, %t0\n\tvfmadd231pd %t4, %t5, %t1\n\t"
                   "vfmadd231pd %t4, %t5, %t2\n\tvfmadd231pd %t4, %t5, %t3"
                   : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3)
                   : "v"(m), "v"(c));
  }
  uint64_t t1 = read_tsc();
  sink_avx512 += x;
  sink_lanes(_mm512_castpd_si512(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3))));
  return 8.0 * static_cast<double>(iterations) / static_cast<double>(t1 - t0);
}

// Each figure the best of 40 short loops (some 3 ms each, so that few meet
// a switch to another process of the loaded machine), taking turns.
void measure_clock()
{
  constexpr uint64_t iterations = 1 << 20;   // 8 M core cycles
  double alone = 0, ymm = 0, zmm = 0, after = 0, alone_low = 1e9, zmm_low = 1e9;
  for (int round = 0; round < 40; round++) {
    double r = clock_ratio<0>(iterations);
    alone = std::max(alone, r);
    alone_low = std::min(alone_low, r);
    ymm = std::max(ymm, clock_ratio<256>(iterations));
    r = clock_ratio<512>(iterations);
    zmm = std::max(zmm, r);
    zmm_low = std::min(zmm_low, r);
    // Some 10 ms of the zmm walk, then at once the add chain alone.
    for (int i = 0; i < 5; i++)
      walk_only_fma_avx512(wide_walk);
    after = std::max(after, clock_ratio<0>(iterations));
  }
  printf("\ncore clock / TSC (eight dependent adds an iteration), best of 40 loops of 8 M core cycles:\n");
  printf("  alone %.3f (least %.3f), beside ymm fma %.3f, beside zmm fma %.3f (least %.3f), just after a zmm walk %.3f\n",
         alone, alone_low, ymm, zmm, zmm_low, after);
}

}  // namespace

// The block length's part: every kernel of both widths on the sieve_bench
// list where blocks match often and where they hardly ever match.
void bench_avx512_blocks(int prime_total)
{
  uint32_t count = static_cast<uint32_t>(prime_total) / avx512_batch * avx512_batch;
  count = count == 0 ? avx512_batch : count;
  prepare_walks();
  char title[100];
  snprintf(title, sizeof title, "AVX-512 path beside the AVX2 path, sieve_bench workload, blocks of %u steps",
           avx2_block);
  header(title);
  struct where {
    const kernel_pair &kernel;
    const char *name;
    uint64_t from;
  };
  const where table[] = {
    {mod_pair, "near 10^4", 10000},
    {mod_pair, "near 10^5", 100000},
    {mod_pair, "below nmax", wide_walk.list.nmax - 40 * uint64_t{count}},
    {fma_pair, "near 10^7", 10000000},
    {fma_pair, "near 10^8", 100000000},
    {fma_pair, "near 10^12", 1000000000000u},
    {int_pair, "near 10^12", 1000000000000u},
    {int_pair, "near 2^52", uint64_t{1} << 52},
    {int_pair, "near 2^62", (uint64_t{1} << 62) - (uint64_t{1} << 36)},
  };
  for (const where &w : table)
    measure(w.kernel, w.name, primes_after(w.from, count), 0);
  free_walks();
  printf("(%" PRIu64 ")\n", sink_avx512 % 2);
}

void bench_avx512(int prime_total)
{
  uint32_t count = static_cast<uint32_t>(prime_total) / avx512_batch * avx512_batch;
  count = count == 0 ? avx512_batch : count;
  // The AVX2 part before it leaves its last short list behind.
  make_sieve_bench_workload();
  prepare_walks();
  header("AVX-512 path beside the AVX2 path (walk2, batch2, run2), sieve_bench workload");
  std::vector<uint64_t> near12 = primes_after(1000000000000u, count);
  measure(fma_pair, "near 10^12", near12, 1000000000000u, 3000ull * count);
  measure(int_pair, "near 10^12", near12, 0);
  measure(int_pair, "near 4*10^18", primes_after(4000000000000000000u, count), 0);
  measure(int_pair, "near 2^62", primes_after((uint64_t{1} << 62) - (uint64_t{1} << 36), count), 0);
  uint64_t top = wide_walk.list.nmax;
  measure(mod_pair, "below nmax", primes_after(top - 40 * uint64_t{count}, count), 0);
  measure(mod_pair, "nmax..2nmax", primes_after(top + 1, count), 0);
  measure_clock();
  free_walks();

  make_small_workload();
  prepare_walks();
  header("AVX-512 path beside the AVX2 path, 1000 terms");
  measure(fma_pair, "near 10^15", primes_after(1000000000000000u, count * 50), 1000000000000000u, 100000000);
  free_walks();
  printf("(%" PRIu64 ")\n", sink_avx512 % 2);
}

// The short lists, where a batch's set-up weighs most: 1000 and 10 terms
// near 10^15 (fma kernel), 100 near 4*10^18 (int kernel). The list weighs
// its rows by the kernel of the range's start.
void bench_avx512_short(int prime_total)
{
  uint32_t count = static_cast<uint32_t>(prime_total) / avx512_batch * avx512_batch;
  count = count == 0 ? avx512_batch : count;
  const uint64_t near15 = 1000000000000000u, near18 = 4000000000000000000u;
  const uint64_t p0 = current_range.p0;
  const struct {
    uint32_t exponents;
    const kernel_pair &kernel;
    uint64_t near;
    const char *title, *where;
  } lists[] = {
    {500, fma_pair, near15, "AVX-512 path beside the AVX2 path, 1000 terms spread over 10^6..3*10^6", "near 10^15"},
    {50, int_pair, near18, "AVX-512 path beside the AVX2 path, 100 terms spread over 10^6..3*10^6", "near 4*10^18"},
    {5, fma_pair, near15, "AVX-512 path beside the AVX2 path, 10 terms spread over 10^6..3*10^6", "near 10^15"},
  };
  for (const auto &l : lists) {
    make_spread_workload(l.exponents);   // the default settings, the range's start among them
    current_range.p0 = l.near;
    prepare_walks();
    header(l.title);
    bool fma = &l.kernel == &fma_pair;
    measure(l.kernel, l.where, primes_after(l.near, count * 50), fma ? l.near : 0, fma ? 100000000 : 0);
    free_walks();
  }
  current_range.p0 = p0;
  printf("(%" PRIu64 ")\n", sink_avx512 % 2);
}
