// The candidates of the sieve: for each sign c = -1 (index 0, n*b^n-1) and
// c = +1 (index 1, n*b^n+1) the exponents n still in play, all of one base.
// The ABC reader adds them, known factors may delete some, and
// `prepare_terms` then sorts them, adds dummy terms that split large gaps
// and derives the gap lists the sieve core walks. After that bits of
// `eliminated_terms` change, and `rebuild_live_terms` may rebuild the lists
// (dummies, bitmaps, gap lists, gmul, gmax) from the terms still in play.
// Main thread only: the workers of a threaded run read only what
// prepared_term_tables gives, which no one changes while they run.
#pragma once

#include <cstdint>

#include "base/sieve_types.h"

extern uint32_t base;                  // b, shared by every term of the run
extern uint32_t *term_list[2];         // exponents; ascending after preparation
extern uint32_t term_count[2];         // real terms that entered the sieve (no dummies)
extern uint32_t list_capacity[2];      // allocated entries while reading
extern uint32_t list_length[2];        // entries after preparation, dummies included
extern uint32_t *eliminated_terms[2];  // bit j set: position j is a dummy or factored
extern uint32_t *dummy_terms[2];       // bit j set: position j is a dummy (or padding)
extern uint32_t *gap_list[2];          // (T[j+1] - T[j]) / gmul - 1
extern uint32_t gmul;                  // gcd of the gaps between real terms
extern uint32_t gmax;                  // largest gap_list entry
extern uint32_t term_nmin, term_nmax;  // least and greatest n of the real terms, after preparation

// Entries per sign are bounded so that table sizes fit in 32 bits.
inline constexpr uint32_t max_list_length = 268435455;

// Appends n*b^n+c (c = +1 or -1) unless nmin/nmax or the sign settings
// drop it.
void add_term(uint32_t n, int32_t c);

// Sorts and checks the lists, adds dummy terms, builds the bitmaps and gap
// lists; fatal on an empty sieve, too few terms or duplicates.
void prepare_terms();

// The entries of both lists not yet eliminated: the terms still in play.
uint32_t live_terms();

// Rebuilds the lists from the terms still in play, as prepare_terms builds
// them from all: the factored terms and the dummies leave, new dummies fill
// the gaps, gmul and gmax follow. A sign with terms keeps at least four
// entries (entries out of play fill in, marked eliminated). For the main
// thread while no code path holds the lists; positions change, exponents
// and what is eliminated do not.
void rebuild_live_terms();

// The one text form of a term, "n*b^n+c". Static buffer: use it at once.
const char *term_text(uint32_t n, sign_index s);

// The prepared lists as the sieve core reads them; valid until the lists
// change.
term_tables prepared_term_tables();

// Frees the lists and puts every item above back to its start (for a
// fresh set of terms in one process, as the tests need).
void clear_terms();
