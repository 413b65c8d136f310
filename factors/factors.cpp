#include "factors/factors.h"

uint32_t factor_count;

void factor_found(uint32_t, sign_index, uint64_t) {}
bool divides_term(uint32_t, sign_index, uint64_t) { return false; }
bool term_equals_p(uint32_t, sign_index, uint64_t) { return false; }
