// The shared windows. A thread that needs a grid window no slot holds
// takes a slot that no thread uses, and with every thread that comes for
// the same window meanwhile clears it a piece at a time, then marks it a
// chunk at a time; a chunk is a few milliseconds, so the threads of a run
// end their marking close together. Waits are timed, so that a thread
// told to stop leaves.
//
// Nothing can deadlock: a thread holds one window at a time and waits only
// while it holds none, and a thread holding one only generates and tests
// primes, which waits for no other thread.
#include "primes/shared_windows.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "primes/large_primes.h"
#include "primes/sieving_table.h"
#include "primes/wheel.h"
#include "primes/window_memory.h"

namespace {

struct window_slot {
  uint8_t *marks;          // null until first used
  uint32_t room;           // bytes of marks beyond the slack
  std::mutex *region_locks;   // window_regions of the grid window's bytes and the slack
  uint64_t lo;             // the grid window held; UINT64_MAX: none
  uint32_t users;          // threads clearing it, marking it, waiting for it or sieving with it
  uint32_t pieces, next_piece, pieces_done;   // of window_clear_piece_bytes, set to all ones
  uint32_t chunks, next_chunk, chunks_done;   // marked once every piece is cleared
  bool allocated;          // marks has room for the window: clearing may start
};

}   // namespace

static std::mutex slot_lock;
static std::condition_variable slot_change;   // a slot came free, a window was cleared or marked
static window_slot *slots;
static uint32_t slot_count;
static uint64_t grid_origin;
static uint32_t grid_bytes;
static uint32_t segment_bytes;

void (*shared_window_event)(window_event) = nullptr;

namespace {

// Adds the time from its start to its end to *seconds.
struct acquire_timer {
  double *seconds;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~acquire_timer() { *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};

}   // namespace

static bool stop_asked(const std::atomic<int> *abandon)
{
  return abandon != nullptr && abandon->load(std::memory_order_relaxed) != 0;
}

void share_large_windows(uint64_t origin, uint32_t count)
{
  const uint32_t segment = wheel_segment_bytes(sieve_bitmap_bits);
  grid_bytes = std::max<uint32_t>(large_window_bytes / segment, 1) * segment;
  segment_bytes = segment;
  grid_origin = origin / 30 * 30;
  slot_count = count;
  slots = static_cast<window_slot *>(malloc_or_die(count * sizeof(window_slot), "the shared windows' slots"));
  memset(slots, 0, count * sizeof(window_slot));
  for (uint32_t i = 0; i < count; i++) {
    slots[i].lo = UINT64_MAX;
    slots[i].region_locks = new std::mutex[window_regions(grid_bytes + shared_window_slack)];
  }
}

void unshare_large_windows()
{
  for (uint32_t i = 0; i < slot_count; i++) {
    free(slots[i].marks);
    delete[] slots[i].region_locks;
  }
  free(slots);
  slots = nullptr;
  slot_count = 0;
}

uint64_t shared_window_numbers()
{
  return slot_count == 0 ? 0 : 30 * uint64_t{grid_bytes};
}

// The first number of the grid window that holds p.
static uint64_t grid_window_lo(uint64_t p)
{
  const uint64_t numbers = shared_window_numbers();
  return grid_origin + (p - grid_origin) / numbers * numbers;
}

// The bytes of the grid window from lo: the whole grid's, or the whole
// segments up to the range's end, where a window would reach beyond it.
static uint32_t window_bytes_from(uint64_t lo)
{
  uint64_t segments = (sieve_range_end - lo) / 30 / segment_bytes + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(grid_bytes, segments * segment_bytes));
}

uint64_t shared_window_end(uint64_t p)
{
  return slot_count == 0 ? UINT64_MAX : grid_window_lo(p) + shared_window_numbers();
}

// Under the lock: leaves the slot; a window left half cleared or half
// marked by the last thread that needed it is made afresh by the next.
static void leave(window_slot *s)
{
  if (--s->users == 0 && (s->pieces_done < s->pieces || s->chunks_done < s->chunks))
    s->lo = UINT64_MAX;
  slot_change.notify_all();
}

const uint8_t *acquire_shared_window(large_prime_finder &finder, double *seconds, uint64_t p,
                                     const std::atomic<int> *abandon, uint64_t *lo, uint32_t *bytes)
{
  acquire_timer timed{seconds};
  const uint64_t want = grid_window_lo(p);
  const uint32_t want_bytes = window_bytes_from(want);
  const size_t clear_bytes = size_t{want_bytes} + shared_window_slack;
  *lo = want;
  *bytes = want_bytes;
  std::unique_lock<std::mutex> hold(slot_lock);
  window_slot *s = nullptr;
  while (s == nullptr) {
    window_slot *free_slot = nullptr;
    for (uint32_t i = 0; i < slot_count && s == nullptr; i++) {
      if (slots[i].lo == want)
        s = &slots[i];
      else if (slots[i].users == 0 && (free_slot == nullptr || free_slot->lo != UINT64_MAX))
        free_slot = &slots[i];   // an empty one first
    }
    if (s == nullptr && free_slot != nullptr) {
      s = free_slot;
      s->lo = want;
      s->pieces = static_cast<uint32_t>((clear_bytes + window_clear_piece_bytes - 1) / window_clear_piece_bytes);
      s->chunks = large_prime_chunks(want, want_bytes);
      s->next_piece = s->pieces_done = s->next_chunk = s->chunks_done = 0;
      s->allocated = false;
      s->users = 1;
      uint8_t *marks = s->marks;   // the slot's pointer changes only under the lock
      const bool larger = s->room < want_bytes;
      hold.unlock();
      if (shared_window_event != nullptr)
        shared_window_event(window_event::clearing);
      if (larger) {
        // No thread uses the slot's marks: it had no users.
        free(marks);
        marks = alloc_window(clear_bytes);
      }
      hold.lock();
      s->marks = marks;
      s->room = std::max(s->room, want_bytes);
      s->allocated = true;
      slot_change.notify_all();
    } else if (s != nullptr) {
      s->users++;
    } else {
      if (stop_asked(abandon))
        return nullptr;
      slot_change.wait_for(hold, std::chrono::milliseconds(slot_wait_ms));
    }
  }
  // The threads of the window clear it a piece at a time, then mark it a
  // chunk at a time. A thread that joined a window still being cleared
  // waits for it, even when the window has no chunk to mark.
  while (s->pieces_done < s->pieces || s->chunks_done < s->chunks) {
    if (stop_asked(abandon)) {
      leave(s);
      return nullptr;
    }
    if (s->allocated && s->next_piece < s->pieces) {
      const size_t from = size_t{s->next_piece++} * window_clear_piece_bytes;
      hold.unlock();
      memset(s->marks + from, 0xFF, std::min<size_t>(window_clear_piece_bytes, clear_bytes - from));
      hold.lock();
      if (++s->pieces_done == s->pieces)
        slot_change.notify_all();
      continue;
    }
    if (s->pieces_done == s->pieces && s->next_chunk < s->chunks) {
      uint32_t chunk = s->next_chunk++;
      hold.unlock();
      mark_large_prime_chunk(finder, s->marks, s->region_locks, want, want_bytes, chunk);
      hold.lock();
      // The lock orders every thread's marks before the window is used.
      if (++s->chunks_done == s->chunks)
        slot_change.notify_all();
      continue;
    }
    if (shared_window_event != nullptr)
      shared_window_event(window_event::waiting);
    slot_change.wait_for(hold, std::chrono::milliseconds(slot_wait_ms));
  }
  return s->marks;
}

void release_shared_window(const uint8_t *marks)
{
  std::lock_guard<std::mutex> hold(slot_lock);
  for (uint32_t i = 0; i < slot_count; i++)
    if (slots[i].marks == marks) {
      leave(&slots[i]);
      return;
    }
}
