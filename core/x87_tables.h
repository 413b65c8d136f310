// The per-range tables of the generic path.
#pragma once

#include "core/gap_split.h"

extern gap_split x87_tables;
