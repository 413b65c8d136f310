#include "progress/checkpoint.h"

#include "app/settings.h"

// Checkpoints come with the long-runs work: until then every range starts at P0.
void save_checkpoint(uint64_t) {}
uint64_t load_checkpoint() { return pmin; }
void remove_checkpoint() {}
