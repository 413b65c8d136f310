// The scan of a sieved segment for its survivors, 64 bits (240 numbers)
// at a time, and their hand-over in runs.
#include "primes/survivor_scan.h"

#include <algorithm>
#include <cstring>

#include "base/tuning.h"
#include "primes/wheel.h"

// The bits of a word set to 1 (the baseline instruction set has no
// popcnt, and the library call is slower than this).
static inline uint32_t ones(uint64_t w)
{
  w -= (w >> 1) & UINT64_C(0x5555555555555555);
  w = (w & UINT64_C(0x3333333333333333)) + ((w >> 2) & UINT64_C(0x3333333333333333));
  w = (w + (w >> 4)) & UINT64_C(0x0F0F0F0F0F0F0F0F);
  return static_cast<uint32_t>((w * UINT64_C(0x0101010101010101)) >> 56);
}

// Lists the survivors of `bytes` bytes of a segment (whole 64-bit words)
// from `first`, the first byte's number, ANDed with the window's marks
// where it takes part. Each word writes scan_word_survivors entries
// whether it has that many or not, and only a word with more takes a
// loop: the survivors per word are random, and a loop to the last one
// would mispredict its end once a word. Writes up to
// 64 * words + scan_word_survivors entries of `out`; returns the count.
template <bool windowed>
static inline uint32_t list_survivors(const uint8_t *segment, const uint8_t *window, uint32_t bytes, uint64_t first,
                                      uint64_t *out)
{
  uint64_t *o = out;
  for (uint32_t i = 0; i < bytes; i += 8, first += 240) {
    uint64_t word;
    memcpy(&word, segment + i, 8);
    if (windowed) {
      uint64_t marks;
      memcpy(&marks, window + i, 8);
      word &= marks;
    }
    const uint32_t n = ones(word);
    // The top bit keeps the count of trailing zeros defined once the word
    // is empty; what is written then lies beyond the count.
    for (uint32_t k = 0; k < scan_word_survivors; k++) {
      o[k] = first + wheel_word_offset[__builtin_ctzll(word | UINT64_C(1) << 63)];
      word &= word - 1;
    }
    if (n > scan_word_survivors)
      for (uint32_t k = scan_word_survivors; word != 0; k++) {
        o[k] = first + wheel_word_offset[__builtin_ctzll(word)];
        word &= word - 1;
      }
    o += n;
  }
  return static_cast<uint32_t>(o - out);
}

// The survivors of a segment from lo, listed a chunk of words at a time
// and handed over as one run; where large primes take part, only those the
// window agrees on. A prime at the end of a timer's run, or met with a
// request pending, ends the run before it and goes over alone. The count
// goes to the generator's count with each run, so that the service and the checks
// see it as it is.
template <bool windowed>
__attribute__((noinline)) void scan_segment(prime_generator &g, const uint8_t *segment, const uint8_t *window,
                                            uint32_t bytes, uint64_t lo, const prime_hooks &given, check_runs &runs)
{
  const prime_hooks hooks = given;
  constexpr uint32_t chunk_bytes = 8 * scan_chunk_words;
  uint64_t listed[64 * scan_chunk_words + scan_word_survivors];
  uint64_t run_end = runs.run_end;
  for (uint32_t i = 0; i < bytes; i += chunk_bytes) {
    const uint32_t n = list_survivors<windowed>(segment + i, windowed ? window + i : nullptr,
                                                std::min(chunk_bytes, bytes - i), lo + 30 * static_cast<uint64_t>(i),
                                                listed);
    uint32_t from = 0;
    // Most chunks lie inside a timer's run with no request pending: they
    // go over whole, without a test per prime.
    if (n != 0 && (listed[n - 1] >= run_end || *hooks.pending)) [[unlikely]]
      for (uint32_t k = 0; k < n; k++)
        if (listed[k] >= run_end || *hooks.pending) {
          hand_over_run(g, listed + from, k - from, hooks);
          hand_over_in_runs(g, listed[k], hooks, runs);
          run_end = runs.run_end;
          from = k + 1;
        }
    hand_over_run(g, listed + from, n - from, hooks);
  }
}

template void scan_segment<false>(prime_generator &, const uint8_t *, const uint8_t *, uint32_t, uint64_t,
                                  const prime_hooks &, check_runs &);
template void scan_segment<true>(prime_generator &, const uint8_t *, const uint8_t *, uint32_t, uint64_t,
                                 const prime_hooks &, check_runs &);
