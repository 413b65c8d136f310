// Opening and closing files with reported failures, and replacing a file so
// that no crash can leave it half-written.
// Main thread only.
#pragma once

#include <cstdio>

#include "base/messages.h"

// Physical lines read since the last open (the ABC and factor readers count
// them for their error messages). Every open resets it.
extern int line_number;

// fopen; on failure, report "Failed to open input/output file" through the
// reporter (none: silent) and return null when the reporter returns.
FILE *open_or_report(const char *name, const char *mode, reporter_fn report);

// fclose; a failed close, or a write error the stream has kept, warns.
// Nothing happens for a null file.
void close_or_warn(FILE *file, const char *name);

// A new name (a rename, a file created) is durable only once the directory
// that holds it is synced.
void sync_directory_of(const char *name);

// The new content of `name` is written to a file beside it; only
// `commit_replacement` puts it in place, by a rename once the data are on
// disk, so that a reader sees either the old file or the new one, whole.
FILE *open_replacement(const char *name, reporter_fn report);

// Flushes, syncs and closes the file from `open_replacement` and renames it
// over `name`. On any failure it warns, leaves `name` as it was and returns
// false.
bool commit_replacement(FILE *file, const char *name);
