#include "terms/term_list.h"

#include "app/messages.h"

uint32_t base;
uint32_t *term_list[2];
uint32_t term_count[2];
uint32_t list_capacity[2];
uint32_t list_length[2];
uint32_t *eliminated_terms[2];
uint32_t *gap_list[2];
uint32_t gmul;
uint32_t gmax;

void add_term(uint32_t, int32_t) {}
void prepare_terms() { error("Preparing terms is not built yet."); }
const char *term_text(uint32_t, sign_index) { return ""; }
void clear_terms() {}
