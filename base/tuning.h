// Every tuning constant of the program, with the reason for its value and
// the machine it was measured on. None of them changes a result: factors,
// survivors and messages are the same for any value within the bounds the
// static_asserts guard; only speed and memory move.
//
// "EPYC" below is the development machine: AMD EPYC, 48 KB L1 data and
// 1 MB L2 per core. A constant marked "not measured" is a reasoned choice
// that no benchmark has yet been run against on any machine.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Prime generator (primes/) ---------------------------------------------

// Table primes handed over between two timer checks. A check reads the
// clock (a system call); 8192 primes cost far more than one. Not measured.
inline constexpr uint32_t table_chunk_primes = 8192;

// Bitmap positions scanned between two timer checks in the segmented
// phase, for the same reason: at 10^12 about one position in 14 is a prime,
// so a check comes every few thousand primes. Not measured.
inline constexpr uint32_t positions_per_check = 65536;
static_assert(table_chunk_primes > 0 && positions_per_check > 0, "the timers must be checked");

// Sieving primes that join the segmented phase at a time once their
// squares reach the segment: few enough that a range far below the table's
// end starts at once, many enough that the join test is rare. Not measured.
inline constexpr uint32_t activation_block = 2000;
static_assert(activation_block > 0, "sieving primes must join");

// The segment size setting, in bits of a bitmap of odd numbers: half the
// L2 cache, between these bounds; the generator's segments of 30 numbers
// per byte take a byte per segment_bits_per_wheel_byte of them. The floor
// keeps the segments of a tiny or unknown L2 from becoming so short that
// the per-segment work dominates; the ceiling is a 2 MB bitmap (the
// generator's segments stop at max_wheel_segment_bytes below). The bounds
// are not measured.
inline constexpr uint32_t min_segment_bits = 65536;
inline constexpr uint32_t max_segment_bits = 16777216;
inline constexpr uint32_t segment_bits_per_l2_kb = 4096;   // half of 8192 bits per KB
static_assert(min_segment_bits % 32 == 0 && max_segment_bits % 32 == 0,
              "segments are scanned a 32-bit word at a time");
static_assert(min_segment_bits <= max_segment_bits, "bounds in order");
static_assert(max_segment_bits <= (UINT32_C(1) << 24), "the ceiling: a 2 MB bitmap");
static_assert(min_segment_bits >= (UINT32_C(1) << 16), "the floor: an 8 KB bitmap");

// The generator's segments hold 30 numbers per byte; a segment takes one
// byte per this many bits of the bitmap size above, up to
// max_wheel_segment_bytes: 4 MB on EPYC (1 MB L2), four times the L2.
// Each sieving prime from 2^16 on costs a visit per segment (a division
// for its first multiple, a strike or two of which many miss the segment,
// the ends of its rounds), and near 10^15 most of them strike a segment
// only once or twice, so that the visits cost more than the strikes
// themselves; the strikes of the larger primes go to the L3 cache at 2 MB
// already. 4 MB was faster than 2 MB near 10^12 and 10^15 and no slower
// near 4*10^18 (bench/prime_sieve_bench in turns, 3 runs of 3 turns
// each, AMD EPYC, loaded machine: 1.36-1.44x primesieve's count against
// 1.48-1.62x, 1.26-1.38x against 1.53-1.82x, 1.07-1.25x against
// 1.16-1.28x), and 2 MB faster than 273 KB, 512 KB and 1 MB.
// In threads the price would be 2 MB more per thread: near 10^15 an extra
// thread of a run added 4.8-5.3 MB instead of 2.8-3.2 MB (peak resident
// memory with 1, 2 and 4 threads, 1000 terms), so that threads keep 2 MB
// (thread_segment_share below); 8 MB was no faster than 4 MB.
inline constexpr uint32_t segment_bits_per_wheel_byte = 1;
// Each thread that generates primes keeps a segment: larger L2 caches
// would give segments of 8 or 16 MB, more than a thread may add. It also
// keeps a bucket prime's byte below 2^27 (the bucket sieve's product
// relies on it).
inline constexpr uint32_t max_wheel_segment_bytes = UINT32_C(4) << 20;
static_assert(segment_bits_per_wheel_byte >= 1 && min_segment_bits / segment_bits_per_wheel_byte % 8 == 0 &&
                  max_wheel_segment_bytes % 8 == 0 && max_wheel_segment_bytes <= (UINT32_C(1) << 23) &&
                  min_segment_bits / segment_bits_per_wheel_byte <= max_wheel_segment_bytes,
              "segments of whole 64-bit words, short enough that a bucket prime's byte stays below 2^27");
// A run in threads takes segments of this fraction of that size (2 MB on
// EPYC): each thread keeps a segment of its own, so that an extra thread
// adds some 2 MB instead of 4, and the segments of 13 threads, with the
// term tables, come closer to fitting the 32 MB L3 that they share.
// Smaller ones, whose strikes would stay in a core's own L2, do not pay:
// near 10^15 with 1000 terms in 4 and 6 threads (-L 512 and 256 against
// the default, each pair run one after the other, 5-6 turns, AMD EPYC,
// loaded machine), 1 MB segments took 0.85-1.28x the time of 2 MB ones
// (median 1.01), 512 KB ones 1.00-1.28x (median 1.08). Alone, the
// generator took 16.1, 19.5, 22.1 and 24.8 ns a prime with 4 MB, 2 MB,
// 1 MB and 512 KB (bench/prime_sieve_bench, the fastest of 3 turns), and
// 6 copies of it at once 15.5-17.3 ns each with 4 MB: the segments are
// not what the threads lose. In the program, the generator's time against
// the sieve core's (both slowed alike by the host) was 0.079-0.094 in one
// thread with 4 MB segments, 0.100-0.104 in 9 threads with 4 MB and
// 0.113-0.126 with 2 MB: the 2 MB segments cost 9 threads about 1.5% of
// their time, and running beside each other as much (near 10^15, 1000
// terms, the same windowed driver in each, 3 turns, each thread's clocks
// in an instrumented build, AMD EPYC).
inline constexpr uint32_t thread_segment_share = 2;

// Sieving primes below an eighth of these strike a segment one block of
// this many bytes at a time, so that the block stays in the L1 data cache
// (48 KB on EPYC) or in the L2 (1 MB) while every one of them strikes it:
// they have at least 8 rounds of 8 multiples in a block. For the L1 block,
// primes up to 4096 were faster than up to 32768 and 8192 near 10^12
// (about 2.0x, 1.7x, 1.6x primesieve's count); the block sizes are not
// measured.
inline constexpr uint32_t l1_block_bytes = 32 * 1024;
inline constexpr uint32_t l2_block_bytes = 512 * 1024;
static_assert(l1_block_bytes % 8 == 0 && l2_block_bytes % 8 == 0, "blocks of whole words");

// The scan of a segment lists the survivors of this many 64-bit words
// (240 numbers each) and hands them over as one run: a list of 16 KB or
// less that stays in the L1 cache, about 280 primes near 10^12 in one
// call. 64 words were neither faster nor slower near 10^12 (measured
// with one call per prime).
inline constexpr uint32_t scan_chunk_words = 32;

// Survivors listed from each word without a test of whether the word has
// that many: near 10^12 a word holds 8.7 primes on average, near 10^15 7.
// Near 10^12, 12 and 14 were faster than 8, 10 and 16 (bench/prime_sieve_bench,
// median of five runs: 1.52x and 1.52x primesieve's count against 1.66x,
// 1.60x and 1.64x); near 10^15, 12 and 14 alike.
inline constexpr uint32_t scan_word_survivors = 12;
static_assert(scan_word_survivors >= 1 && scan_word_survivors <= 64 && scan_chunk_words >= 1,
              "a word has at most 64 survivors, and a chunk at least one word");
// The most multiples that the strikes of a tier take in full; primes with
// more (those below about a 30th of a segment's bytes times 8, from 2^16
// on) take the blocked primes' rounds of 8 multiples (primes/wheel.h):
// near 10^12 the fastest of 6 runs each in turn took 7.8 ns a prime,
// against 8.6 with a bit clear per step and 8.3 from slots
// (bench/prime_sieve_bench on an AMD EPYC, a loaded machine).
inline constexpr uint32_t unrolled_strikes = 8;
static_assert(unrolled_strikes >= 1, "a tier strikes at least one multiple in full");

// Sieving primes below this bound keep their next multiples in a slot per
// thread, from one block to the next: those of the L1 and L2 blocks. The
// larger ones, which strike a segment whole, find their first multiple in
// each segment from the shared table instead (primes/table_primes.h):
// near 10^15 their slots took 2.4 MB per thread (295 000 primes below
// 2^22), those of the blocked primes take 52 KB.
inline constexpr uint32_t slot_prime_limit = l2_block_bytes / 8;

// Entries in one block of a bucket (8 bytes each: 2 KB), small against the
// pool, large enough that block changes are rare. Not measured.
inline constexpr uint32_t bucket_block_entries = 256;
static_assert(bucket_block_entries >= 1, "a block holds entries");

// Table primes above the small ones below this many times a segment's
// span of numbers strike each segment straight from the table, one
// division per segment each (primes/table_primes.h); above, they wait in
// buckets, 8 bytes each per thread. With a 4 MB segment (1 MB of L2,
// 126*10^6 numbers) every table prime up to 2^25 strikes directly; with
// 2 MB segments, near 10^15 about 5% slower than from
// buckets (bench/prime_sieve_bench, AMD EPYC). With the 512 KB segment of
// a 256 KB L2, near 10^15: 28-30 ns a prime all from buckets (27.5 MB),
// 31-32 with 0.5 (24 MB), 28-36 with 1 (20.5 MB), 38-46 with 2, all
// directly (14 MB).
inline constexpr double direct_primes_per_span = 1.0;

// Table primes whose first multiples are found before any of them strikes.
inline constexpr uint32_t table_prime_batch = 64;
static_assert(direct_primes_per_span > 0 && table_prime_batch > 0, "table primes strike a segment");

// The table of sieving primes ends here: near 2^62 the primes up to the
// square root would take 420 MB, and with their next multiples 1.2 GB.
// Above the table they are found afresh for each window of the range
// (primes/large_primes.h). 2^25 keeps the table and its next multiples at
// 25 MB and leaves every range below 2^50 to the table alone.
inline constexpr uint32_t sieve_table_limit = UINT32_C(1) << 25;
static_assert(uint64_t{sieve_table_limit} * sieve_table_limit >= (UINT64_C(1) << 50),
              "ranges below 2^50 need no primes above the table");

// Bytes of the window of 30 numbers per byte that the sieving primes above
// the table mark, when they take part (tests make it smaller). 2^27, 128 MB:
// 4*10^9 numbers, over which their pass is spread (near 4*10^18, 0.55 s a
// window: finding them 0.24 s, their first multiples 0.2 s, on AMD EPYC,
// Zen 3); the marks themselves cost the same per number at any size.
// Near 4*10^18 over 10^10 numbers, 42.3-43.2 ns a prime with 32 MB,
// 31.9-32.3 with 64 MB, 28.1-30.1 with 128 MB and 28.6-29.1 with 256 MB,
// where primesieve's count took 20.1-21.0 (bench/prime_sieve_bench, one
// core, in turns, loaded machine).
// A whole run near 2^62 then keeps about 150 MB, well below the 500 MB
// that the project's work units allow; threads share the window.
inline constexpr uint32_t default_large_window_bytes = UINT32_C(1) << 27;

// Bytes (30 numbers each) per segment of the sieve that finds the sieving
// primes above the table: 256 KB, within the L2 cache, where its smallest
// primes strike blocks of the L1's size. Near 4*10^18 with 32 MB windows,
// 45.8-46.3 ns a prime with 32 KB, 44.1 with 64 KB, 42.5 with 128 KB,
// 42.1 with 256 KB and 42.5 with 512 KB (bench/prime_sieve_bench, one
// window of 10^9 numbers, AMD EPYC). And the 64-bit words of it whose
// primes are listed before they mark the window (64 a word at most,
// 256 KB of list). Not measured.
inline constexpr uint32_t finder_bytes = 256 * 1024;
inline constexpr uint32_t finder_scan_words = 1024;
static_assert(finder_bytes % 8 == 0 && finder_scan_words > 0, "the finder's segment is scanned in 64-bit words");

// The finder's segments that one thread takes at a time when threads mark
// a window together: 2 segments of 256 KB, about 700 000 primes near 2^31,
// some milliseconds, so that up to 2^62 a window's 130-odd chunks spread
// evenly over the threads.
inline constexpr uint32_t finder_segments_per_chunk = 2;
static_assert(finder_segments_per_chunk >= 1, "a chunk finds primes");

// The large primes' windows that the threads of a run keep (128 MB each
// near 2^62): one, so that an extra thread adds only its segment. The
// threads split what a window has left as it ends, so that they leave it
// close together and then mark the next together, and each sieves its
// first segment of the next while it waits. Near 4.6*10^18 with 100 terms
// (AMD EPYC, in turns), one window so against two without the splits,
// where the threads ahead marked and used the next while the last ended
// the one before: 2 threads 27.0-27.3 s and 49.9 MB against 26.9-27.1 s
// and 82.5 MB; 4 threads 17.2-17.8 s and 54 MB against 17.2-17.9 s and
// 87 MB; 7 threads 11.7-12.4 s and 61 MB against 11.5-12.2 s and 94 MB;
// 13 threads 7.3-7.5 s and 75 MB against 7.3-7.4 s and 108 MB.
// One window without the splits, where every thread waited for the
// slowest at each window's end, took 11.3-14.3 s in 6 threads against
// 10.7-11.3 s for two; two of half the size, which doubles the marking
// per prime, 12.2-12.7 s.
inline constexpr uint32_t shared_window_slots = 1;

// The large pages that the large primes' windows ask for (primes/window_memory.h):
// 2 MB, the x86 large page. Near 4*10^18 with 64 MB windows, 30.9-31.6 ns
// a prime against 33.2-33.9 in pages of 4 KB (bench/prime_sieve_bench,
// 10^10 numbers, AMD EPYC).
inline constexpr size_t window_page_bytes = size_t{2} << 20;
static_assert((window_page_bytes & (window_page_bytes - 1)) == 0, "an alignment is a power of two");

// Bytes that a shared window holds beyond the grid's: the rest of a
// segment past a range's end, in whole words, reads a little beyond it.
inline constexpr uint32_t shared_window_slack = 128;

// Threads that mark a shared window together change each region of this
// many bytes of it under the region's lock, from buckets of this many
// marks that each keeps per region (primes/large_primes.h): 1 MB, 128
// regions of a 128 MB window, 4 KB buckets, 512 KB a thread. Near
// 4.6*10^18 with 100 terms over 6*10^9 numbers in 8 threads (64 MB
// windows, AMD EPYC, loaded host), marking took 4.55 thread-seconds with a
// locked AND per mark, 3.2-3.3 with plain ones (which may lose marks), and
// the run 41.8-42.1 CPU seconds against 40.4-40.7 from the buckets.
inline constexpr uint32_t window_region_bytes = UINT32_C(1) << 20;
inline constexpr uint32_t region_bucket_marks = 1024;
static_assert(window_region_bytes <= (UINT32_C(1) << 24) && region_bucket_marks > 0,
              "an entry holds a byte's place in its region in 24 bits, and its mask");

// Bytes of a shared window that a thread clears at a time: the threads
// that come for the window clear it together before they mark it. One
// thread alone took 126 ms for the three 64 MB windows of a run near
// 4.6*10^18 while 7 others waited (the first clear of a slot faults its
// pages in); 4 MB pieces, 16 to 32 a window, spread that over the threads
// (AMD EPYC, loaded host).
inline constexpr uint32_t window_clear_piece_bytes = UINT32_C(4) << 20;
static_assert(window_clear_piece_bytes > 0, "a piece clears something");

// How long a thread waits for a shared window of the large primes before
// it looks again whether it is told to stop: a stop ends every thread
// within a second.
inline constexpr long slot_wait_ms = 10;

// Large primes whose first multiples in a window are found before any of
// them marks it (two divisions at a time). Not measured.
inline constexpr uint32_t large_prime_batch = 64;
static_assert(large_prime_batch >= 2 && large_prime_batch % 2 == 0, "the divisions go two at a time");

// Marks between the prefetch of a window byte and its change: enough
// misses in flight to cover the memory latency. Near 4*10^18 with 32 MB
// windows, 73.0 ns a prime with 16, 63.3 with 32, 60.1 with 64 and 59.3
// with 128 (every multiple marked then, on the scrap byte where outside);
// with only those inside the window marked, 64 and 128 alike with 64 MB
// windows (bench/prime_sieve_bench, AMD EPYC).
inline constexpr uint32_t marks_in_flight = 64;
static_assert(marks_in_flight >= 1, "a mark is carried out");

// Bits of the first-level bitmap (sieving primes up to sqrt(P1)) struck
// together: 32 KB, one L1 data cache of EPYC, so that each block takes
// every striking prime while it is in the L1.
inline constexpr uint32_t strike_block_bits = 32 * 1024 * 8;
static_assert(strike_block_bits % 32 == 0, "blocks end on word boundaries");

// --- Code paths (paths/) ---------------------------------------------------

// Alignment of every table walked per prime: one cache line, so that a
// record never straddles two.
inline constexpr uint32_t table_alignment = 64;
static_assert(table_alignment >= 32 && (table_alignment & (table_alignment - 1)) == 0,
              "a power of two that holds a whole 32-byte quad record (SSE2 loads need 16)");

// A ladder of single gap powers above lmin pays only when at least this
// many gap values would lie above the contiguous part; with fewer, the
// contiguous fill is as cheap. Not measured.
inline constexpr uint32_t min_ladder_span = 8;
static_assert(min_ladder_span >= 1, "a ladder needs a value above lmin");

// The powered split (each gap value far above a small lmin a power of its
// own, two products a bit) is taken only when it costs at least this many
// times fewer products than the ladder's, whose fill the walks have been
// measured with. 21 terms near 2^51, one with n = 660945659, -d 10^7:
// gmax about 10^7 with 3 distinct values; the ladder's fill took 5*10^6
// products a prime, the powers some 150 (x87 path, AMD EPYC).
inline constexpr uint32_t min_powered_gain = 4;
static_assert(min_powered_gain >= 1, "powers are chosen only where they cost less");

// What the generic and SSE2 paths' lists weigh against a walk step of one
// residue, in quarters of it (paths/walk_lists.h): a row of the gap-power
// fill (dense or giant, one product in a block of independent ones) and a
// product of a row of its own (a power, a chain of dependent products).
// The plan widens the dense rows while a row saves more steps than it
// costs. Measured with the built program, user seconds, on lists of 10,
// 100, 1000 and 10^5 terms n*3^n+-1 (n in 10^6..3*10^6) near 10^15 and
// 4*10^18 (AMD EPYC, pinned): rows of 1 to 8 quarters and products of 2
// to 10 moved the 1000- and 10^5-term runs by less than 3%; 10 terms
// took 1.54-1.56 s (generic) and 3.07-3.09 s (SSE2) with products of 2 to
// 6 quarters, against 2.2-2.6 s and 3.8-4.3 s with 8 to 10 and rows of 1
// to 4, where giant steps displace the rows of their own. Both paths take
// the same weights.
inline constexpr uint32_t generic_row_quarters = 4;
inline constexpr uint32_t generic_power_product_quarters = 4;
inline constexpr uint32_t sse2_row_quarters = 4;
inline constexpr uint32_t sse2_power_product_quarters = 4;
static_assert(generic_row_quarters >= 1 && sse2_row_quarters >= 1, "a row costs something");
static_assert(generic_power_product_quarters >= 1 && sse2_power_product_quarters >= 1, "a product costs something");

// How far ahead the prefetching walks ask for their records: four records,
// one cache line of 16-byte pair records for the generic path and two of
// 32-byte quad records for the SSE2 path. The design's choice; on EPYC the
// tables of bench/sieve_bench fit in the L2 and the prefetching loop is
// neither faster nor slower (bench/sieve_bench, plain against prefetch).
inline constexpr uint32_t pair_prefetch_bytes = 64;
inline constexpr uint32_t quad_prefetch_bytes = 128;
static_assert(pair_prefetch_bytes % 16 == 0 && quad_prefetch_bytes % 32 == 0,
              "prefetch a whole number of records ahead");

// Below this prime the AVX2 small-prime path leaves a prime to the scalar
// small-prime path: nearly every block of its vector walk matches there
// (a block of 64 entries holds about 128/p hits per lane) and is redone in
// exact scalar arithmetic, slower than the scalar walk. On EPYC the primes
// 3 to 547 together cost 9.1-9.2 cycles per entry and prime with 64,
// 10.2-10.3 with 16 and 11.3 with 256 (bench/sieve_bench, loaded machine;
// the scalar path alone costs 13-15 there), measured with blocks of 16
// steps; shorter blocks redo less, so the floor may lie lower with them.
inline constexpr uint64_t small_vector_floor = 64;

// Steps of the AVX2 and AVX-512 walks between two tests of the accumulator
// (the walk list's steps are a multiple of it, and a match redoes a block).
// Longer blocks test less often but redo more on a match. On EPYC
// (bench/sieve_bench 800 blocks, pinned, loaded machine, the five builds
// taking turns, the faster 13 of 16 runs), cycles per term and prime of the
// walk, or of the whole batch where blocks match often, for blocks of
// 4 / 8 / 16 / 32 steps (bare chains: AVX2 0.158-0.159, AVX-512 0.080-0.081):
//   AVX2 fma, 10^7 .. 10^12          0.187-0.188 / 0.191-0.192 / 0.199-0.200 / 0.211-0.212
//   AVX2 int, 10^12 and 2^52         0.763-0.766 / 0.755-0.760 / 0.756-0.761 / 0.755-0.759
//   AVX2 mod, batch near 10^4        0.415-0.418 / 0.435-0.437 / 0.475-0.478 / 0.572-0.576
//   AVX2 mod, batch below nmax       0.350-0.352 / 0.348-0.350 / 0.348-0.350 / 0.350-0.352
//   AVX-512 fma, 10^7 .. 10^12       0.093-0.094 / 0.094-0.095 / 0.093-0.095 / 0.093-0.094
//   AVX-512 int, 10^12 and 2^52      0.222-0.226 / 0.222-0.226 / 0.221-0.225 / 0.220-0.225
//   AVX-512 mod, batch near 10^4     0.238-0.240 / 0.259-0.261 / 0.300-0.301 / 0.394-0.397
//   AVX-512 mod, batch below nmax    0.165-0.166 / 0.164-0.166 / 0.165-0.166 / 0.165-0.166
// 8 is as fast as 16 (within 0.001) or faster on every kernel and range;
// 4 takes another 2% off the AVX2 fma walk but costs its int kernel 1%.
// The AVX2 fma walk's cost of long blocks is not its loop branch (fully
// unrolled, blocks of 16 still cost 0.201) but its one accumulator: with
// one per segment, blocks of 16 cost 0.188-0.190 there, and the mod walk
// 2% more.
inline constexpr uint32_t avx2_block = 8;
static_assert(avx2_block >= 1, "a block takes a step");

// Vectors of four primes that the AVX2 int kernel walks together: both
// (eight chains of products), or 1, one after the other (four chains
// each). Both together hide the latency of the Shoup product; not measured
// against one.
inline constexpr int int_vectors = 2;
static_assert(int_vectors == 1 || int_vectors == 2, "the batch's two vectors together or one at a time");

// --- Progress (progress/) ----------------------------------------------------

// Seconds between two progress reports of a run. A reasoned choice, not
// measured: often enough to show a run alive, rare enough not to flood
// the console.
inline constexpr uint32_t progress_report_seconds = 60;
static_assert(progress_report_seconds > 0, "progress is reported now and then");

// --- Run driver (driver/) --------------------------------------------------

// Tables within this many bytes of the L2 size are taken as not fitting, so
// the prefetch timing runs: the cache holds the stack and the generator's
// data too. Not measured.
inline constexpr uint32_t prefetch_l2_slack_bytes = 1024;

// --- Threads (driver/: the dealer, the worker, the main loop, the count) ---------
// Chosen for bench/threads_bench's workloads on EPYC with 15 cores; not
// measured one by one.

// A window takes about this long on one thread. The point below which
// every prime is done (where progress and saves stand) moves on inside
// the lowest running window, so length costs freshness nothing; what it
// costs is the work of the windows above that point, which a stop throws
// away. Each window restarts the generator, which strikes a whole segment
// however short the window (15-20 ms near 10^12, 60-80 ms near 10^15 with
// the bucket distribution, EPYC): 0.25-s windows lost 6% to it.
inline constexpr double window_seconds = 1;
// And at least this many times as long as starting the generator on it (a
// first multiple for every sieving prime, a segment struck whole): far up,
// where the sieving primes are many, windows grow long.
inline constexpr double setup_share_inverse = 50;
// Once the whole range is dealt, a worker without a window takes the upper
// half of what the window with the most left still has, so that the
// workers end close together; a half at least this many times as long as
// a restart, which it costs. Shrinking the windows towards the end instead
// cost a restart per short window: near 10^15, where a restart takes
// 60-80 ms on EPYC (a whole segment and the bucket distribution), a
// quarter of each thread's time on a 9-s range in 7 threads. What the
// threads still lose at the end is the spread of their last parts: near
// 10^15 with 1000 terms in 9 threads, 7 s of the range a thread, they
// ended 0.09-0.18 s apart and each waited 0.04-0.10 s on average,
// 0.6-1.5% of the range (each thread's clocks, an instrumented build, 4
// runs, AMD EPYC); from 100 s a thread on, 0.1% at most.
inline constexpr double split_setup_multiple = 2;
// A window's primes: at least; at most (the most keeps the hits of a
// window, and a window redone after a stop, small).
inline constexpr double least_window_primes = 32;
inline constexpr double most_window_primes = 1 << 24;
// Windows with fewer primes say too little about the time per prime.
inline constexpr uint32_t timed_window_primes = 32;
static_assert(least_window_primes >= timed_window_primes && least_window_primes <= most_window_primes,
              "window bounds in order, and every window long enough to be timed");
// How often a paused worker looks at BOINC's flags, and how long the main
// thread waits for signals between two looks at the windows.
inline constexpr long pause_poll_ns = 50000000;
inline constexpr long main_poll_ns = 20000000;

// The generator's memory of all threads beyond the first together: 512 MB,
// so that some 250 threads run with a 1 MB L2 (2 MB a thread) up to 2^62.
inline constexpr uint64_t extra_thread_generator_bytes = UINT64_C(1) << 29;

// --- The AVX2 path's list (paths/avx2/list_avx2.cpp) ----------------------------

// What a table row of a batch costs against a walk step, in quarters: the
// fma kernel's row is a vector product like its steps; the int kernel's
// adds a Shoup multiplier per lane (a product by the lane's reciprocal).
// From bench/sieve_bench short: 10 terms near 10^15, 0.43 cycles a row and
// 0.42 a step per prime; 100 terms near 4*10^18, 5.8 and 1.57 (EPYC, one
// loaded core).
inline constexpr uint64_t fma_row_quarters = 4;
inline constexpr uint64_t int_row_quarters = 15;
// The AVX-512 fma kernel's row, two vectors of sixteen lanes, weighs more
// against a step than the AVX2 row: its products, multipliers and four
// stores fill the fma pipes and the store port, while the walk's steps also
// wait on their chains. From bench/sieve_bench short, 1000 terms near 10^15
// (EPYC, family 26, one loaded core, 3 runs), TSC cycles per batch of
// sixteen primes at weights 4 / 5 / 6: 4378-4393 (212 rows, 1022 entries)
// / 4342-4366 (198 rows, 1039 entries; 6 chooses the same). The AVX2 rows
// stay at fma_row_quarters: there 5 or 6 give the same 198 rows and cost
// 0.521-0.523 cycles per term and prime against 0.513-0.515. On the
// 10^5-term list (rows 215 -> 201) the walk stays at 0.094-0.097 either way.
inline constexpr uint64_t fma_row_quarters_avx512 = 5;
static_assert(fma_row_quarters_avx512 >= 1, "a row is never free, or every gap value would take one");
// A power for a row of its own costs one product a set bit of its exponent
// (the squarings are the start powers'), then its multiplier: in the fma
// kernel a vector product, a step's cost; in the int kernel a scalar
// product by the lane's reciprocal per lane, as the int row's multiplier
// (int_row_quarters less the vector product). Estimates from the row costs
// above, not measured one by one.
inline constexpr uint64_t fma_power_product_quarters = fma_row_quarters;
inline constexpr uint64_t int_power_product_quarters = int_row_quarters - fma_row_quarters;
static_assert(fma_power_product_quarters >= 1 && int_power_product_quarters >= 1,
              "a row of its own is never free, or every gap would take one");
// The AVX-512 path walks the same list with steps of sixteen lanes, and
// its int kernel builds rows and powers in vectors too
// (paths/avx512/exact_avx512.h): a row is a product and a multiplier per
// vector, 18-19 cycles for sixteen lanes against 7.2-7.7 for a step (2.4
// steps); a power's product 7.5 (one step). From sieve_bench short, 100
// terms near 4*10^18, plans with giant rows and with rows of their own
// (AMD family 26, one loaded core).
inline constexpr uint64_t int_row_quarters_avx512 = 10;
inline constexpr uint64_t int_power_product_quarters_avx512 = 4;
static_assert(int_row_quarters_avx512 > int_power_product_quarters_avx512 && int_power_product_quarters_avx512 >= 1,
              "a row is a product and a multiplier; a row of its own is never free");
// The fma kernels find b^-1 mod p for all lanes at once from a table of
// b entries (-r^-1 mod b) where the base is at most this: 4 KB, beside the
// batch table in L1. Above it, each lane ends Euclid's algorithm on its
// own, with branches the predictor cannot learn (p mod b varies from lane
// to lane). Near 10^15, base 3, the AVX-512 batch's lanes and b^-1 took
// 210 TSC cycles that way and 104-108 with the table (EPYC, family 26).
// (k*r + 1 < b^2 must stay exact in doubles.)
inline constexpr uint32_t fma_cofactor_bases = 1024;
static_assert(uint64_t{fma_cofactor_bases} * fma_cofactor_bases < (uint64_t{1} << 53), "k*r + 1 exact in doubles");
// The giant rows' choice tries every pair of a grid of limits and counts
// against each distinct gap value: beyond this many values (a long list
// with gaps of every size, where the dense rows serve) it is not made.
inline constexpr size_t giant_search_values = 20000;
static_assert(giant_search_values >= 1, "a short list may take giant rows");

// --- The walk of the live terms (driver/live_walk.cpp) -------------------------

// A rebuild waits until at least a quarter of the terms walked are dead, so
// that a long run from p = 2 rebuilds some 10-40 times, not after every
// factor.
inline constexpr uint32_t rebuild_dead_share_inverse = 4;
// A rebuild (the lists, then the path's gap powers and tables) costs about
// this many walks of the old list.
inline constexpr double rebuild_setup_walks = 64;
// And it is made only when the entries it drops, over the primes left,
// come to this many times its cost.
inline constexpr double rebuild_payback = 4;
static_assert(rebuild_dead_share_inverse >= 2 && rebuild_payback >= 1, "a rebuild must pay for itself");

// --- Terms (terms/) ----------------------------------------------------------

// Entries by which a term list grows while it is read: fixed steps rather
// than doubling, so that a list of tens of millions of terms does not leave
// up to half its size unused.
inline constexpr uint32_t list_growth = 4096;
static_assert(list_growth > 0, "lists must grow");

// Without --dummy, gaps longer than this many times the average gap of the
// sparser sign get dummy terms, but never so long that the gap powers of
// one prime (8 bytes per step of gmul) outgrow the L1 cache: 128 entries a
// KB. Not measured.
inline constexpr uint32_t dummy_gap_average_factor = 6;
inline constexpr uint32_t gap_powers_per_l1_kb = 1024 / 8;
static_assert(gap_powers_per_l1_kb * sizeof(uint64_t) == 1024, "one 8-byte gap power per entry");

// The digest of the work (terms/work_digest.h) takes one sampled term of a
// prime, by a direct power, from every prime when the range has at least
// this many terms and from a share of terms/digest_sample_terms of the
// primes below that. The AVX2 walk costs about 0.1 ns a term and prime
// (2000 terms near 10^10: 200 ns a prime), a power near n = 1.5*10^6 with
// its own modular context about 300 ns (this machine, AMD EPYC): at this
// share the samples add about 1% to the walk at any term count, and the
// mix of every prime about as much again. At 16384 they added 12-20%.
inline constexpr uint32_t digest_sample_terms = UINT32_C(1) << 18;
static_assert(digest_sample_terms > 0, "a sampled prime needs a share");
