#include "driver/window_dealer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "base/tuning.h"
#include "primes/shared_windows.h"

void keep_hits(hit_list *list, const sieve_hit *hits, uint32_t count)
{
  if (count == 0)
    return;   // a window without hits has none to copy from, not even a pointer
  if (list->count + count > list->room) {
    list->room = std::max(2 * list->room, list->count + count);
    list->hits = static_cast<sieve_hit *>(realloc_or_die(list->hits, list->room * sizeof(sieve_hit), "the threads' hits"));
  }
  memcpy(list->hits + list->count, hits, count * sizeof(sieve_hit));
  list->count += count;
}

window *new_window(uint64_t lo, uint64_t hi)
{
  window *w = static_cast<window *>(malloc_or_die(sizeof(window), "a window of the range"));
  *w = {lo, hi, window_state::running, 0, lo, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, false};
  return w;
}

void free_window(window *w)
{
  free(w->hits);
  free(w);
}

window_dealer make_window_dealer(uint64_t from, uint64_t to, uint32_t threads, double probe_ns, bool certain_splits)
{
  window_dealer d = {};
  d.range_end = to;
  d.deal_end = to;
  d.threads = threads;
  d.certain_splits = certain_splits;
  d.next_lo = from;
  d.probe_ns = probe_ns;
  return d;
}

void restart_dealing(window_dealer &d)
{
  d.share_numbers = std::max<uint64_t>((d.range_end - d.next_lo) / d.threads, 1);
  d.windows_dealt = 0;
  d.deal_end = d.range_end;
}

void hold_dealing_at(window_dealer &d, uint64_t at)
{
  d.deal_end = at - 1;
}

static double ns_each(const window_dealer &d)
{
  return d.ns_per_prime > 0 ? d.ns_per_prime : d.probe_ns;
}

double seconds_of(const window_dealer &d, uint64_t n, uint64_t p)
{
  return static_cast<double>(n) / std::log(static_cast<double>(p)) * ns_each(d) * 1e-9;
}

double least_split_seconds(const window_dealer &d)
{
  if (d.certain_splits)
    return 0;
  return std::max(split_setup_multiple * d.setup_ns, least_window_primes * ns_each(d)) * 1e-9;
}

window *next_window(window_dealer &d)
{
  // About primes / ln(p) of the numbers near p are prime.
  double log_p = std::log(static_cast<double>(d.next_lo));
  double primes = std::max(window_seconds * 1e9, setup_share_inverse * d.setup_ns) / ns_each(d);
  primes = std::clamp(primes, least_window_primes, most_window_primes);
  uint64_t width = static_cast<uint64_t>(primes * log_p);
  // Where the threads share the large primes' windows, they work in one of
  // them at a time: a window of primes lies inside one, and takes a
  // thread's share of it (of the part before the range's end) however fast
  // the primes go, so that each thread restarts once per grid window and
  // for the splits at its end (near 4.6*10^18 a restart took 30-40 ms in 8
  // threads, AMD EPYC).
  const uint64_t shared = shared_window_numbers();
  if (shared != 0) {
    const uint64_t grid_end = shared_window_end(d.next_lo), last = std::min(d.range_end, grid_end - 1);
    const uint64_t share = std::max<uint64_t>((last - (grid_end - shared) + 1) / d.threads, 1);
    width = std::min(share, static_cast<uint64_t>(most_window_primes * log_p));
  }
  if (d.windows_dealt < d.threads)
    width = std::min(width, d.share_numbers);
  uint64_t hi = d.deal_end - d.next_lo <= width ? d.deal_end : d.next_lo + width;
  if (shared != 0)
    hi = std::min(hi, shared_window_end(d.next_lo) - 1);
  window *w = new_window(d.next_lo, hi);
  // With a single number nothing is left to ask for once its prime is taken.
  w->held = d.certain_splits && d.windows_dealt == 0 && w->hi > w->lo;
  d.windows_dealt++;
  d.next_lo = w->hi + 1;
  if (d.highest != nullptr)
    d.highest->next = w;
  else
    d.lowest = w;
  d.highest = w;
  return w;
}

bool at_shared_window_start(uint64_t p)
{
  const uint64_t numbers = shared_window_numbers();
  return numbers != 0 && shared_window_end(p) - numbers == p;
}

window *split_off(window_dealer &d, window *w, uint64_t p)
{
  uint64_t mid = p + (w->hi - p) / 2;
  if (w->hi <= mid || seconds_of(d, w->hi - mid, p) < least_split_seconds(d))
    return nullptr;
  window *part = new_window(mid + 1, w->hi);
  part->next = w->next;
  w->next = part;
  if (d.highest == w)
    d.highest = part;
  w->hi = mid;
  return part;
}

static double running_mean(double mean, double value)
{
  return mean == 0 ? value : 0.75 * mean + 0.25 * value;
}

void time_window(window_dealer &d, const window &w, double setup_seconds, double test_seconds)
{
  if (w.primes < timed_window_primes)
    return;
  d.ns_per_prime = running_mean(d.ns_per_prime, test_seconds * 1e9 / w.primes);
  d.setup_ns = running_mean(d.setup_ns, setup_seconds * 1e9);
}

window *take_done_window(window_dealer &d)
{
  window *w = d.lowest;
  if (w == nullptr || w->state != window_state::done)
    return nullptr;
  d.lowest = w->next;
  if (d.lowest == nullptr)
    d.highest = nullptr;
  return w;
}

void drop_windows(window_dealer &d)
{
  while (d.lowest != nullptr) {
    window *w = d.lowest;
    d.lowest = w->next;
    free_window(w);
  }
  d.highest = nullptr;
}
