// Allocation that ends the run when memory runs out: callers never see null.
// `what` names the allocation in the message, with the bytes asked for.
#pragma once

#include <cstddef>
#include <cstdlib>

void *malloc_or_die(size_t size, const char *what);
void *realloc_or_die(void *block, size_t size, const char *what);
void *memalign_or_die(size_t alignment, size_t size, const char *what);

// The allocator of a std::vector whose room comes from malloc_or_die, so
// that running out of memory ends the run with the message and never
// throws: std::vector<T, or_die<T>> v(or_die<T>("what it holds")).
template <class T>
struct or_die {
  using value_type = T;
  const char *what;
  explicit or_die(const char *what_it_holds) : what(what_it_holds) {}
  template <class U>
  or_die(const or_die<U> &other) : what(other.what) {}
  // std::vector keeps n within max_size(), so n * sizeof(T) does not wrap.
  T *allocate(size_t n) { return static_cast<T *>(malloc_or_die(n * sizeof(T), what)); }
  void deallocate(T *block, size_t) { free(block); }
  template <class U>
  bool operator==(const or_die<U> &) const { return true; }
};
