// The per-range tables of the SSE2 path, its own beside the generic path's.
#pragma once

#include "core/gap_split.h"

extern gap_split sse2_tables;
