// What the processor offers: SSE2, software prefetch and its cache sizes.
#pragma once

#include <cstdint>

// Cache sizes in KB used to size the tables: 1..1024 and 1..8192.
extern uint32_t l1_cache_kb;
extern uint32_t l2_cache_kb;

bool has_sse2();
bool has_prefetch();

// Detects the cache sizes or takes them from the options (KB, 0: detect),
// and prints the cache line at -v.
void set_cache_sizes(uint32_t l1_option, uint32_t l2_option);
