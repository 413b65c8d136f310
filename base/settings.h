// The process-wide settings of a run. Main thread only: the option parser
// and the run sequence's setup (file names, the code path, the cache
// sizes, no prefetch without the processor's) write them before the range
// starts; after that they are only
// read. The range the run sieves is its own (base/sieve_range.h).
#pragma once

#include <cstdint>

// Range of primes P0 <= p <= P1 and of exponents N0 <= n <= N1.
extern uint64_t pmin;
extern uint64_t pmax;   // 0: no range given, the work file supplies it
extern uint32_t nmin;
extern uint32_t nmax;

extern uint32_t base_option;   // 0: any base
extern int cullen;             // keep the terms n*b^n+1
extern int woodall;            // keep the terms n*b^n-1
extern int create_sieve;       // --create: write a fresh input first

// File names. After the run sequence has named and resolved them they are
// the physical names that every open uses. Unset names stay null.
extern const char *input_file;
extern const char *output_file;
extern const char *factors_file;
extern const char *work_file;
extern const char *checkpoint_file;
extern const char *known_file;
extern const char *digest_file;   // the digest of each complete range (progress/digest_file.h)
extern const char *log_file;
extern const char *uid;

// Seconds between timed saves: 5 by default, which the help shows in whole
// minutes (0); -s gives minutes.
extern uint32_t save_interval;
extern int save_interval_given;     // -s was given
extern uint32_t dummy_threshold;    // 0: computed from the terms
extern int multisieve;
extern int report_primes;
extern int self_test_requested;     // --self-test: test every path, then exit
extern uint32_t l1_cache_option;    // KB, 0: detect
extern uint32_t l2_cache_option;    // KB, 0: detect
// The cache sizes in KB that size the tables, 1..1024 and 1..8192: from
// the options or the processor (app/cpu.h), settled with the options.
extern uint32_t l1_cache_kb;
extern uint32_t l2_cache_kb;
// Their values until the sizes are settled: those of a processor that
// answers nothing.
inline constexpr uint32_t default_l1_cache_kb = 16;
inline constexpr uint32_t default_l2_cache_kb = 256;
// The code path, by the number its option gives it (-1, -2).
enum code_path_id : int {
  auto_path = 0,        // not chosen: the run sequence asks the processor
  x87_code_path = 1,    // the generic path
  sse2_code_path = 2,
  avx2_code_path = 3,   // only in a build with the AVX2 path
  avx512_code_path = 4, // in the same builds
  code_path_count,
};
extern code_path_id code_path;
extern int avx2_allowed;            // 0 after --no-avx2: detection stops at SSE2
extern int avx512_allowed;          // 0 after --no-avx512: detection stops at AVX2
extern int prefetch_mode;           // -1 never, 0 decide by timing, 1 always
extern int priority_level;
extern int quiet;
extern int verbose;
extern int64_t thread_option;       // -1: not given; 0: every online core

// Puts every setting back to its value before any option is read, the
// cache sizes of the processor settings included: the reset of the run
// control.
void set_default_settings();
