#include "app/cpu.h"

// Detection comes with the processor settings; until then the defaults of
// a processor that answers nothing: generic path, no prefetch, 16/256 KB.
uint32_t l1_cache_kb = 16;
uint32_t l2_cache_kb = 256;

bool has_sse2() { return false; }
bool has_prefetch() { return false; }
void set_cache_sizes(uint32_t, uint32_t) {}
