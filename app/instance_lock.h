// One process per set of file names. BOINC's own lock file has a fixed
// name and lets one process run in a directory; without a client it is
// left out, so that instances with distinct `--uid` names share a
// directory, and a lock named after the uid keeps two instances with the
// same names apart.
#pragma once

// The library itself runs standalone exactly when init_data.xml is missing
// from the working directory.
bool under_boinc_client();

// boinc_init has run: standard error is BOINC's stderr.txt from then on.
extern bool boinc_started;

// boinc_init, with BOINC's lock file only under a client: there every task
// has its own slot directory, and the client needs the finish file that
// goes with the lock.
void start_boinc();

// The normal end of a run with `status`: through boinc_finish under a
// client; without one, what boinc_finish leaves (its line in stderr.txt,
// and the finish file where start_boinc took the lock file), at once.
[[noreturn]] void finish_boinc(int status);

// Locks "kelvarin.lock" ("kelvarin-STR.lock" with `--uid` STR) for the
// life of the process. Ends the run when another process holds it.
void lock_instance();

// Its resolved name, kept like every file name of the run; null before.
extern const char *lock_file;

// Locks the files the run writes (the factors file, the output and the
// checkpoint) against every other instance, whatever its `--uid`, for the
// life of the process: ends the run, naming the file, when another process
// writes one of them. Each is a byte of "kelvarin-files.lock" in the file's
// own directory, at a place given by its name. Left out under a client,
// which gives every task files of its own.
void lock_written_files();
