// The entry of a run: one sieve job from BOINC's initialisation to the
// exit status. One process sieves exactly one range.
#pragma once

// Returns the exit status of a run that ends before it starts (a mistake
// in the options); the normal end goes through finish_boinc and does not
// return.
int run_kelvarin(int argc, char **argv);

// The start of a range, in both modes, once current_range's P0 and P1 are
// set: the range is checked, P0 kept as its start, a checkpoint may move
// P0 forward, and the factors recorded before it are read back.
void start_range();

// When the argument file exists, replaces the arguments by the words of its
// first line, the first word standing for the program name.
void read_argument_file(int *argc, char ***argv, const char *path);
